// The open and website form: the file dialog and its start folder, chosen
// and dropped files with their display in the path field, the title and
// the key image they propose, typing that is followed only while the field
// is edited, the address field with its background box, and the bad input
// that must change nothing. Results are read from the saved page and its
// "CustomImages".
#include "OpenFormsSupport.h"

#include "actions/KA_Execute.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "editor/DetailView.h"
#include "editor/forms/Form3.h"
#include "editor/forms/PathFieldEdit.h"
#include "foundation/Settings.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>

using namespace formstest;
using namespace openformstest;

namespace {

const std::string kOpen = "com.korvain.tessalypad.system.open";
const std::string kWebsite = "com.korvain.tessalypad.system.website";
const QColor kRed(220, 30, 30);
const QColor kBlue(30, 40, 220);
const QColor kGreen(30, 200, 60);

// The path goes into the JSON text unescaped, so it must hold no double quote or backslash.
std::string openKey(const std::string& title = "", const std::string& path = "")
{
    return actionstest::key(kOpen, title, R"({"path":")" + path + R"("})");
}

std::string websiteKey(const std::string& address, bool openInBrowser)
{
    return actionstest::key(
        kWebsite, "", R"({"path":")" + address + R"(","openInBrowser":)" + (openInBrowser ? "true" : "false") + "}");
}

// The fixture holds page "A" with open and website keys and a temporary folder for the files to
// choose. Its helpers act through the form's own widgets, and the saved...() readers look at the
// stored page instead of the form, so a test sees what was really written.
class OpenFormTest : public FormsTest
{
protected:
    void SetUp() override
    {
        FormsTest::SetUp();
        ASSERT_TRUE(files.isValid());
        // Row 0: (0,0) open, empty; (1,0) website, opened in the browser;
        // (2,0) website in the background; (3,0) open with a typed title.
        // Row 1: open keys with empty titles and no image.
        std::string page = std::string("{") + R"("0,0":)" + openKey() + R"(,"1,0":)" +
                           websiteKey("https://example.org/a", true) + R"(,"2,0":)" +
                           websiteKey("https://example.org/b", false) + R"(,"3,0":)" + openKey("Mine");
        // Adds the keys (0,1) to (4,1). Each entry brings its own leading comma, since the object
        // begun above is closed only in the showPage() call.
        for (int column = 0; column < 5; ++column)
            page += ",\"" + std::to_string(column) + ",1\":" + openKey();
        showPage(page + "}");
        // This setting lives outside the page, so a folder remembered by an earlier test would
        // otherwise still be there.
        Settings::SetCustomActionImagesLastPath("");
    }

    Form3* openForm3(int column, int row)
    {
        auto* form = qobject_cast<Form3*>(open(column, row));
        EXPECT_NE(form, nullptr);
        return form;
    }

    // Creates the file with its folders and returns its canonical path, the form in which the
    // tests expect it to be stored. The file has to be written first, because canonicalFilePath()
    // is empty for a file that does not exist.
    QString file(const QString& name, const QByteArray& content = "x")
    {
        const QString path = files.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path.toStdString(), content.toStdString());
        return QFileInfo(path).canonicalFilePath();
    }

    QString picture(const QString& name, const QColor& colour, bool executable = false)
    {
        const QString path = files.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeImage(path, colour);
        // The execute bit is added to the permissions the file already has, so it stays readable.
        if (executable)
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        return QFileInfo(path).canonicalFilePath();
    }

    // Clicks the browse button and finds the dialog as a child of the form. The result is null
    // when no dialog opened, so callers check it before use.
    QFileDialog* openDialog(Form3* form)
    {
        QTest::mouseClick(const_cast<QToolButton*>(form->ui().tb_browser), Qt::LeftButton);
        QFileDialog* dialog = form->findChild<QFileDialog*>();
        EXPECT_EQ(dialog, form->fileDialog());
        return dialog;
    }

