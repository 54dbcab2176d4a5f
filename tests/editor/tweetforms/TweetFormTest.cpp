// The tweet key's form on the simulated keypad, opened through the factory in
// the main window stand-in, with Twitter accounts linked from their stored
// tokens: the account, the message and its counter, and the attachment by
// the media dialog or a drop, with its size limits, kind icons and name.
#include "TweetFormsSupport.h"

#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/integrations/KA_PostTweet.h"
#include "editor/DetailView.h"
#include "editor/KeyItemGridView.h"
#include "editor/forms/FormLineDraggable.h"
#include "editor/forms/FormTextEdit.h"
#include "editor/forms/FormTwitter.h"
#include "foundation/Settings.h"
#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"
#include "gui/ResourceImages.h"
#include "profiles/KTXProfileActionSettings.h"
#include "support/ModalAnswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tweetformstest;

namespace {

// Rich text for the counter above the limit. Two chained arg calls fill it, lowest marker first,
// so arg(300).arg(280) gives a red 300 followed by " / 280". At the limit or below, the label is
// expected as plain text such as "280 / 280".
const QString kRed = QStringLiteral("<font color=\"red\">%1</font> / %2");

// Gives the name under which the form is expected to embed a kind icon. The tests compare it with
// the image names found in the attachment field and use it as a document resource URL, so it has
// to match character for character.
QString iconPath(const char* kind)
{
    return QString::fromStdString(resourceImagePath(kind, "png", kResourceImageForScreen));
}

// What a refusal showed.
struct Refusal
{
    // The main line, which names the refused file.
    QString text;
    // The reason, which tells the limits for videos, GIFs and images apart.
    QString informativeText;
    QStringList buttons;
};

// Answers the next message box with its only button and notes what it said.
std::unique_ptr<ModalAnswer> answerRefusal(Refusal* seen)
{
    // The lambda keeps only the pointer, so the Refusal has to outlive the returned object. The
    // tests declare it first, which destroys the answer before it.
    return std::make_unique<ModalAnswer>([seen](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        // Another kind of window is closed and leaves the Refusal empty, so the test goes on and
        // fails on its expectations instead of waiting on a modal window.
        if (!box) {
            window->close();
            return;
        }
        seen->text = box->text();
        seen->informativeText = box->informativeText();
        for (QAbstractButton* button : box->buttons())
            seen->buttons << button->text();
        // The click ends the box, so its texts and buttons are read before this.
        box->buttons().first()->click();
    });
}

// Adds to the shared fixture a way to tell whether the form wrote the page. A test calls
// markSavedPage, acts on the form and asks savedSinceMark: a save writes the real message over the
// marker, and without one the marker is still there.
class TweetForm : public TweetFormsTest
{
protected:
    // Overwrites the key's saved message with a marker, so that a later save
    // shows (the form saves the whole page, message included).
    void markSavedPage()
    {
        // The marker goes into the file of page "A" alone, at key 0,0. The action in memory keeps
        // its own message, and that is what makes a later save visible.
        const QString file = QString::fromStdString(store->folderOf("A") + "/manifest.json");
        nlohmann::json manifest = nlohmann::json::parse(readFile(file.toStdString()));
        manifest["Actions"]["0,0"]["Settings"]["msg"] = "not saved since";
        QFile out(file);
        // A fatal assertion in a helper leaves only the helper. The calling test runs on after a
        // failure here, though it is reported as failed.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray::fromStdString(manifest.dump()));
    }
    // A page without a saved message reads as the empty string, which differs from the marker and
    // therefore counts as saved.
    bool savedSinceMark() const { return savedSettings().value("msg", std::string()) != "not saved since"; }

