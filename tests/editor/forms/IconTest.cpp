// The key icon of the forms: selection, the image dialog, the icon menu with
// the web tool, file drops, the inactive picture of the second state, and
// the reset by the menu or the Delete key; each result is read from the
// saved page and its "CustomImages".
#include "FormsTestSupport.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionsGridViewModel.h"
#include "editor/DetailView.h"
#include "editor/forms/Form.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/FileExtensions.h"
#include "gui/HelpLink.h"
#include "support/ModalAnswer.h"
#include "support/TestSupport.h"
#include "support/UrlRecorder.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <functional>

using namespace formstest;

namespace {

const QColor kRed(220, 30, 30);

class IconTest : public FormsTest
{
protected:
    void SetUp() override
    {
        FormsTest::SetUp();
        ASSERT_TRUE(files.isValid());
        // (0,0) a one-state probe, (1,0) a two-state probe.
        showPage(std::string("{") + R"("0,0":)" + actionstest::key(actionstest::kProbe, "one") + R"(,"1,0":)" +
                 actionstest::key(actionstest::kProbeTwoStates, "two") + "}");
        Settings::SetCustomActionImagesLastPath("");
    }

    QString picture(const QString& name, const QColor& colour = kRed, const char* format = "PNG")
    {
        const QString path = files.filePath(name);
        writeImage(path, colour, 64, format);
        return path;
    }

    // Sends a drag entering the icon and then a drop of the URLs.
    static bool drop(PropertyInspectorBase* form, const QList<QUrl>& urls, bool* enterAccepted = nullptr,
                     const std::function<void()>& beforeDrop = {})
    {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form->mIconLabel, &enter);
        if (enterAccepted)
            *enterAccepted = enter.isAccepted();
        // A refused drag is never dropped (Qt delivers drops to the widget
        // that accepted the drag).
        if (!enter.isAccepted())
            return false;
        if (beforeDrop)
            beforeDrop();
        QDropEvent dropEvent(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form->mIconLabel, &dropEvent);
        return dropEvent.isAccepted();
    }

    // The colour in the middle of the key's saved custom image of the state.
    QColor savedColour(int column, int state) const
    {
        const QImage image(QString::fromStdString(customImage(column, 0, state)));
        return image.isNull() ? QColor() : QColor(image.pixel(image.width() / 2, image.height() / 2));
    }

    QTemporaryDir files;
};

TEST_F(IconTest, DoubleClickOpensTheImageDialogAndTheChosenFileBecomesTheIcon)
{
    // A home folder without a pictures folder.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const ScopedEnv homeEnv("HOME", home.path().toUtf8().constData());
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_FALSE(QFileInfo::exists(pictures));
    PropertyInspectorBase* form = open(0, 0);
    QSignalSpy emits(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    QTest::mouseDClick(form->mIconLabel, Qt::LeftButton);
    EXPECT_TRUE(form->mIconLabel->mSelected);
    auto* dialog = form->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(form->imageFileDialog(), dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select Image File"));
    EXPECT_EQ(dialog->nameFilters(),
              QStringList{QStringLiteral("Images (*.jpg *.png *.gif *.bmp *.xpm *.tiff *.icns *.ico)")});
    // With no folder remembered and no pictures folder it starts in the
    // home folder, with nothing typed into the name field; once there is a
    // pictures folder, there.
    EXPECT_EQ(form->lastImageFolder(), home.path());
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(home.path()).canonicalPath());
    auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(nameField, nullptr);
    EXPECT_EQ(nameField->text(), QString());
    ASSERT_TRUE(QDir().mkpath(pictures));
    EXPECT_EQ(form->lastImageFolder(), pictures);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontResolveSymlinks));

    const QString path = picture(QStringLiteral("red.png"));
    emit dialog->fileSelected(path);
    dialog->close();
    EXPECT_TRUE(waitUntil([&] { return form->imageFileDialog() == nullptr; }));
    EXPECT_EQ(savedColour(0, 0), kRed);
    EXPECT_EQ(emits.count(), 1);
    EXPECT_EQ(Settings::GetCustomActionImagesLastPath(), files.path().toStdString());
    // The next dialog starts in that folder; one that vanished gives the
    // pictures folder again.
    EXPECT_EQ(form->lastImageFolder(), files.path());
    Settings::SetCustomActionImagesLastPath(files.path().toStdString() + "/gone");
    EXPECT_EQ(form->lastImageFolder(), QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    // The keypad shows the picture.
    EXPECT_TRUE(waitFor([&] { return idle() && actionstest::near(pad->panelImage(0, 0).pixel(36, 20), kRed); }));
}