    // Runs one whole choice and returns once the form has let go of its dialog, so the saved page
    // can be read right after. A failed ASSERT here leaves only this helper; the calling test goes
    // on.
    void choose(Form3* form, const QString& path)
    {
        QFileDialog* dialog = openDialog(form);
        ASSERT_NE(dialog, nullptr);
        answerDialog(dialog, path);
        ASSERT_TRUE(waitUntil([&] { return form->fileDialog() == nullptr; }));
    }

    // The two markers keep a missing key and a missing path apart from a path that is stored
    // empty. The "Settings" object itself must exist, as reading a const JSON object does not
    // create it.
    std::string savedPath(int column, int row) const
    {
        const nlohmann::json key = savedKey(column, row);
        return key.is_null() ? std::string("<no key>") : key["Settings"].value("path", std::string("<none>"));
    }

    // Reads the first state only; a state without a "Title" counts as an empty title.
    std::string savedTitle(int column, int row) const
    {
        const nlohmann::json key = savedKey(column, row);
        return key.is_null() ? std::string("<no key>") : key["States"][0].value("Title", std::string());
    }

    // Takes the pixel in the middle of the stored image, for example (36,36) of a 72 by 72
    // picture. An image that is missing or cannot be loaded gives an invalid colour.
    QColor savedColour(int column, int row, int state = 0) const
    {
        const QImage image(QString::fromStdString(customImage(column, row, state)));
        return image.isNull() ? QColor() : QColor(image.pixel(image.width() / 2, image.height() / 2));
    }

    // A drag entering the path field and then a drop, as the drag manager
    // sends them; whether the drop was accepted.
    static bool dropOnField(PathFieldEdit* field, const QList<QUrl>& urls, const QString& text = QString())
    {
        QMimeData mime;
        if (!urls.isEmpty())
            mime.setUrls(urls);
        // A null text leaves the text format out of the drag altogether, so a drop of links offers
        // only what the links themselves bring.
        if (!text.isNull())
            mime.setText(text);
        // The events go to the viewport, where a scrolling text widget receives its mouse and drag
        // input. The enter event comes first because the field prepares itself for the drop there,
        // by selecting its text.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field->viewport(), &enter);
        QDropEvent dropEvent(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field->viewport(), &dropEvent);
        return enter.isAccepted() && dropEvent.isAccepted();
    }

    // Gives the field the focus with a click, as a user does.
    static bool clickInto(PathFieldEdit* field)
    {
        // A widget gets the keyboard focus only in an active window, so the window is activated
        // before the click. The focus may arrive later, hence the wait; false means it never came.
        field->window()->activateWindow();
        QTest::mouseClick(field->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        return waitUntil([&] { return field->hasFocus(); });
    }

    // The folder and everything in it are deleted together with the fixture.
    QTemporaryDir files;
};

// Opens the dialog twice on one form: first with no stored path, which leads to /usr/bin, then
// after a choice, which leads to the folder of the chosen file.
TEST_F(OpenFormTest, TheOpenKindShowsItsPathRowAndTheDialogStartsInTheProgramsFolderOrTheFilesFolder)
{
    Form3* form = openForm3(0, 0);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isOpenKind());
    EXPECT_EQ(form->ui().common.lb_text1->text(), QStringLiteral("App / File:"));
    EXPECT_FALSE(form->ui().tb_browser->isHidden());
    EXPECT_TRUE(form->ui().checkBoxAccessInBackground->isHidden());
    EXPECT_GE(form->ui().tb_browser->minimumWidth(), 25);
    EXPECT_EQ(form->ui().le_path->toPlainText(), QString());
    EXPECT_EQ(form->ui().common.pb_refresh->toolTip(), QString()); // no refresh function