    // The key's preview in the form, turned into a QImage so that two states can be compared by
    // their pixels.
    QImage thumbnail() const { return tweetForm()->ui().common.clb_icon->pixmap(Qt::ReturnByValue).toImage(); }
};

// The saved key names no account, so opening the form has to pick the linked one. The choice is
// looked for in three places: the combo, the action in memory and the page on disk.
TEST_F(TweetForm, AKeyWithoutAccountAdoptsTheLinkedOneAndSavesIt)
{
    FormTwitter* form = openTweet(tweetSettings("", "hello"));
    ASSERT_NE(form, nullptr);
    const KTXComboBox* accounts = form->ui().cb_account;
    // One linked account, the separator and "Add Account". A separator is an item of its own in a
    // combo box, so the last entry has index 2.
    ASSERT_EQ(accounts->count(), 3);
    EXPECT_EQ(accounts->itemData(0).toString(), QStringLiteral("4242"));
    EXPECT_EQ(accounts->currentText(), QStringLiteral("tess_ter"));
    EXPECT_EQ(accounts->itemData(2), QVariant()); // "Add Account"
    EXPECT_EQ(tweet()->accountId, QStringLiteral("4242"));
    EXPECT_EQ(savedSettings()["accountId"], "4242");
    EXPECT_EQ(form->accountType(), 1);
    // The common widgets: no refresh, no state dots, the header of the key.
    EXPECT_EQ(form->mRefreshButton, nullptr);
    EXPECT_FALSE(form->ui().common.clb_feature1->isVisible());
    EXPECT_EQ(form->ui().common.lb_text1->text(), QStringLiteral("Account:"));
    EXPECT_EQ(form->ui().te_msg->placeholderText(), QStringLiteral("You can only repost this tweet every 12 hours."));
}

TEST_F(TweetForm, TheCounterShowsTheLengthAndTheKeyKeepsTheFirst280Units)
{
    FormTwitter* form = openTweet(tweetSettings("4242", ""));
    ASSERT_NE(form, nullptr);
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    const struct
    {
        QString typed;
        QString counter;
        QString stored;
    } cases[] = {
        {QString(280, QLatin1Char('a')), QStringLiteral("280 / 280"), QString(280, QLatin1Char('a'))},
        {QString(300, QLatin1Char('b')), kRed.arg(300).arg(280), QString(280, QLatin1Char('b'))},
        {QString(281, QLatin1Char('c')), kRed.arg(281).arg(280), QString(280, QLatin1Char('c'))},
        {smile, QStringLiteral("2 / 280"), smile},
        {QString(), QStringLiteral("0 / 280"), QString()},
    };
    // The steps share one form, so each text replaces the one before it, and the last step empties
    // a field that still holds the smile.
    for (const auto& step : cases) {
        SCOPED_TRACE(step.typed.size());
        form->ui().te_msg->setPlainText(step.typed); // textChanged, as typing sends it
        EXPECT_EQ(form->ui().lb_charNum->text(), step.counter);
        EXPECT_EQ(form->ui().te_msg->toPlainText(), step.typed); // the field is never cut
        // The stored message is cut while the field is not: 300 typed letters leave 300 in the
        // field and the first 280 in the action.
        EXPECT_EQ(tweet()->msg, step.stored);
        // Nothing asks for a save between typing and this read, so the change of text itself must
        // have written the page.
        EXPECT_EQ(QString::fromStdString(savedSettings()["msg"].get<std::string>()), step.stored);
    }
}

TEST_F(TweetForm, AStoredMessageIsLoadedAsPlainText)
{
    // A tweet that looks like markup survives opening the form unchanged.
    FormTwitter* form = openTweet(tweetSettings("4242", "<b>x</b> & <i>y</i>"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->ui().te_msg->toPlainText(), QStringLiteral("<b>x</b> & <i>y</i>"));
    EXPECT_EQ(tweet()->msg, QStringLiteral("<b>x</b> & <i>y</i>"));
    EXPECT_EQ(savedSettings()["msg"], "<b>x</b> & <i>y</i>");
    // Tags count as ordinary characters: 8 for the bold part, 3 for the ampersand with its spaces
    // and 8 for the italic part make 19. Read as markup, the text would be far shorter.
    EXPECT_EQ(form->ui().lb_charNum->text(), QStringLiteral("19 / 280"));
}

// Opening is enough to shorten a stored message. The first form still shows the 300 letters with a
// red counter, while the page already holds 280. The cut becomes visible only when the key is
// opened again and the form loads what was saved.
TEST_F(TweetForm, AStoredMessageAboveTheLimitIsCutAndSavedOnOpening)
{
    FormTwitter* form = openTweet(tweetSettings("4242", std::string(300, 'z')));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->ui().lb_charNum->text(), kRed.arg(300).arg(280));
    EXPECT_EQ(form->ui().te_msg->toPlainText(), QString(300, QLatin1Char('z')));
    EXPECT_EQ(savedSettings()["msg"], std::string(280, 'z'));
    // Opened again it reads 280 / 280.
    form = qobject_cast<FormTwitter*>(open(0, 0));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->ui().te_msg->toPlainText(), QString(280, QLatin1Char('z')));
    EXPECT_EQ(form->ui().lb_charNum->text(), QStringLiteral("280 / 280"));
}