TEST_F(IconTest, EveryFormatTheDialogOffersLoads)
{
    // Without the image-format plug-ins Qt reads no ".tiff" or ".icns".
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    for (const QString& extension : keyImageFileExtensions()) {
        SCOPED_TRACE(extension.toStdString());
        EXPECT_TRUE(readable.contains(extension.mid(1).toLatin1()));
    }
    EXPECT_EQ(keyImageFileExtensions().size(), 8);
    EXPECT_FALSE(keyImageFileExtensions().contains(QStringLiteral(".webp")));
    EXPECT_EQ(twitterMediaFileExtensions(),
              (QStringList{QStringLiteral(".jpg"), QStringLiteral(".png"), QStringLiteral(".webp"),
                           QStringLiteral(".gif"), QStringLiteral(".mp4"), QStringLiteral(".mov")}));
    PropertyInspectorBase* form = open(0, 0);
    const QString tiff = picture(QStringLiteral("red.tiff"), kRed, "TIFF");
    form->applyImageFile(tiff);
    EXPECT_EQ(savedColour(0, 0), kRed);
}

TEST_F(IconTest, LinksVanishedFilesAndNonImagesChangeNothing)
{
    PropertyInspectorBase* form = open(0, 0);
    QSignalSpy emits(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    const std::string before = readFile(store->folderOf("A") + "/manifest.json");
    const QString link = files.filePath(QStringLiteral("site.url"));
    writeFile(link.toStdString(), "[InternetShortcut]\nURL=https://example.invalid/\n");
    form->applyImageFile(link);
    form->applyImageFile(files.filePath(QStringLiteral("gone.png")));
    form->applyImageFile(QString());
    EXPECT_EQ(Settings::GetCustomActionImagesLastPath(), ""); // no folder remembered
    EXPECT_EQ(emits.count(), 0);
    EXPECT_EQ(readFile(store->folderOf("A") + "/manifest.json"), before);

    // Drags of a text file, a web link and nothing are refused.
    const QString text = files.filePath(QStringLiteral("notes.png"));
    writeFile(text.toStdString(), "not a picture");
    bool entered = true;
    EXPECT_FALSE(drop(form, {QUrl::fromLocalFile(text)}, &entered));
    EXPECT_FALSE(entered);
    EXPECT_FALSE(drop(form, {QUrl(QStringLiteral("https://example.invalid/a.png"))}));
    EXPECT_FALSE(drop(form, {}));
    // A picture that no longer loads when it is dropped is logged.
    const QString changing = picture(QStringLiteral("changing.png"));
    LogCapture log;
    EXPECT_FALSE(drop(form, {QUrl::fromLocalFile(changing)}, &entered,
                      [&] { writeFile(changing.toStdString(), "no longer a picture"); }));
    EXPECT_TRUE(entered);
    EXPECT_TRUE(log.contains("detailview::onDropIntoIcon"));
    EXPECT_TRUE(log.contains("Invalid img file: " + changing.toStdString()));
    EXPECT_EQ(emits.count(), 0);
    EXPECT_EQ(customImage(0, 0, 0), "");
    EXPECT_EQ(readFile(store->folderOf("A") + "/manifest.json"), before);
}

TEST_F(IconTest, ADroppedPictureBecomesTheIconWithoutRememberingItsFolder)
{
    PropertyInspectorBase* form = open(0, 0);
    QSignalSpy emits(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    bool entered = false;
    EXPECT_TRUE(drop(form, {QUrl::fromLocalFile(picture(QStringLiteral("drop.png")))}, &entered));
    EXPECT_TRUE(entered);
    EXPECT_EQ(savedColour(0, 0), kRed);
    EXPECT_EQ(emits.count(), 1);
    EXPECT_EQ(Settings::GetCustomActionImagesLastPath(), "");
    EXPECT_TRUE(form->mIconLabel->styleSheet().isEmpty());
}

TEST_F(IconTest, StateZerosPictureGivesTheSecondStateAnInactiveCopyOnce)
{
    PropertyInspectorBase* form = open(1, 0);
    QSignalSpy emits(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    form->applyImageFile(picture(QStringLiteral("first.png")));
    ASSERT_EQ(savedColour(1, 0), kRed);
    const QColor inactive = savedColour(1, 1);
    ASSERT_TRUE(inactive.isValid());
    // Darker than the picture, but the same picture.
    EXPECT_LT(inactive.red(), kRed.red() - 60);
    EXPECT_GT(inactive.red(), inactive.green() + 20);
    EXPECT_EQ(emits.count(), 1);

    // A second picture on state 0 leaves state 1's alone.
    const QColor blue(20, 40, 230);
    EXPECT_TRUE(drop(form, {QUrl::fromLocalFile(picture(QStringLiteral("second.png"), blue))}));
    EXPECT_EQ(savedColour(1, 0), blue);
    EXPECT_EQ(savedColour(1, 1), inactive);

    // A picture on state 1 itself makes nothing else.
    detailview::selectState(form, 1);
    form->applyImageFile(picture(QStringLiteral("third.png"), Qt::green));
    EXPECT_EQ(savedColour(1, 1), QColor(Qt::green));
    EXPECT_EQ(savedColour(1, 0), blue);
}

TEST_F(IconTest, TheInactiveCopyLeavesAFileOfTheSameNameInTheTemporaryFolderAlone)
{
    // A file of another user or program in the shared temporary folder with
    // the name the copy would have had.
    const QString base = QStringLiteral("tp32-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString victim = QDir::temp().filePath(base + QStringLiteral(".png"));
    writeFile(victim.toStdString(), "someone else's file");
    const QStringList before = QDir::temp().entryList({base + QStringLiteral("*")}, QDir::Files);

    PropertyInspectorBase* form = open(1, 0);
    form->applyImageFile(picture(base + QStringLiteral(".jpg"), kRed, "JPG"));
    EXPECT_TRUE(savedColour(1, 1).isValid());
    EXPECT_EQ(readFile(victim.toStdString()), "someone else's file");
    // And nothing of ours is left behind.
    EXPECT_EQ(QDir::temp().entryList({base + QStringLiteral("*")}, QDir::Files), before);
    QFile::remove(victim);
}

TEST_F(IconTest, TheIconMenuOffersResetOnlyForACustomImageAndOpensTheWebTool)
{
    PropertyInspectorBase* form = open(0, 0);
    QMenu* menu = form->iconMenu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> entries = menu->actions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Set from File"));
    EXPECT_EQ(entries[1]->text(), QStringLiteral("Create New Icon"));
    EXPECT_EQ(entries[2]->text(), QStringLiteral("Reset to Default"));
    EXPECT_EQ(entries[2]->shortcut(), QKeySequence(Qt::Key_Delete));

    // A right click selects the icon and runs the menu: without a custom
    // image the reset entry is hidden; "Create New Icon" opens the web tool.
    UrlRecorder urls;
    bool resetVisible = true;
    {
        ModalAnswer answer([&](QWidget* popup) {
            resetVisible = entries[2]->isVisible();
            entries[1]->trigger();
            popup->close();
        });
        QTest::mousePress(form->mIconLabel, Qt::RightButton);
        EXPECT_TRUE(answer.answered());
    }
    QTest::mouseRelease(form->mIconLabel, Qt::RightButton);
    EXPECT_TRUE(form->mIconLabel->mSelected);
    EXPECT_FALSE(resetVisible);
    ASSERT_EQ(urls.urls().size(), 1);
    const QUrl tool = urls.urls().first();
    EXPECT_EQ(tool.scheme(), QStringLiteral("https"));
    EXPECT_EQ(tool.host(), QString::fromLatin1(kHelpLinkHost));
    EXPECT_EQ(tool.path(), QStringLiteral("/tools/iconsmith"));

    // With a custom image it shows, and resets the image.
    form->applyImageFile(picture(QStringLiteral("menu.png")));
    ASSERT_FALSE(customImage(0, 0, 0).empty());
    const std::string file = customImage(0, 0, 0);
    {
        ModalAnswer answer([&](QWidget* popup) {
            resetVisible = entries[2]->isVisible();
            popup->close();
            entries[2]->trigger();
        });
        QTest::mousePress(form->mIconLabel, Qt::RightButton);
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_TRUE(resetVisible);
    EXPECT_EQ(customImage(0, 0, 0), "");
    EXPECT_FALSE(OrvFile_FileExists(file));
    EXPECT_TRUE(form->mIconLabel->mSelected);
}

TEST_F(IconTest, TheDeleteKeyResetsOnlyASelectedIcon)
{
    PropertyInspectorBase* form = open(0, 0);
    form->applyImageFile(picture(QStringLiteral("del.png")));
    ASSERT_FALSE(customImage(0, 0, 0).empty());
    QSignalSpy emits(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));

    // Not selected: the key grid gets the key (to delete the key).
    EXPECT_FALSE(form->resetIconToDefault());
    QTest::mouseClick(form->mIconLabel, Qt::LeftButton);
    EXPECT_TRUE(form->mIconLabel->mSelected);
    // A press elsewhere on the form deselects it.
    QTest::mouseClick(form, Qt::LeftButton, Qt::NoModifier, QPoint(400, 230));
    EXPECT_FALSE(form->mIconLabel->mSelected);
    EXPECT_FALSE(form->resetIconToDefault());
    EXPECT_FALSE(customImage(0, 0, 0).empty());

    QTest::mouseClick(form->mIconLabel, Qt::LeftButton);
    EXPECT_TRUE(form->resetIconToDefault());
    EXPECT_EQ(customImage(0, 0, 0), "");
    EXPECT_EQ(emits.count(), 1);
    EXPECT_TRUE(form->mIconLabel->mSelected);
    // The key stays, with its title.
    EXPECT_EQ(savedKey(0, 0)["States"][0]["Title"], "one");
}

} // namespace