    QFileDialog* dialog = openDialog(form);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(form->fileDialog(), dialog);
    EXPECT_EQ(dialog->directory().absolutePath(), QStringLiteral("/usr/bin"));
    // AnyFile also lets the user type a name that does not exist yet, so the form itself has to
    // turn such names away.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_TRUE(dialog->nameFilters().isEmpty() ||
                dialog->nameFilters() == QStringList{QStringLiteral("All Files (*)")});
    // One dialog at a time.
    QTest::mouseClick(const_cast<QToolButton*>(form->ui().tb_browser), Qt::LeftButton);
    EXPECT_EQ(form->findChildren<QFileDialog*>().size(), 1);

    const QString chosen = file(QStringLiteral("apps/tool.sh"));
    answerDialog(dialog, chosen);
    ASSERT_TRUE(waitUntil([&] { return form->fileDialog() == nullptr; }));
    EXPECT_EQ(savedPath(0, 0), chosen.toStdString());

    // The next dialog starts in the stored file's folder.
    dialog = openDialog(form);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->directory().absolutePath(), QFileInfo(chosen).absolutePath());
    // Closing without a choice must release the dialog too, or the browse button could not open
    // another one.
    dialog->close();
    ASSERT_TRUE(waitUntil([&] { return form->fileDialog() == nullptr; }));
}

// The four names combine short and long paths with and without a blank, so quoting and shortening
// are tested apart and together.
TEST_F(OpenFormTest, AChosenFileIsStoredCanonicalQuotedWithABlankAndShownAsItFits)
{
    Form3* form = openForm3(0, 0);
    ASSERT_NE(form, nullptr);
    const QString deep = QStringLiteral("a/rather/deep/folder/structure/that/will/not/fit/into/the/field/");
    // The detour "a/../" resolves only if the folder "a" exists, and the two short names do not
    // create it themselves.
    QDir().mkpath(files.filePath(QStringLiteral("a")));
    const QString cases[] = {
        QStringLiteral("n.txt"),
        QStringLiteral("my notes.txt"),
        deep + QStringLiteral("tool"),
        deep + QStringLiteral("my tool"),
    };
    bool sawName = false;
    for (const QString& name : cases) {
        SCOPED_TRACE(name.toStdString());
        const QString canonical = file(name);
        // The blank is looked for in the whole canonical path, not only in the file name. ".../my
        // notes.txt" is expected in double quotes, ".../n.txt" as it is.
        const QString stored =
            canonical.contains(QLatin1Char(' ')) ? QLatin1Char('"') + canonical + QLatin1Char('"') : canonical;
        // Chosen by a name with a detour: the canonical path is stored.
        choose(form, files.filePath(QStringLiteral("a/../") + name));
        EXPECT_EQ(savedPath(0, 0), stored.toStdString());
        EXPECT_EQ(static_cast<KA_Execute*>(actionAt(0, 0))->GetFullPath(), stored);
        const PathFieldEdit* field = form->ui().le_path;
        EXPECT_EQ(field->toolTip(), stored);
        const QString shown = expectedDisplay(stored, field);
        EXPECT_EQ(field->toPlainText(), shown);
        // Remembers that at least one path was too long for the field. Without this the loop could
        // pass on a very wide field with the shortened display never tried.
        if (!fitsField(stored, field))
            sawName = true;
    }
    EXPECT_TRUE(sawName);

    // A field wide enough shows the whole quoted path: its resize picks the
    // display form again.
    const QString stored = QString::fromStdString(savedPath(0, 0));
    PathFieldEdit* field = form->ui().le_path;
    // The extra 40 pixels leave room for the frame and margins around the text, so the quoted path
    // surely fits.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(stored) + 40);
    field->setFixedWidth(field->minimumWidth());
    ASSERT_TRUE(waitUntil([&] { return field->toPlainText() == stored; }));
}