// Each file through the media dialog, one after the other: a refused one
// leaves the last accepted attachment stored, shown and unsaved.
TEST_F(TweetForm, SizeLimitsByKindWithTheLimitItselfAccepted)
{
    FormTwitter* form = openTweet(tweetSettings("4242", "m"));
    ASSERT_NE(form, nullptr);
    // Connected after the form is open, so signals sent while it was being set up are not counted.
    QSignalSpy updates(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    const QString video = QStringLiteral("The file size of a video can't exceed 15 MB.");
    const QString gif = QStringLiteral("The file size of a GIF can't exceed 15 MB.");
    const QString image = QStringLiteral("The file size of an image can't exceed 5 MB.");
    // 15 MB is 15 * 1024 * 1024 = 15728640 bytes and 5 MB is 5242880, and one byte more is
    // refused. The last extension decides, in either case: "scan.bmp.mp4" passes with 15000000
    // bytes as a video, while 6000000 bytes pass for a GIF but not for a PNG. A BMP is held to the
    // image limit.
    const struct
    {
        const char* name;
        qint64 size;
        QString refusal; // empty: accepted
    } cases[] = {
        {"clip.mp4", 15728640, {}},   {"long.mp4", 15728641, video},  {"loop.gif", 6000000, {}},
        {"huge.gif", 15728641, gif},  {"photo.png", 6000000, image},  {"PHOTO.PNG", 5242880, {}},
        {"Shot.JPG", 5242881, image}, {"movie.MOV", 15728641, video}, {"anim.webp", 5242881, image},
        {"scan.bmp", 5242881, image}, {"scan.bmp.mp4", 15000000, {}}, {"noextension", 5242880, {}},
    };
    // The last accepted path, which a refusal must leave in place. The first case is an accepted
    // one, so this is set before a refusal compares with it.
    QString stored;
    for (const auto& step : cases) {
        SCOPED_TRACE(step.name);
        const QString path = mediaFile(QString::fromLatin1(step.name), step.size);
        const QString shown = pathFieldText();
        const int updatesBefore = updates.count();
        // Marked anew in each step, because an accepted file saves the page and so wipes the
        // marker.
        markSavedPage();
        Refusal seen;
        // Set up before the dialog is used, because the refusal appears while chooseInDialog is
        // still running. For an accepted file it has to remain unanswered.
        auto answer = answerRefusal(&seen);
        chooseInDialog(path);
        if (step.refusal.isEmpty()) {
            stored = path;
            EXPECT_FALSE(answer->answered());
            EXPECT_EQ(tweet()->attachPatch, path);
            EXPECT_EQ(QString::fromStdString(savedSettings()["attachPatch"].get<std::string>()), path);
            EXPECT_EQ(updates.count(), updatesBefore + 1);
            EXPECT_EQ(form->ui().le_path->toolTip(), path);
        } else {
            // Fatal, since without a message box the noted texts are empty and the comparisons
            // below would say nothing useful.
            ASSERT_TRUE(answer->answered());
            EXPECT_EQ(seen.text, QStringLiteral("The file \"%1\" cannot be uploaded to Twitter").arg(step.name));
            EXPECT_EQ(seen.informativeText, step.refusal);
            EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
            EXPECT_EQ(tweet()->attachPatch, stored);
            EXPECT_EQ(pathFieldText(), shown);
            EXPECT_FALSE(savedSinceMark());
            EXPECT_EQ(updates.count(), updatesBefore);
        }
    }
}

TEST_F(TweetForm, KindIconsFollowWhatThePathNames)
{
    FormTwitter* form = openTweet(tweetSettings("4242", "m"));
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(QDir(media.path()).mkdir(QStringLiteral("Holiday.png"))); // a folder, whatever its name
    // What is on disk comes before the extension: the folder "Holiday.png" gets the folder icon,
    // and "gone.png" gets the missing icon although its name is that of an image. A BMP or a name
    // without extension is stored too, but shows no icon.
    const struct
    {
        QString path;
        QString icon; // empty: none
    } cases[] = {
        {media.filePath(QStringLiteral("Holiday.png")), iconPath("folder")},
        {mediaFile(QStringLiteral("loop.gif")), iconPath("gif")},
        {mediaFile(QStringLiteral("clip.mp4")), iconPath("video")},
        {mediaFile(QStringLiteral("clip.MOV")), iconPath("video")},
        {mediaFile(QStringLiteral("photo.png")), iconPath("image")},
        {mediaFile(QStringLiteral("photo.jpg")), iconPath("image")},
        {mediaFile(QStringLiteral("photo.webp")), iconPath("image")},
        {mediaFile(QStringLiteral("scan.bmp")), QString()},
        {mediaFile(QStringLiteral("notes")), QString()},
        {media.filePath(QStringLiteral("gone.png")), iconPath("attachment_missing")},
        {media.filePath(QStringLiteral("gone/")), iconPath("attachment_missing")},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.path.toStdString());
        chooseInDialog(step.path);
        // The path must have been taken before its icon means anything; otherwise the field would
        // still show the state before the choice.
        ASSERT_EQ(tweet()->attachPatch, step.path);
        EXPECT_EQ(pathFieldImages(), step.icon.isEmpty() ? QStringList() : QStringList{step.icon});
        if (!step.icon.isEmpty()) {
            // The picture is there to draw, at its size on the screen.
            const QVariant picture =
                form->ui().le_path->document()->resource(QTextDocument::ImageResource, QUrl(step.icon));
            // The image is 16 by 16 in logical units, so its pixel size grows with the screen: at
            // a ratio of 2 it has to be 32 by 32.
            EXPECT_EQ(picture.value<QImage>().size(), QSize(16, 16) * picture.value<QImage>().devicePixelRatio());
        }
        // The space stands before the name even when no icon precedes it.
        EXPECT_TRUE(pathFieldText().startsWith(QLatin1Char(' ')));
        // The two buttons take turns: with an attachment only removing is offered, without one
        // only browsing.
        EXPECT_TRUE(form->ui().pb_removeAtt->isVisible());
        EXPECT_FALSE(form->ui().tb_browser->isVisible());
        // Back to no attachment, so that the next path is judged from the same starting state.
        form->ui().pb_removeAtt->click();
        ASSERT_TRUE(tweet()->attachPatch.isEmpty());
    }
}