// Nothing is saved, signalled or changed by: the stored file chosen again,
// an empty selection, a new name typed into the dialog, a vanished file, a
// web link or plain text dropped on the field.
TEST_F(OpenFormTest, BadInputAndTheStoredFileAgainChangeNothing)
{
    Form3* form = openForm3(0, 0);
    ASSERT_NE(form, nullptr);
    const QString stored = file(QStringLiteral("kept file.txt"));
    choose(form, stored);
    // The file name holds a blank, so the stored form carries quotes. The form has to see that the
    // unquoted path chosen again is the same file.
    const std::string quoted = "\"" + stored.toStdString() + "\"";
    ASSERT_EQ(savedPath(0, 0), quoted);
    const QString vanished = file(QStringLiteral("vanished.txt"));
    // The path is taken while the file still exists, since a missing file has no canonical path.
    QFile::remove(vanished);

    QSignalSpy emits(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    // Each case is a closure over the same form, so all of them start from the same stored file
    // and one set of checks serves them all.
    const struct
    {
        const char* name;
        std::function<void()> act;
    } cases[] = {
        {"the stored file again", [&] { choose(form, stored); }},
        {"empty selection", [&] { choose(form, QString()); }},
        {"new name in the dialog", [&] { choose(form, files.filePath(QStringLiteral("new name.txt"))); }},
        {"vanished file chosen", [&] { choose(form, vanished); }},
        {"vanished file dropped", [&] { dropOnField(form->ui().le_path, {QUrl::fromLocalFile(vanished)}); }},
        {"web link dropped", [&] { dropOnField(form->ui().le_path, {QUrl(QStringLiteral("https://example.org/x"))}); }},
        {"text dropped", [&] { dropOnField(form->ui().le_path, {}, QStringLiteral("/usr/bin/env")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mark is set anew for every case, and finding it afterwards shows that this case did
        // not write the page.
        markManifest(store->folderOf("A"));
        c.act();
        EXPECT_TRUE(manifestMarked(store->folderOf("A")));
        // The action, the tooltip and the signal are checked besides the saved page, because a
        // refused path could still have reached one of them.
        EXPECT_EQ(static_cast<KA_Execute*>(actionAt(0, 0))->GetFullPath().toStdString(), quoted);
        EXPECT_EQ(form->ui().le_path->toolTip().toStdString(), quoted);
        EXPECT_EQ(emits.count(), 0);
    }
}

// Double quotes in a file name are kept as they are; a blank still wraps
// the whole path in quotes.
TEST_F(OpenFormTest, FileNamesWithQuotesAreStoredAsTheyAre)
{
    Form3* form = openForm3(0, 0);
    ASSERT_NE(form, nullptr);
    // Only a blank decides about wrapping. The name a "b" c.txt gets outer quotes with the inner
    // ones left unescaped, while "quoted" is stored with just its own. The expected values rely on
    // a temporary folder whose path has no blank.
    const struct
    {
        const char* name;
        bool wrapped;
    } cases[] = {{"say\"hi\".txt", false}, {"a \"b\" c.txt", true}, {"\"quoted\"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QString::fromUtf8(c.name));
        choose(form, path);
        const QString stored = c.wrapped ? QLatin1Char('"') + path + QLatin1Char('"') : path;
        EXPECT_EQ(savedPath(0, 0), stored.toStdString());
        EXPECT_EQ(form->ui().le_path->toolTip(), stored);
    }
}

// A word of up to ten characters stays whole; a longer one is cut to nine and a full stop, so
// "Abcdefghijklmn" becomes "Abcdefghi.". Two words go on two lines, each shortened by itself.
// Three or more words, or two blanks in a row, propose no title.
TEST_F(OpenFormTest, AnEmptyTitleTakesTheDisplayNameShortenedATypedOneStays)
{
    Desktop desktop;
    const struct
    {
        const char* name; // the desktop entry's Name; null: no entry
        const char* title;
    } cases[] = {
        {"Short", "Short"},
        {"TenLetters", "TenLetters"},
        {"Abcdefghijklmn", "Abcdefghi."},
        {"Hello Worldwide", "Hello\nWorldwide"},
        {"Wonderfulness Applications", "Wonderful.\nApplicati."},
        {"Very Long Name Here", ""},
        {"Double  Blanks", ""},
        {"Ünïcödé Nämes", "Ünïcödé\nNämes"},
        {nullptr, "plainprog."}, // the file name "plainprogram.sh"
    };
    Form3* form = openForm3(0, 0);
    ASSERT_NE(form, nullptr);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "no entry");
        // A fresh id gives every case its own script and desktop entry, so the name found cannot
        // come from an earlier case.
        const QString id = QStringLiteral("app%1").arg(index++);
        const QString program = desktop.script(c.name ? id + QStringLiteral(".sh") : QStringLiteral("plainprogram.sh"));
        if (c.name)
            desktop.entry(id, program, QString::fromUtf8(c.name));
        form->mTitleEdit->clear(); // the user empties the title
        choose(form, program);
        // The title must agree in three places: the form's editor, the saved page and the action
        // in memory.
        EXPECT_EQ(form->mTitleEdit->toPlainText(), QString::fromUtf8(c.title));
        EXPECT_EQ(savedTitle(0, 0), c.title);
        EXPECT_EQ(actionAt(0, 0)->GetTitle(), c.title);
    }

    // A title the user typed is never replaced.
    Form3* typed = openForm3(3, 0);
    // This key was given the title "Mine" in SetUp. The path changes all the same; only the
    // proposed title is held back.
    ASSERT_NE(typed, nullptr);
    const QString program = desktop.script(QStringLiteral("other.sh"));
    desktop.entry(QStringLiteral("other"), program, QStringLiteral("Other"));
    choose(typed, program);
    EXPECT_EQ(savedPath(3, 0), program.toStdString());
    EXPECT_EQ(savedTitle(3, 0), "Mine");
    EXPECT_EQ(typed->mTitleEdit->toPlainText(), QStringLiteral("Mine"));
}

// A program (execute bit) gives its application icon, a picture itself,
// even with the execute bit; other files and programs without an icon give
// none; a custom image already there stays.
TEST_F(OpenFormTest, AProgramOrPictureBecomesTheImageOfAStateWithoutOne)
{
    Desktop desktop;
    const QString program = desktop.script(QStringLiteral("bin/painter"));
    desktop.entry(QStringLiteral("painter"), program, QStringLiteral("Painter"), kBlue);
    const QString notExecutable = desktop.script(QStringLiteral("bin/sketch"), false);
    // This script has an entry with an icon just like the first one, so the missing execute bit
    // alone explains why no image is set.
    desktop.entry(QStringLiteral("sketch"), notExecutable, QStringLiteral("Sketch"), kBlue);
    const QString noIcon = desktop.script(QStringLiteral("bin/plain"));
    desktop.entry(QStringLiteral("plain"), noIcon, QStringLiteral("Plain"));
    const QString png = picture(QStringLiteral("pics/red.png"), kRed);
    // The execute bit makes this file look like a program as well; the expected green shows that
    // the picture goes before an application icon.
    const QString exePng = picture(QStringLiteral("fat/green.png"), kGreen, true);
    const QString text = file(QStringLiteral("docs/readme.txt"));

    const struct
    {
        const char* name;
        QString path;
        QColor image; // invalid: no custom image
    } cases[] = {
        {"program with icon", program, kBlue},        {"script without execute bit", notExecutable, QColor()},
        {"program without icon", noIcon, QColor()},   {"picture", png, kRed},
        {"picture with execute bit", exePng, kGreen}, {"text file", text, QColor()},
    };
    int column = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a key without an image. The first five take (0,1) to (4,1), and the
        // sixth, with column at 5, falls back to the empty open key at (0,0).
        const int row = column < 5 ? 1 : 0;
        const int col = column < 5 ? column : 0;
        ++column;
        // Cleared for each case, so the folder checked below can only have been stored by this
        // choice.
        Settings::SetCustomActionImagesLastPath("");
        Form3* form = openForm3(col, row);
        ASSERT_NE(form, nullptr);
        QSignalSpy emits(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
        choose(form, c.path);
        EXPECT_EQ(savedPath(col, row), c.path.toStdString());
        // One choice gives one signal, even when it changes the path, the title and the image
        // together.
        EXPECT_EQ(emits.count(), 1);
        if (c.image.isValid()) {
            // The colours are compared with a tolerance, as the icon or picture may be scaled and
            // encoded on its way into the page.
            EXPECT_TRUE(actionstest::near(savedColour(col, row), c.image))
                << savedColour(col, row).name().toStdString();
            EXPECT_EQ(Settings::GetCustomActionImagesLastPath(), QFileInfo(c.path).absolutePath().toStdString());
            // The key on the keypad shows it.
            EXPECT_TRUE(
                waitFor([&] { return idle() && actionstest::near(pad->panelImage(col, row).pixel(36, 20), c.image); }));
        } else {
            // An empty file name means that the state has no custom image.
            EXPECT_EQ(customImage(col, row, 0), "");
        }
    }

    // A state with a custom image keeps it.
    Form3* form = openForm3(0, 1);
    ASSERT_NE(form, nullptr);
    // The first case of the loop left the blue icon on this key. The red picture chosen next must
    // change the path but not this image.
    ASSERT_TRUE(actionstest::near(savedColour(0, 1), kBlue));
    choose(form, png);
    EXPECT_EQ(savedPath(0, 1), png.toStdString());
    EXPECT_TRUE(actionstest::near(savedColour(0, 1), kBlue));
}

// Three links are dropped at once; the first is stored and shown, and the other two leave no
// trace.
TEST_F(OpenFormTest, OnlyTheFirstOfSeveralDroppedFilesIsTaken)
{
    Form3* form = openForm3(0, 0);
    ASSERT_NE(form, nullptr);
    const QString first = file(QStringLiteral("one.txt"));
    const QString second = file(QStringLiteral("two.txt"));
    const QString third = file(QStringLiteral("three.txt"));
    form->ui().le_path->setPlainText(QString()); // (nothing is followed: no focus)
    EXPECT_TRUE(dropOnField(form->ui().le_path,
                            {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second), QUrl::fromLocalFile(third)}));
    EXPECT_EQ(savedPath(0, 0), first.toStdString());
    EXPECT_EQ(form->ui().le_path->toPlainText(), expectedDisplay(first, form->ui().le_path));
    // The drag selects the whole text when it enters the field, so the drop has to clear that
    // selection again.
    EXPECT_FALSE(form->ui().le_path->textCursor().hasSelection());
}

// Follows one field through its states: unfocused, clicked into, typed in and left again. The text
// is set by code before and after the editing to show that changes without the focus reach neither
// the action's page nor the stored path.
TEST_F(OpenFormTest, TypingIsFollowedOnlyWhileThePathFieldHasTheFocus)
{
    Form3* form = openForm3(0, 0);
    ASSERT_NE(form, nullptr);
    const QString deep = file(QStringLiteral("a/rather/deep/folder/structure/that/will/not/fit/into/the/field/x y"));
    choose(form, deep);
    const QString stored = QLatin1Char('"') + deep + QLatin1Char('"');
    PathFieldEdit* field = form->ui().le_path;
    // The display form has to differ from the stored path here, or the click below could not show
    // that the field switches to the whole path.
    ASSERT_EQ(field->toPlainText(), QStringLiteral("x y")); // only the file name fits

    // Typing into the unfocused field is not followed.
    field->setPlainText(QStringLiteral("/elsewhere"));
    EXPECT_EQ(savedPath(0, 0), stored.toStdString());

    // A click gives it the focus and the whole stored path to edit.
    ASSERT_TRUE(clickInto(field));
    EXPECT_EQ(field->toPlainText(), stored);
    // Selects everything, so the typed path replaces the stored one, quotes included, instead of
    // being inserted into it.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, QStringLiteral("/usr/bin/env"));
    EXPECT_EQ(savedPath(0, 0), "/usr/bin/env");
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(savedPath(0, 0), "/usr/bin/en"); // every change is saved
    // Tab must neither move the focus on nor put a tab character into the path.
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(savedPath(0, 0), "/usr/bin/en");

    // Leaving the field ends the following and shows the display form.
    form->mTitleEdit->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return !field->hasFocus(); }));
    // Nothing was chosen in a dialog this time, so the display and the tooltip must come from the
    // typed path.
    EXPECT_EQ(field->toPlainText(), expectedDisplay(QStringLiteral("/usr/bin/en"), field));
    EXPECT_EQ(field->toolTip(), QStringLiteral("/usr/bin/en"));
    field->setPlainText(QStringLiteral("/not/followed"));
    EXPECT_EQ(savedPath(0, 0), "/usr/bin/en");
}

// Typing "bc" after the address ending in "/a" saves ".../abc". Return and "?q" then save
// ".../abc?q" in one line, as the line feed is left out of the stored address.
TEST_F(OpenFormTest, TheWebsiteKindStoresEveryTypedChangeWithoutLineFeeds)
{
    Form3* form = openForm3(1, 0);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isOpenKind());
    EXPECT_EQ(form->ui().common.lb_text1->text(), QStringLiteral("URL:"));
    EXPECT_TRUE(form->ui().tb_browser->isHidden());
    EXPECT_FALSE(form->ui().checkBoxAccessInBackground->isHidden());
    PathFieldEdit* field = form->ui().le_path;
    EXPECT_EQ(field->toPlainText(), QStringLiteral("https://example.org/a"));
    // Unlike the open kind, the address field carries no tooltip.
    EXPECT_EQ(field->toolTip(), QString());

    QSignalSpy emits(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    ASSERT_TRUE(clickInto(field));
    // The click landed near the start of the text, so the cursor goes to the end before typing.
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, QStringLiteral("bc"));
    EXPECT_EQ(savedPath(1, 0), "https://example.org/abc");
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, QStringLiteral("?q"));
    EXPECT_EQ(savedPath(1, 0), "https://example.org/abc?q");
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_EQ(savedPath(1, 0), "https://example.org/abc?q");
    EXPECT_EQ(emits.count(), 0); // typing redraws nothing
}