TEST_F(TweetForm, RemovingTheAttachmentStoresNoneAndRedrawsTheKey)
{
    const QString photo = mediaFile(QStringLiteral("photo.png"));
    FormTwitter* form = openTweet(tweetSettings("4242", "m", photo.toStdString()));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(pathFieldText(), QStringLiteral(" photo.png"));
    // Taken while the attachment is still set, to compare with the preview after removal and again
    // after the same file has been chosen anew.
    const QImage withAttachment = thumbnail();
    QSignalSpy updates(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    const int images = pad->imageCount();

    form->ui().pb_removeAtt->click();
    EXPECT_TRUE(tweet()->attachPatch.isEmpty());
    EXPECT_EQ(savedSettings()["attachPatch"], "");
    ASSERT_EQ(updates.count(), 1);
    // The signal carries the very action the grid holds at 0,0, not a copy: the pointers are
    // compared.
    EXPECT_EQ(updates.at(0).at(0).value<const KTXAction*>(), actionAt(0, 0));
    EXPECT_TRUE(form->ui().le_path->toPlainText().isEmpty());
    EXPECT_TRUE(form->ui().le_path->toolTip().isEmpty());
    EXPECT_TRUE(form->ui().tb_browser->isVisible());
    EXPECT_FALSE(form->ui().pb_removeAtt->isVisible());
    EXPECT_NE(thumbnail(), withAttachment);
    // The keypad gets its picture some time after the click, so the test waits for the image count
    // to pass the value noted before it.
    EXPECT_TRUE(waitFor([&] { return pad->imageCount() > images; })); // the key on the keypad too

    chooseInDialog(photo);
    // The same file brings back exactly the same picture, so the preview depends on the attachment
    // and not on the steps that led to it.
    EXPECT_EQ(thumbnail(), withAttachment);
}

// Follows the starting folder through three states: a remembered folder that is gone, the folder
// of the last chosen file, and a remembered folder that exists. The pictures folder is the
// fallback for the first of them.
TEST_F(TweetForm, TheDialogStartsInTheLastFolderAndTakesAnyName)
{
    // The pictures folder of the desktop's user folders.
    const QString pictures = media.filePath(QStringLiteral("Pictures"));
    ASSERT_TRUE(QDir().mkpath(pictures));
    // On Linux, Qt takes the user's folders from this file in the configuration directory, so
    // writing it moves the pictures folder into the test's own directory.
    const QString userDirs = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("user-dirs.dirs"));
    {
        // The inner block closes the file at its end, so the line is on disk before QStandardPaths
        // reads it.
        QFile dirs(userDirs);
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write(QStringLiteral("XDG_PICTURES_DIR=\"%1\"\n").arg(pictures).toUtf8());
    }
    // A guard that removes the file however the test ends, a failed ASSERT included. The pointer
    // is never used as an object; it only has to be non-null, because unique_ptr skips its deleter
    // for null.
    const std::unique_ptr<void, std::function<void(void*)>> removeUserDirs(
        this, [userDirs](void*) { QFile::remove(userDirs); });
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), pictures);
    // A folder that does not exist, so the dialog has to fall back to the pictures folder checked
    // below.
    Settings::SetTwitterAttachmentsLastPath(media.filePath(QStringLiteral("gone")).toStdString());

    FormTwitter* form = openTweet(tweetSettings("4242", "m"));
    ASSERT_NE(form, nullptr);
    QFileDialog* dialog = openMediaDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select Twitter Media"));
    EXPECT_EQ(dialog->nameFilters(),
              QStringList{QStringLiteral("Twitter Media (*.jpg *.png *.webp *.gif *.mp4 *.mov)")});
    // AnyFile lets the dialog return a name for which there is no file, which the typed name
    // further down relies on.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->directory().absolutePath(), pictures);
    EXPECT_EQ(form->mediaDialog(), dialog);
    // One dialog at a time.
    form->ui().tb_browser->click();
    EXPECT_EQ(form->findChildren<QFileDialog*>().size(), 1);

    // A name typed into the dialog for a file that does not exist is taken.
    const QString typed = media.filePath(QStringLiteral("Pictures/tomorrow.png"));
    ModalAnswer::openInFileDialog(dialog, typed);
    EXPECT_EQ(form->mediaDialog(), nullptr);
    EXPECT_EQ(tweet()->attachPatch, typed);
    EXPECT_EQ(pathFieldImages(), QStringList{iconPath("attachment_missing")});
    // The folder is remembered from the chosen path even though the file itself does not exist.
    EXPECT_EQ(QString::fromStdString(Settings::GetTwitterAttachmentsLastPath()), pictures);

    // The next dialog starts in that folder; cancelling changes nothing.
    form->ui().pb_removeAtt->click();
    // A folder other than the pictures folder, so the next check can tell a dialog that reads the
    // setting from one that uses the fallback. The marker follows the removal above, which saves
    // the page itself.
    Settings::SetTwitterAttachmentsLastPath(media.path().toStdString());
    markSavedPage();
    dialog = openMediaDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), media.path().toStdString());
    dialog->reject();
    EXPECT_EQ(form->mediaDialog(), nullptr);
    EXPECT_TRUE(tweet()->attachPatch.isEmpty());
    EXPECT_FALSE(savedSinceMark());
}