TEST_F(OpenFormTest, AccessInBackgroundIsOpenInBrowserFalseBothWaysAndOnLoading)
{
    // Column 1 was saved with openInBrowser true and must load unticked; column 2 was saved with
    // false and must load ticked.
    const struct
    {
        int column;
        bool ticked;
    } loaded[] = {{1, false}, {2, true}};
    for (const auto& c : loaded) {
        SCOPED_TRACE(c.column);
        markManifest(store->folderOf("A"));
        Form3* form = openForm3(c.column, 0);
        ASSERT_NE(form, nullptr);
        QCheckBox* box = form->ui().checkBoxAccessInBackground;
        EXPECT_EQ(box->isChecked(), c.ticked);
        EXPECT_TRUE(manifestMarked(store->folderOf("A"))); // opening saves nothing

        // Clicks near the left edge, where the box itself is drawn. The middle of a check box
        // wider than its label could miss it.
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
        EXPECT_EQ(box->isChecked(), !c.ticked);
        // The setting is the opposite of the tick. For column 1 the first click ticks the box and
        // saves false, which equals its starting tick; the second click brings back true.
        EXPECT_EQ(savedKey(c.column, 0)["Settings"]["openInBrowser"], c.ticked); // ticked now: false
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
        EXPECT_EQ(savedKey(c.column, 0)["Settings"]["openInBrowser"], !c.ticked);
    }
}

// Left open for the address field: a drag that leaves or drops does not
// end the following of typed text, and a dropped web link is the address.
TEST_F(OpenFormTest, TheAddressFieldTakesADroppedLinkAndFollowsTypingAfterADrag)
{
    Form3* form = openForm3(1, 0);
    ASSERT_NE(form, nullptr);
    PathFieldEdit* field = form->ui().le_path;
    // The focus gained here has to last through both drags below, because the field is not clicked
    // again before the later typing.
    ASSERT_TRUE(clickInto(field));

    // A drag that enters and leaves.
    QMimeData mime;
    mime.setText(QStringLiteral("dragged"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field->viewport(), &enter);
    EXPECT_TRUE(field->textCursor().hasSelection()); // the whole text, to be replaced
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(field->viewport(), &leave);
    // Leaving undoes the selection made on entering; otherwise the next typed character would
    // replace the whole address.
    EXPECT_FALSE(field->textCursor().hasSelection());
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, QStringLiteral("x"));
    EXPECT_EQ(savedPath(1, 0), "https://example.org/ax");

    // A dropped link.
    EXPECT_TRUE(dropOnField(field, {QUrl(QStringLiteral("https://example.net/page?a=1")),
                                    QUrl(QStringLiteral("https://example.net/second"))}));
    // Of two dropped links the first becomes the address, without quotes and with its query kept.
    EXPECT_EQ(savedPath(1, 0), "https://example.net/page?a=1");
    EXPECT_EQ(field->toPlainText(), QStringLiteral("https://example.net/page?a=1"));
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, QStringLiteral("2"));
    // The "2" typed after the drop is saved as well, turning "a=1" into "a=12", so the drop did
    // not end the editing.
    EXPECT_EQ(savedPath(1, 0), "https://example.net/page?a=12");
}