TEST_F(TweetForm, TheSameFileAgainChangesAndSavesNothing)
{
    const QString photo = mediaFile(QStringLiteral("photo.png"));
    FormTwitter* form = openTweet(tweetSettings("4242", "m", photo.toStdString()));
    ASSERT_NE(form, nullptr);
    QSignalSpy updates(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    // Placed after the opening, so a save made while the form loads does not count as one caused
    // by choosing the file.
    markSavedPage();
    chooseInDialog(photo);
    EXPECT_EQ(updates.count(), 0);
    EXPECT_FALSE(savedSinceMark());
}

TEST_F(TweetForm, DropsTakeTheFirstItemWhenItIsAFolderOrHasAMediaExtension)
{
    FormTwitter* form = openTweet(tweetSettings("4242", "m"));
    ASSERT_NE(form, nullptr);
    const QString folder = media.filePath(QStringLiteral("album"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString notes = mediaFile(QStringLiteral("notes.txt"));
    const QString photo = mediaFile(QStringLiteral("photo.png"));
    const QString bmp = mediaFile(QStringLiteral("scan.bmp"));
    const QString missing = media.filePath(QStringLiteral("later.WEBP"));
    const QUrl link(QStringLiteral("http://media.invalid/photo.png"));
    // Only the first URL counts: a text file before a picture is refused, a picture before a text
    // file is taken. Drops are stricter than the dialog, which takes a BMP. A missing "later.WEBP"
    // passes on its extension in capitals, while a web link is refused although it ends in .png.
    const struct
    {
        const char* label;
        QList<QUrl> urls;
        QString stored; // empty: refused
        QString icon;
    } cases[] = {
        {"folder", {QUrl::fromLocalFile(folder)}, folder, iconPath("folder")},
        {"text file", {QUrl::fromLocalFile(notes)}, {}, {}},
        {"BMP file", {QUrl::fromLocalFile(bmp)}, {}, {}},
        {"text file first", {QUrl::fromLocalFile(notes), QUrl::fromLocalFile(photo)}, {}, {}},
        {"picture first", {QUrl::fromLocalFile(photo), QUrl::fromLocalFile(notes)}, photo, iconPath("image")},
        {"missing file", {QUrl::fromLocalFile(missing)}, missing, iconPath("attachment_missing")},
        {"web link", {link}, {}, {}},
        {"no links", {}, {}, {}},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.label);
        QMimeData data;
        // With an empty list no URLs are set at all, so this case offers text only.
        if (!step.urls.isEmpty())
            data.setUrls(step.urls);
        data.setText(QStringLiteral("dropped text"));
        // A new spy in each step, so the expected counts are 0 or 1 and not running totals.
        QSignalSpy updates(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
        markSavedPage();
        const bool taken = dropOnPath(&data);
        EXPECT_EQ(taken, !step.stored.isEmpty());
        EXPECT_EQ(tweet()->attachPatch, step.stored);
        EXPECT_FALSE(form->ui().le_path->toPlainText().contains(QStringLiteral("dropped text")));
        EXPECT_FALSE(form->ui().le_path->textCursor().hasSelection());
        if (step.stored.isEmpty()) {
            EXPECT_TRUE(form->ui().le_path->toPlainText().isEmpty());
            EXPECT_FALSE(savedSinceMark());
            EXPECT_EQ(updates.count(), 0);
            continue;
        }
        EXPECT_EQ(QString::fromStdString(savedSettings()["attachPatch"].get<std::string>()), step.stored);
        EXPECT_EQ(updates.count(), 1);
        EXPECT_EQ(pathFieldImages(), QStringList{step.icon});
        // The refused cases expect an empty attachment, which holds only if an accepted one has
        // been removed before the next step.
        form->ui().pb_removeAtt->click();
    }

    // The size limit holds for drops too.
    const QString big = mediaFile(QStringLiteral("big.png"), 6000000);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(big)});
    Refusal seen;
    auto answer = answerRefusal(&seen);
    // The drop itself is taken, because the extension is right. The size is judged afterwards, so
    // the refusal is seen in the message box and in the attachment that stays empty.
    EXPECT_TRUE(dropOnPath(&data));
    EXPECT_TRUE(answer->answered());
    EXPECT_EQ(seen.informativeText, QStringLiteral("The file size of an image can't exceed 5 MB."));
    EXPECT_TRUE(tweet()->attachPatch.isEmpty());
}

TEST_F(TweetForm, ADragOverTheFieldHighlightsItUntilItLeaves)
{
    const QString photo = mediaFile(QStringLiteral("photo.png"));
    FormTwitter* form = openTweet(tweetSettings("4242", "m", photo.toStdString()));
    ASSERT_NE(form, nullptr);
    QWidget* target = form->ui().le_path->viewport();
    QMimeData data;
    // No such file is created: the drag is accepted by its name alone.
    data.setUrls({QUrl::fromLocalFile(media.filePath(QStringLiteral("next.gif")))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The kind icon sits in the text as an object replacement character. It is taken out of the
    // selection so that the visible text can be compared, with its leading space.
    EXPECT_EQ(form->ui().le_path->textCursor().selectedText().remove(QChar::ObjectReplacementCharacter),
              QStringLiteral(" photo.png"));
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
    EXPECT_FALSE(form->ui().le_path->textCursor().hasSelection());
    EXPECT_EQ(tweet()->attachPatch, photo);
}

TEST_F(TweetForm, ALongNameIsShortenedFromTheFrontAndFittedAgainWhenWider)
{
    const QString name = QStringLiteral("a_rather_long_recording_of_the_whole_evening_stream_part_two.mp4");
    const QString clip = mediaFile(name);
    FormTwitter* form = openTweet(tweetSettings("4242", "m", clip.toStdString()));
    ASSERT_NE(form, nullptr);
    const QString narrow = pathFieldText();
    ASSERT_TRUE(narrow.startsWith(QStringLiteral(" ..."))) << narrow.toStdString();
    // The space and three dots take four characters, so mid(4) is the part of the name that was
    // kept. It has to be the end of the name, where the extension is.
    EXPECT_TRUE(name.endsWith(narrow.mid(4)));
    // More than five characters means that at least two of the name are left after the space and
    // the dots.
    EXPECT_GT(narrow.size(), 5);
    EXPECT_EQ(form->ui().le_path->toolTip(), clip);
    EXPECT_EQ(pathFieldImages(), QStringList{iconPath("video")});

    // Wider: more of the name; wide enough: all of it.
    form->setFixedSize(700, 242);
    // Lets the pending layout and resize events run, so the name is fitted to the new width before
    // it is read.
    QApplication::processEvents();
    const QString wider = pathFieldText();
    EXPECT_GT(wider.size(), narrow.size());
    EXPECT_TRUE(name.endsWith(wider.mid(4)));
    form->setFixedSize(1400, 242);
    QApplication::processEvents();
    EXPECT_EQ(pathFieldText(), QLatin1Char(' ') + name);
    EXPECT_EQ(form->ui().le_path->toolTip(), clip);
    EXPECT_EQ(tweet()->attachPatch, clip); // showing is not storing
}

TEST_F(TweetForm, OpeningWithAnAttachmentRemembersItsFolderAndKeepsAMissingOne)
{
    const QString gone = media.filePath(QStringLiteral("old/clip.mov"));
    FormTwitter* form = openTweet(tweetSettings("4242", "m", gone.toStdString()));
    ASSERT_NE(form, nullptr);
    // Opening alone stores the attachment's folder, and it does so without that folder existing:
    // the test creates neither "old" nor the clip.
    EXPECT_EQ(QString::fromStdString(Settings::GetTwitterAttachmentsLastPath()), media.filePath(QStringLiteral("old")));
    EXPECT_EQ(pathFieldImages(), QStringList{iconPath("attachment_missing")});
    EXPECT_EQ(tweet()->attachPatch, gone);
    EXPECT_EQ(savedSettings()["attachPatch"], gone.toStdString());
    EXPECT_TRUE(form->ui().pb_removeAtt->isVisible());
}

// The same silence as for the field on its own, but inside the form, where a key must also leave
// the stored attachment alone.
TEST_F(TweetForm, KeysAndTheContextMenuOnTheAttachmentFieldDoNothing)
{
    const QString photo = mediaFile(QStringLiteral("photo.png"));
    FormTwitter* form = openTweet(tweetSettings("4242", "m", photo.toStdString()));
    ASSERT_NE(form, nullptr);
    FormLineDraggable* field = form->ui().le_path;
    field->setFocus();
    for (Qt::Key key : {Qt::Key_A, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Space})
        QTest::keyClick(field, key);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(pathFieldText(), QStringLiteral(" photo.png"));
    EXPECT_FALSE(field->textCursor().hasSelection());
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(4, 4), field->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(field->viewport(), &menu);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(tweet()->attachPatch, photo);
}

// Files the form cannot read are still files: it only looks at their size.
TEST_F(TweetForm, AnUnreadableFileIsTakenByItsKindAndSize)
{
    FormTwitter* form = openTweet(tweetSettings("4242", "m"));
    ASSERT_NE(form, nullptr);
    const QString locked = mediaFile(QStringLiteral("locked.gif"), 2000);
    // Empty permissions take away reading for everybody. The size is still known, because it comes
    // from the file's directory data and not from opening it.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    chooseInDialog(locked);
    EXPECT_EQ(tweet()->attachPatch, locked);
    EXPECT_EQ(pathFieldImages(), QStringList{iconPath("gif")});

    const QString lockedBig = mediaFile(QStringLiteral("locked.png"), 6000000);
    ASSERT_TRUE(QFile::setPermissions(lockedBig, QFileDevice::Permissions()));
    Refusal seen;
    auto answer = answerRefusal(&seen);
    chooseInDialog(lockedBig);
    EXPECT_TRUE(answer->answered());
    // The second file is 6000000 bytes and refused as an image, so the first one, a GIF of 2000
    // bytes, stays attached.
    EXPECT_EQ(tweet()->attachPatch, locked);
}

// The action is made outside the page and handed to the form directly. Although its settings hold
// a message and an attachment, the form stays empty, and nothing done in it reaches the action.
TEST_F(TweetForm, AnActionNoGridModelHoldsGetsTheBareForm)
{
    showPage("{}");
    std::unique_ptr<KTXAction> loose(KTXActionCreator::CreateNewAction(
        kTweet, new KTXProfileActionSettings(kTweet, "", 1, 0, {},
                                             nlohmann::json::parse(tweetSettings("", "loose", "/tmp/x.png")))));
    ASSERT_NE(loose, nullptr);
    loose->setSettings(nlohmann::json::parse(tweetSettings("", "loose", "/tmp/x.png")));
    // The form gets a plain pointer and the action stays with loose, so the action has to live
    // longer than the form.
    auto form = std::make_unique<FormTwitter>(page(), KTXKeyPosition{1, 1}, loose.get());
    form->show();
    EXPECT_EQ(form->ui().cb_account->count(), 0);
    EXPECT_TRUE(form->ui().te_msg->toPlainText().isEmpty());
    EXPECT_TRUE(form->ui().le_path->toPlainText().isEmpty());
    EXPECT_EQ(form->mIconLabel, nullptr);
    // Nothing is connected: a click, a drop and typing change nothing.
    form->ui().tb_browser->click();
    EXPECT_EQ(form->findChild<QFileDialog*>(), nullptr);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(mediaFile(QStringLiteral("photo.png")))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->ui().le_path->viewport(), &enter);
    // With no receiver to accept it, the field refuses the drag by itself.
    EXPECT_FALSE(enter.isAccepted());
    form->ui().te_msg->setPlainText(QStringLiteral("typed"));
    auto* tweetAction = dynamic_cast<KA_PostTweet*>(loose.get());
    ASSERT_NE(tweetAction, nullptr);
    EXPECT_EQ(tweetAction->attachPatch, QStringLiteral("/tmp/x.png"));
    EXPECT_EQ(tweetAction->msg, QStringLiteral("loose"));
    EXPECT_TRUE(tweetAction->accountId.isEmpty());
    // Destroyed here, while the action it was given still exists.
    form.reset();
}

// Without a linked Twitter account the combo says so; message and attachment
// are still edited and saved.
class TweetFormWithoutAccount : public TweetFormsTest
{
protected:
    // An empty list means that no account is linked. The pairs hold the display name first and the
    // account id second.
    QList<QPair<QString, QString>> linkedAccounts() const override { return {}; }
};

TEST_F(TweetFormWithoutAccount, TheComboReadsNoAccountsAndTheRestStillSaves)
{
    FormTwitter* form = openTweet(tweetSettings("", "m"));
    ASSERT_NE(form, nullptr);
    const KTXComboBox* accounts = form->ui().cb_account;
    // "No Accounts" takes the place of an account, so the count is the same as with one linked
    // account, and the data and the text have to tell the two apart.
    ASSERT_EQ(accounts->count(), 3);
    EXPECT_EQ(accounts->currentIndex(), 0);
    EXPECT_EQ(accounts->currentText(), QStringLiteral("No Accounts"));
    EXPECT_EQ(accounts->itemData(1), QVariant()); // the separator
    EXPECT_EQ(accounts->itemData(2), QVariant()); // "Add Account"
    EXPECT_TRUE(tweet()->accountId.isEmpty());

    form->ui().te_msg->setPlainText(QStringLiteral("still saved"));
    const QString photo = mediaFile(QStringLiteral("photo.jpg"));
    chooseInDialog(photo);
    EXPECT_EQ(savedSettings()["msg"], "still saved");
    EXPECT_EQ(savedSettings()["attachPatch"], photo.toStdString());
}

// Two accounts: the one listed first (by display name) is adopted, and a
// pick in the combo's menu stores the other.
class TweetFormTwoAccounts : public TweetFormsTest
{
protected:
    QList<QPair<QString, QString>> linkedAccounts() const override
    {
        // Given in the opposite order to the one expected in the combo, so the test notices a form
        // that merely keeps the order of linking.
        return {{QStringLiteral("tess_ter"), QStringLiteral("4242")}, {QStringLiteral("Alpha"), QStringLiteral("77")}};
    }
};

TEST_F(TweetFormTwoAccounts, TheFirstListedIsAdoptedAndAPickIsStored)
{
    FormTwitter* form = openTweet(tweetSettings("", "m"));
    ASSERT_NE(form, nullptr);
    KTXComboBox* accounts = form->ui().cb_account;
    // Two accounts, then the separator and "Add Account".
    ASSERT_EQ(accounts->count(), 4);
    EXPECT_EQ(accounts->itemData(0).toString(), QStringLiteral("77")); // "Alpha" before "tess_ter"
    EXPECT_EQ(accounts->itemData(1).toString(), QStringLiteral("4242"));
    EXPECT_EQ(accounts->currentText(), QStringLiteral("Alpha"));
    EXPECT_EQ(tweet()->accountId, QStringLiteral("77"));
    EXPECT_EQ(savedSettings()["accountId"], "77");

    // Connected after the first account was adopted, so only the pick below could be counted.
    QSignalSpy updates(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    accounts->showPopup();
    QAction* entry = nullptr;
    // The entry is looked up by its text and not by its position, so the test does not depend on
    // where the menu puts it.
    for (QAction* candidate : accounts->popupMenu()->actions())
        if (!candidate->isSeparator() && candidate->text() == QStringLiteral("tess_ter"))
            entry = candidate;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    // Triggering the action from code does not close the menu, so it is hidden by hand.
    accounts->popupMenu()->hide();
    EXPECT_EQ(tweet()->accountId, QStringLiteral("4242"));
    EXPECT_EQ(savedSettings()["accountId"], "4242");
    EXPECT_EQ(accounts->currentText(), QStringLiteral("tess_ter"));
    EXPECT_EQ(updates.count(), 0); // the account does not change the key's picture
}

} // namespace

namespace {

// Counts clearly red pixels: pure red (255, 0, 0) counts, while white, black and greys do not.
// Smoothed edges of letters mix with the background and may fall outside the bounds, so the tests
// only ask for none or for some.
int redPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            count += colour.red() > 180 && colour.green() < 90 && colour.blue() < 90 ? 1 : 0;
        }
    return count;
}

// Walks one form through its four looks and saves a picture of each. A few checks make sure that
// the pictures differ where they should.
TEST_F(TweetForm, GalleryWithoutAndWithAttachmentAndAboveTheLimit)
{
    FormTwitter* form = openTweet(tweetSettings("4242", "Live now: the evening stream, come and say hello!"));
    ASSERT_NE(form, nullptr);
    const QImage plain = form->grab().toImage();
    // The grabbed image is measured in device pixels, so the form's 516 by 242 is multiplied by
    // the ratio: at 2 it is 1032 by 484.
    EXPECT_EQ(plain.size(), QSize(516, 242) * plain.devicePixelRatio());
    EXPECT_EQ(redPixels(form->ui().lb_charNum->grab().toImage()), 0);
    formstest::saveToGallery(plain, QStringLiteral("tweet_form.png"));

    chooseInDialog(mediaFile(QStringLiteral("evening_stream_poster_with_the_whole_schedule.png")));
    const QImage attached = form->grab().toImage();
    EXPECT_NE(attached, plain);
    formstest::saveToGallery(attached, QStringLiteral("tweet_form_attachment.png"));

    form->ui().pb_removeAtt->click();
    chooseInDialog(media.filePath(QStringLiteral("gone.mov")));
    formstest::saveToGallery(form->grab().toImage(), QStringLiteral("tweet_form_attachment_missing.png"));

    form->ui().te_msg->setPlainText(QString(300, QLatin1Char('x')));
    // The counter for 300 letters has to be drawn in red. This checks that the font tag is
    // rendered, which comparing the label's text cannot show.
    EXPECT_GT(redPixels(form->ui().lb_charNum->grab().toImage()), 0);
    formstest::saveToGallery(form->grab().toImage(), QStringLiteral("tweet_form_over_limit.png"));
}

} // namespace