// The action is created on its own and never placed on page "A", so the form finds no model for
// it. It is expected to keep its neutral label and empty fields, and its controls must do nothing.
TEST_F(OpenFormTest, AFormWhoseActionNoModelHoldsStaysBare)
{
    // Declared before the form, so the form that was given its pointer is destroyed first.
    std::unique_ptr<KTXAction> action(KTXActionCreator::CreateActionWithDefaultSettings(kWebsite, ""));
    ASSERT_NE(action, nullptr);
    markManifest(store->folderOf("A"));
    Form3 form(page(), KTXKeyPosition{4, 2}, action.get());
    EXPECT_EQ(form.ui().common.lb_text1->text(), QStringLiteral("Content:"));
    EXPECT_EQ(form.ui().le_path->toPlainText(), QString());
    EXPECT_EQ(form.ui().common.lb_actionTypeText->text(), QString());
    form.ui().checkBoxAccessInBackground->setChecked(true);
    // On a bound form this tick would turn openInBrowser to false. The value staying true shows
    // that the box is not connected to the action here.
    EXPECT_TRUE(static_cast<KA_Execute*>(action.get())->GetOpenInBrowser());
    QTest::mouseClick(const_cast<QToolButton*>(form.ui().tb_browser), Qt::LeftButton);
    EXPECT_EQ(form.findChild<QFileDialog*>(), nullptr);
    EXPECT_TRUE(manifestMarked(store->folderOf("A")));
}

TEST_F(OpenFormTest, ClosingTheFormClosesItsOpenDialog)
{
    Form3* form = openForm3(0, 0);
    ASSERT_NE(form, nullptr);
    // A QPointer turns null when its object is destroyed, so the check at the end stays valid even
    // though the dialog is gone by then.
    QPointer<QFileDialog> dialog = openDialog(form);
    ASSERT_FALSE(dialog.isNull());
    open(1, 0); // another key's form replaces it
    // Objects given to deleteLater() go away only when their deferred event is handled. Sending
    // those events here makes the result visible at once, without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

// Saves a picture of each kind for viewing and compares nothing; it fails only if a form does not
// open or the choice does not finish. The blank in the folder name makes the stored path a quoted
// one.
TEST_F(OpenFormTest, GalleryOfBothKinds)
{
    const QString path = file(QStringLiteral("Program Files/editor"));
    Form3* form = openForm3(0, 0);
    ASSERT_NE(form, nullptr);
    choose(form, path);
    saveToGallery(form->grab().toImage(), QStringLiteral("form3_open.png"));
    // Opening the other key replaces the first form, so its picture has to be taken before this
    // and the old pointer must not be used again.
    form = openForm3(2, 0);
    ASSERT_NE(form, nullptr);
    saveToGallery(form->grab().toImage(), QStringLiteral("form3_website.png"));
}

} // namespace
