// The main window with the real managers on private folders, on the suite's
// private X server: its widgets, the start-up steps that open an attached
// simulated keypad, the title bar, window events, suspend and resume from a
// fake login manager on a private bus, and the end of the session.
#include "app/MainWindow.h"
#include "BuildPaths.h"
#include "MainWindowFixture.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/KTXTessalyPadApplication.h"
#include "bridges/ipc/IPC_TessalyPad_Thread.h"
#include "bridges/obs/IPC_Thread.h"
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "editor/ActionListModel.h"
#include "editor/KeyItemGridView.h"
#include "editor/ListViewDelegate.h"
#include "editor/PropertyInspectorBase.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/Version.h"
#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"
#include "gui/MainWindowInterface.h"
#include "preferences/Preference.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileManager.h"
#include "profiles/ProfileArchive.h"
#include "resources/TPResources.h"
#include "services/TipeeeStreamSync.h"
#include "simkeypad/FirmwareImage.h"
#include "simkeypad/SimFixture.h"
#include "support/ImageCompare.h"
#include "support/TestSupport.h"
#include "updates/UpdatesMgr.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using imagecompare::picturesMatch;
using imagecompare::pixmapPicture;

namespace {

// Before main: the settings and the data folder ("Cache.db", the profile
// store) are the suite's own.
struct PrivateFolders
{
    QTemporaryDir folder;
    PrivateFolders()
    {
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
    }
};
const PrivateFolders gPrivateFolders;

QByteArray resourceBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A mouse move with the left button held (or not), at a global position.
void moveTo(QWidget* target, const QPoint& global, Qt::MouseButtons buttons)
{
    QMouseEvent event(QEvent::MouseMove, target->mapFromGlobal(global), global, Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A hotkey form that is capturing a key combination.
// Empties the store the window loads and puts page "P" there for the
// keypad: one text key at (1,0), titled "Hello". The store's folder.
QString storeTextKeyPage(const std::string& deviceId)
{
    KTXPluginManager::GetInstance()->LoadPluginsInFolder(TP_SOURCE_DIR "/resources/Plugins");
    const QString store = QString::fromStdString(KTXApplicationInformation::GetProfilesFolder("V2"));
    QDir(store).removeRecursively();
    const std::string folder = store.toStdString() + "/P.tyProfile";
    QDir().mkpath(QString::fromStdString(folder + "/Profiles"));
    writeFile(folder + "/manifest.json",
              R"({"Actions":{"1,0":{"Name":"","Settings":{},"State":0,"States":[{"Title":"Hello"}],)"
              R"("UUID":"com.korvain.tessalypad.system.text"}},"DeviceUUID":")" +
                  deviceId + R"(","Name":"Page","Version":"1.0"})");
    return store;
}

// Shows page "P" on the keypad, and the keypad in the window; the model
// manager.
KTXMultiDevicesModelManager* showPage(const std::string& deviceId)
{
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    models->SetDisplayedDeviceUUID(deviceId);
    models->GetModelForDevice(deviceId, false)->SetDisplayedProfile("P", false);
    return models;
}

class HotkeyFormDouble : public PropertyInspectorBase
{
    Q_OBJECT

public:
    HotkeyFormDouble() : PropertyInspectorBase(nullptr, KTXKeyPosition{0, 0}, nullptr)
    {
        setProperty("actionUUID", QStringLiteral("com.korvain.tessalypad.system.hotkey"));
    }
    void emitFormUpdateContent(const KTXAction*) override {}
    bool isObservingKeystrokes() override { return observing; }

    bool observing = true;
    int closeEvents = 0;

public slots:
    void onGotCloseEvent() { ++closeEvents; }
};

} // namespace

TEST_F(MainWindowTest, WidgetSetHasItsNamesSizesAndSheets)
{
    build();
    EXPECT_EQ(mainWindowInstance(nullptr), window);
    EXPECT_EQ(window->objectName(), QStringLiteral("MainWindow"));
    EXPECT_EQ(window->minimumSize(), QSize(754, 642));
    EXPECT_EQ(window->maximumSize(), QSize(754, 642));

    struct Row
    {
        const char* name;
        const char* className;
        QSize minimum;
        QSize maximum;
        const char* sheet; // nullptr: not checked
    };
    const QSize any(-1, -1);
    const Row rows[] = {
        {"centralWidget", "QWidget", any, QSize(754, 16777215), ""},
        {"clb_TB_L", "ClickLabel", QSize(8, 31), QSize(8, 31),
         "ClickLabel {border: 1px solid rgb(0,0,0);border-top-left-radius: 6px;background-color: rgb(0,0,0);}"},
        {"clb_TB_R", "ClickLabel", QSize(8, 31), QSize(8, 31),
         "ClickLabel {border: 1px solid rgb(0,0,0);border-top-right-radius: 6px;background-color: rgb(0,0,0);}"},
        {"clb_TB_3", "ClickLabel", QSize(40, 31), QSize(40, 31), "background-color: rgb(0,0,0);"},
        {"clb_TB_4", "ClickLabel", QSize(40, 31), QSize(40, 31), "background-color: rgb(0,0,0);"},
        {"clb_TB_5", "ClickLabel", QSize(40, 31), QSize(40, 31), "background-color: rgb(0,0,0);"},
        {"clb_TB_1", "ClickLabel", QSize(60, 31), QSize(60, 31), "background-color: rgb(0,0,0);"},
        {"clb_TB_Icon", "ClickLabel", any, any, "background-color: rgb(0,0,0);"},
        {"line", "QFrame", QSize(0, 1), QSize(16777215, 1), "QFrame {background: rgb(0,0,0);}"},
        {"widget", "QWidget", QSize(516, 610), QSize(516, 610), "QWidget { background: rgb(25,24,28); }"},
        {"op_wig_gridView", "KeyItemGridView", QSize(516, 368), QSize(516, 368), nullptr},
        {"op_wig_detailView", "QWidget", QSize(516, 242), QSize(516, 242), nullptr},
        // Its sheet of the set-up is replaced by the widget style of kind 17.
        {"lb_text", "QLabel", any, any, nullptr},
        {"frame", "QFrame", QSize(238, 610), QSize(238, 610), "QFrame { background-color: rgb(28,28,34); }"},
        {"line_2", "QFrame", QSize(2, 0), QSize(2, 16777215), "QFrame { background-color: rgb(0,0,0); }"},
        {"listView", "QListView", QSize(235, 608), QSize(235, 608),
         "QListView { background: rgb(33,33,38);\nselection-background-color: rgb(33,33,38);\n"
         "selection-color: rgb(218,218,218);\ncolor: rgb(218,218,218); }"},
        {"menuBar", "QMenuBar", any, QSize(16777215, 1), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The key grid has a "line_2" of its own: the window's is the frame's.
        QWidget* widget = qstrcmp(row.name, "line_2") == 0
                              ? child<QFrame>("frame")->findChild<QWidget*>(QStringLiteral("line_2"))
                              : child<QWidget>(row.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), row.className);
        if (row.minimum != any) {
            EXPECT_EQ(widget->minimumSize(), row.minimum);
        }
        if (row.maximum != any) {
            EXPECT_EQ(widget->maximumSize(), row.maximum);
        }
        if (row.sheet) {
            EXPECT_EQ(widget->styleSheet(), QString::fromUtf8(row.sheet));
        }
    }
    EXPECT_TRUE(window->findChild<KeyItemGridView*>("op_wig_gridView")->styleSheet().startsWith("KeyItemGridView {"));
    EXPECT_EQ(child<ClickLabel>("clb_TB_Name")->text(), QStringLiteral("Tessaly Pad"));
    EXPECT_EQ(child<QLabel>("lb_text")->text(), QStringLiteral("Select a key to configure its action."));
    EXPECT_EQ(child<ClickLabel>("clb_TB_5")->toolTip(), QStringLiteral("Close"));
    EXPECT_EQ(child<ClickLabel>("clb_TB_3")->toolTip(), QStringLiteral("Minimize"));
    EXPECT_TRUE(child<ClickLabel>("clb_TB_4")->toolTip().isEmpty());
    EXPECT_EQ(child<QListView>("listView")->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(child<QListView>("listView")->dragDropMode(), QAbstractItemView::DragOnly);

    // The neighbouring services were made and started, and the window is
    // the registered main window.
    EXPECT_EQ(TipeeeStreamSync::CreationCount(), 1);
    EXPECT_GE(IPC_Thread::GetInstance()->StartCount(), 1);
    EXPECT_EQ(IPC_Thread::GetInstance()->PollInterval(), 25);
    EXPECT_EQ(IPC_TessalyPad_Thread::GetInstance()->PollInterval(), 25);
    ASSERT_NE(UpdatesMgr::instance(), nullptr);
    EXPECT_EQ(UpdatesMgr::instance()->parent(), window);
    EXPECT_EQ(GetMainWindowInterface(), static_cast<MainWindowInterface*>(window));

    // The catalogue list: thirteen categories sorted by name with their 61
    // actions, painted by the list's delegate.
    QAbstractItemModel* catalogue = child<QListView>("listView")->model();
    ASSERT_NE(catalogue, nullptr);
    EXPECT_EQ(catalogue->rowCount(), 13 + 61);
    QStringList categories;
    for (int row = 0; row < catalogue->rowCount(); ++row)
        if (catalogue->index(row, 0).data(ActionListModel::IsCategoryRole).toBool())
            categories << catalogue->index(row, 0).data(ActionListModel::NameRole).toString();
    EXPECT_EQ(categories,
              QStringList({"Mixer", "OBS Studio", "Rekordo Vue", "Soundboard", "Streamlabs", "Streamlabs OBS", "System",
                           "Tessaly Pad", "TipeeeStream", "Twitch", "Twitter", "XSplit", "YouTube"}));
    EXPECT_NE(dynamic_cast<ListViewDelegate*>(child<QListView>("listView")->itemDelegate()), nullptr);
    EXPECT_EQ(window->categoryNameForAction("com.korvain.tessalypad.system.keybrightness"),
              QStringLiteral("Tessaly Pad"));
    EXPECT_EQ(window->categoryNameForAction("com.korvain.tessalypad.multiactions.routine"), QString());

    delete window;
    window = nullptr;
    EXPECT_EQ(GetMainWindowInterface(), nullptr);
}

namespace {

// Asks mainWindowInstance whenever the window under construction gets a
// child, i.e. from inside its constructor.
class ConstructionProbe : public QObject
{
public:
    QObject* constructing = nullptr;
    MainWindow* answered = nullptr;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && !answered &&
            qstrcmp(watched->metaObject()->className(), "MainWindow") == 0) {
            constructing = watched;
            answered = mainWindowInstance(nullptr);
        }
        return false;
    }
};

} // namespace

TEST_F(MainWindowTest, InstanceAnswersDuringTheConstructor)
{
    ConstructionProbe probe;
    qApp->installEventFilter(&probe);
    build();
    qApp->removeEventFilter(&probe);
    ASSERT_NE(probe.constructing, nullptr);
    EXPECT_EQ(probe.answered, window);
    EXPECT_EQ(probe.constructing, static_cast<QObject*>(window));
}

TEST_F(MainWindowTest, EveryConnectionIsMadeByItsText)
{
    LogCapture log;
    build();
    EXPECT_FALSE(log.contains("SafeConnection failed"));
    EXPECT_TRUE(log.contains(std::string("Start Tessaly Pad App -> Version: ") + kTessalyPadVersion));
    EXPECT_TRUE(log.contains("All object init done!"));
    EXPECT_TRUE(log.contains("Running in high dpi mode: "));
    // The update manager's report arrives by its qualified type, queued too.
    EXPECT_GT(QMetaType::type("UpdatesMgr::KTXSoftwareCheckType"), 0);
}

TEST_F(MainWindowTest, LogsBothBuiltInFirmwareVersions)
{
    LogCapture log;
    build();
    const std::string version15 =
        simkeypad::firmwareImageVersion(resourceBytes(":/63TQB5507.bin"), simkeypad::Model::Keys15);
    const std::string version6 =
        simkeypad::firmwareImageVersion(resourceBytes(":/63TQM5507.bin"), simkeypad::Model::Keys6);
    ASSERT_FALSE(version15.empty());
    ASSERT_FALSE(version6.empty());
    EXPECT_EQ(window->BuiltinFirmwareVersion15().toStdString(), version15);
    EXPECT_EQ(window->BuiltinFirmwareVersion6().toStdString(), version6);
    EXPECT_TRUE(log.contains("Built-in TY FW Vers: " + version15));
    EXPECT_TRUE(log.contains("Built-in TY-Brevik FW Vers: " + version6));
}

TEST(FirmwareVersionFromBin, TakesTheTextAfterTheLastMarker)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* what;
        QByteArray content; // empty: no file
        const char* marker;
        int skip;
        const char* expected;
    };
    const QByteArray longText(40, 'v');
    const Case cases[] = {
        {"one marker with skip", QByteArray("xxFirmware abc1.2.3\0yy", 22), "Firmware ", 3, "1.2.3"},
        {"last marker wins", QByteArray("__APVER_old\0__APVER_new\0", 24), "__APVER_", 0, "new"},
        {"31 characters at most", QByteArray("__APVER_") + longText + QByteArray(1, '\0'), "__APVER_", 0,
         "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"},
        {"no marker", QByteArray("nothing here"), "__APVER_", 0, ""},
        {"text runs to the end", QByteArray("__APVER_tail"), "__APVER_", 0, "tail"},
        {"missing file", QByteArray(), "Firmware ", 3, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QString::number(n++));
        if (!c.content.isEmpty()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        LogCapture log;
        EXPECT_EQ(Preference::getFwVersionFromBin(path, QString::fromLatin1(c.marker), c.skip),
                  QString::fromLatin1(c.expected));
        if (c.content.isEmpty())
            EXPECT_TRUE(log.contains("Error: Could not open firmware binary file."));
        else
            EXPECT_TRUE(log.contains(std::string("Firmwareversion in bin: ") + c.expected));
    }
}

TEST_F(MainWindowTest, DetailViewTexts)
{
    build();
    auto* label = child<QLabel>("lb_text");
    window->updateDetailViewExplanationText(3);
    EXPECT_EQ(label->text(), QStringLiteral("Drag an action from the right\nand drop it on an empty key above."));
    window->updateDetailViewExplanationText(-1);
    EXPECT_EQ(label->text(), QStringLiteral("Select a key to configure its action."));

    window->show();
    window->PrepareDetailViewForm(nullptr);
    window->deleteDetailViewForm(nullptr);
    EXPECT_TRUE(label->isVisible());
    auto* form = new QWidget();
    window->PrepareDetailViewForm(form);
    EXPECT_FALSE(label->isVisible());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->parentWidget(), child<QWidget>("op_wig_detailView"));
    QPointer<QWidget> guard(form);
    window->deleteDetailViewForm(form);
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(label->isVisible());
}

TEST_F(MainWindowTest, OpensAKeypadPluggedBeforeTheWindowExists)
{
    plug("PLUGGED-EARLY");
    // Nothing opens it before the window resumes the listeners.
    EXPECT_EQ(sim().openHandles(), 0);
    build();
    EXPECT_TRUE(sim().waitUntil([&] { return sim().openHandles() == 1; }, std::chrono::seconds(10)));
    // And one plugged later, too.
    plug("PLUGGED-LATER");
    EXPECT_TRUE(sim().waitUntil([&] { return sim().openHandles() == 2; }, std::chrono::seconds(10)));
}

// The window's key grid shows the page a simulated keypad's grid model shows:
// every key with an action as its thumbnail, the others empty.
TEST_F(MainWindowTest, KeyGridShowsThePageOfTheKeypad)
{
    const std::string deviceId = "@(1)[4617/1/GRID-PAGE]";
    const QString store = storeTextKeyPage(deviceId);
    plug("GRID-PAGE");
    build();
    ASSERT_TRUE(sim().waitUntil([&] { return devices->IsDeviceReady(deviceId); }, std::chrono::seconds(10)));
    KTXMultiDevicesModelManager* models = showPage(deviceId);
    window->show();

    const QList<QLabel*>& cells = window->KeyGridView()->keyCells();
    EXPECT_FALSE(cells.at(1)->pixmap(Qt::ReturnByValue).isNull());
    for (int index : {0, 2, 14})
        EXPECT_TRUE(cells.at(index)->pixmap(Qt::ReturnByValue).isNull()) << index;
    // For review, beside the key grid's pictures.
    const QString gallery = QCoreApplication::applicationDirPath() + QStringLiteral("/editor_grid_gallery");
    QDir().mkpath(gallery);
    window->grab().save(gallery + QStringLiteral("/main_window_with_keypad_page.png"));

    models->GetModelForDevice(deviceId, false)->SetDisplayedProfile("", true);
    KTXProfileManager::GetInstance()->UnloadProfiles();
    QDir(store).removeRecursively();
}

// In the window as the program builds it: a key selected with its form,
// the Preferences button, the dialog closed again: no key stays highlighted
// without its form, the hint asks for a key, and a click on the key opens
// its form again.
TEST_F(MainWindowTest, AfterThePreferencesNoKeyIsHighlightedWithoutItsForm)
{
    // The application's window actions outlive the test: closing a titled
    // dialog while no window is active (always so offscreen) turns them off.
    auto* application = qobject_cast<KTXTessalyPadApplication*>(qApp);
    ASSERT_NE(application, nullptr);
    const bool windowActionsEnabled = application->CloseWindowAction()->isEnabled();
    const auto restoreWindowActions = qScopeGuard([&] {
        application->CloseWindowAction()->setEnabled(windowActionsEnabled);
        application->MinimizeWindowAction()->setEnabled(windowActionsEnabled);
    });
    const std::string deviceId = "@(1)[4617/1/GRID-PREFS]";
    const QString store = storeTextKeyPage(deviceId);
    plug("GRID-PREFS");
    build();
    ASSERT_TRUE(sim().waitUntil([&] { return devices->IsDeviceReady(deviceId); }, std::chrono::seconds(10)));
    KTXMultiDevicesModelManager* models = showPage(deviceId);
    Preference* dialog = Preference::CreateInstance(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    KeyItemGridView* grid = window->KeyGridView();
    auto* hint = child<QLabel>("lb_text");
    const QPoint key1(42 + 38 + 89, 76 + 38);
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, key1);
    ASSERT_EQ(grid->selectedIndex(), 1);
    ASSERT_NE(grid->detailViewForm(), nullptr);
    EXPECT_TRUE(grid->detailViewForm()->isVisible());

    QTest::mouseClick(grid->ui().clb_preference_icon, Qt::LeftButton);
    ASSERT_TRUE(dialog->isVisible());
    dialog->close();
    EXPECT_EQ(grid->selectedIndex(), -1);
    EXPECT_EQ(grid->detailViewForm(), nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QStringLiteral("Select a key to configure its action."));
    // For review: the grid after the dialog closed.
    QDir().mkpath(QStringLiteral(TP_GALLERY_DIR));
    window->grab().save(QStringLiteral(TP_GALLERY_DIR "/grid_after_closing_preferences.png"));

    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, key1);
    EXPECT_EQ(grid->selectedIndex(), 1);
    ASSERT_NE(grid->detailViewForm(), nullptr);
    EXPECT_TRUE(grid->detailViewForm()->isVisible());
    EXPECT_FALSE(hint->isVisible());

    delete dialog;
    grid->DeleteDetailViewForm();
    models->GetModelForDevice(deviceId, false)->SetDisplayedProfile("", true);
    KTXProfileManager::GetInstance()->UnloadProfiles();
    QDir(store).removeRecursively();
}

// A profile file handed over by a second start, as the running instance
// takes it (the application's import): the window's profile chooser names
// and ticks the imported profile that the grid shows, as after a pick in
// the tray menu, and so does the tray menu.
TEST_F(MainWindowTest, AProfileHandedOverIsNamedAndTickedInTheMenus)
{
    const std::string deviceId = "@(1)[4617/1/GRID-IMPORT]";
    const QString store = storeTextKeyPage(deviceId);
    QTemporaryDir outside;
    const QString archive = writeImportedProfileArchive(outside.path());
    ASSERT_FALSE(archive.isEmpty());

    build();
    KTXMultiDevicesModelManager* models = showPage(deviceId);
    Preference* dialog = Preference::CreateInstance(window);
    window->UpdateProfileMenus();
    KTXComboBox* chooser = window->KeyGridView()->ui().profileComboBox;
    ASSERT_EQ(chooser->currentText().toStdString(), "Page");
    auto tickedEntries = [](QMenu* menu) {
        QStringList ticked;
        for (QAction* action : menu->actions())
            if (action->isChecked())
                ticked << action->text();
        return ticked.join(QLatin1Char('|')).toStdString();
    };

    auto* application = qobject_cast<KTXTessalyPadApplication*>(qApp);
    ASSERT_NE(application, nullptr);
    application->ImportProfileFile(archive);
    KTXActionsGridViewModel* model = models->GetModelForDevice(deviceId, false);
    const KTXProfile* shown = KTXProfileManager::GetInstance()->FindProfile(model->GetDisplayedRootProfileUUID());
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->Name, "Imported");
    EXPECT_EQ(chooser->currentText().toStdString(), "Imported");
    emit chooser->pressed(); // brings the chooser's menu up to date, as a press does
    EXPECT_EQ(tickedEntries(chooser->popupMenu()), "Imported");
    window->onTrayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(tickedEntries(window->TrayMenu()), "Imported");

    delete dialog;
    model->SetDisplayedProfile("", true);
    KTXProfileManager::GetInstance()->UnloadProfiles();
    QDir(store).removeRecursively();
}

TEST_F(MainWindowTest, DraggingTheTitleBarMovesTheWindow)
{
    build();
    window->show();
    window->move(100, 100);
    ASSERT_TRUE(waitUntil([&] { return window->pos() == QPoint(100, 100); }));
    const QPoint start = window->pos() + QPoint(200, 10); // in the title strip

    // Without the left button nothing happens.
    moveTo(window, start, Qt::NoButton);
    moveTo(window, start + QPoint(30, 30), Qt::NoButton);
    EXPECT_FALSE(window->IsDragging());
    EXPECT_EQ(window->pos(), QPoint(100, 100));

    // A move outside the strip does not begin a drag.
    moveTo(window, window->pos() + QPoint(200, 300), Qt::LeftButton);
    EXPECT_FALSE(window->IsDragging());

    // In the strip with the button held: the window follows, also out of
    // the strip.
    moveTo(window, start, Qt::LeftButton);
    EXPECT_TRUE(window->IsDragging());
    moveTo(window, start + QPoint(15, 5), Qt::LeftButton);
    moveTo(window, start + QPoint(40, 120), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return window->pos() == QPoint(140, 220); }));

    // Over a title-bar button the drag pauses.
    auto* maximise = child<ClickLabel>("clb_TB_4");
    QEvent enter(QEvent::Enter);
    window->TitleBarButtonMouseEvent(maximise, &enter);
    moveTo(window, start + QPoint(90, 150), Qt::LeftButton);
    EXPECT_EQ(window->pos(), QPoint(140, 220));
    QEvent leave(QEvent::Leave);
    window->TitleBarButtonMouseEvent(maximise, &leave);

    // After the release, moving does not move it.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(), QPointF(), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window, &release);
    EXPECT_FALSE(window->IsDragging());
    const QPoint before = window->pos();
    moveTo(window, start + QPoint(300, 300), Qt::NoButton);
    EXPECT_EQ(window->pos(), before);
}

TEST_F(MainWindowTest, HoverAndPressPictures)
{
    build();
    auto* close = child<ClickLabel>("clb_TB_5");
    auto* maximise = child<ClickLabel>("clb_TB_4");
    const QString closePath = close->property("imgStr").toString();
    ASSERT_TRUE(closePath.startsWith(":/images/tb_quit_win"));
    const QImage normal = close->pixmap(Qt::ReturnByValue).toImage();
    // The buttons show their files through a QPixmap: the hover and pressed
    // files are decoded the same way here.
    const QImage over = pixmapPicture(QString(closePath).replace("tb_quit_win", "tb_quit_win_over"));
    const QImage down = pixmapPicture(QString(closePath).replace("tb_quit_win", "tb_quit_win_down"));
    ASSERT_FALSE(over.isNull());
    ASSERT_FALSE(down.isNull());
    ASSERT_FALSE(picturesMatch(over, normal));

    QEvent enter(QEvent::Enter);
    window->TitleBarButtonMouseEvent(close, &enter);
    EXPECT_TRUE(picturesMatch(close->pixmap(Qt::ReturnByValue).toImage(), over));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    window->TitleBarButtonMousePressEvent(close, &press);
    EXPECT_TRUE(picturesMatch(close->pixmap(Qt::ReturnByValue).toImage(), down));
    QEvent leave(QEvent::Leave);
    window->TitleBarButtonMouseEvent(close, &leave);
    EXPECT_TRUE(picturesMatch(close->pixmap(Qt::ReturnByValue).toImage(), normal));

    // The maximise button has no hover picture: it never changes.
    const QImage maximiseNormal = maximise->pixmap(Qt::ReturnByValue).toImage();
    window->TitleBarButtonMouseEvent(maximise, &enter);
    EXPECT_TRUE(picturesMatch(maximise->pixmap(Qt::ReturnByValue).toImage(), maximiseNormal));
    window->TitleBarButtonMouseEvent(maximise, &leave);

    // A label without "imgStr" is left alone.
    auto* name = child<ClickLabel>("clb_TB_Name");
    window->TitleBarButtonMouseEvent(name, &enter);
    window->TitleBarButtonMouseEvent(name, &leave);
    EXPECT_EQ(name->text(), QStringLiteral("Tessaly Pad"));

    // Clicking the close button hides the window.
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    emit close->mouseClicked(close, &press);
    EXPECT_TRUE(window->isHidden());
}

namespace {

// Sends WM_DELETE_WINDOW to the window as a window manager does.
void sendDeleteWindow(quint64 window)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked: the reply comes only once the server has handled the request.
    // A flush alone is not enough, since the server drops the requests still
    // unread of a client that hung up (its poll reports the hang-up first):
    // the close would be lost whenever the test disconnects before the server
    // has woken up, that is on an idle machine.
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_send_event_checked(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                                             reinterpret_cast<const char*>(&event)));
    EXPECT_EQ(error ? int(error->error_code) : 0, 0);
    free(error);
    xcb_disconnect(connection);
}

} // namespace

TEST_F(MainWindowTest, WindowSystemCloseHidesOrReachesTheCapturingForm)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the private X server";
    build();
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible() && window->NativeWindowHandle() != 0; }));
    KeyItemGridView* grid = window->KeyGridView();
    auto* form = new HotkeyFormDouble;
    QPointer<HotkeyFormDouble> watched(form);
    grid->setDetailViewForm(form);
    window->PrepareDetailViewForm(form);
    grid->cancelPreviousAndThenSelectKeyButton(3);

    // While a hotkey is captured the form gets the close and the window stays.
    sendDeleteWindow(window->NativeWindowHandle());
    ASSERT_TRUE(waitUntil([&] { return form->closeEvents == 1; }));
    EXPECT_TRUE(window->isVisible());

    // Otherwise the close hides the window, which closes the form and
    // unselects the key.
    form->observing = false;
    sendDeleteWindow(window->NativeWindowHandle());
    ASSERT_TRUE(waitUntil([&] { return window->isHidden(); }));
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(grid->detailViewForm(), nullptr);
    EXPECT_EQ(grid->selectedIndex(), -1);
    EXPECT_FALSE(window->IsQuitting());
}

TEST_F(MainWindowTest, EndOfSessionClosesTheWindowWithoutQuitting)
{
    build();
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    bool quit = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, [&] { quit = true; });
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "onEndOfSession"));
    EXPECT_TRUE(window->IsQuitting());
    EXPECT_TRUE(window->isHidden());
    QCoreApplication::processEvents();
    EXPECT_FALSE(quit);
}

TEST_F(MainWindowTest, BringWindowToFrontShowsTheHiddenWindow)
{
    build();
    ASSERT_TRUE(window->isHidden());
    window->bringWindowToFront();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

// A login manager on a private bus that hands out sleep inhibitors (the
// read end of a pipe whose write end it keeps, so the test sees when the
// program lets its copy go) and announces PrepareForSleep.
class FakeSleepManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeSleepManager() override
    {
        for (int fd : writeEnds)
            ::close(fd);
    }

    std::vector<int> writeEnds;
    QStringList whats;

    // Whether the program still holds the inhibitor handed out as number n
    // (its pipe's reader is open).
    bool held(size_t n) const
    {
        if (n >= writeEnds.size())
            return false;
        // Writing to a pipe without readers fails (EPIPE; SIGPIPE is
        // ignored for the test process below).
        return ::write(writeEnds[n], "x", 1) == 1;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString&, const QString&, const QString& mode)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return QDBusUnixFileDescriptor();
        whats << what + QLatin1Char(':') + mode;
        writeEnds.push_back(fds[1]);
        QDBusUnixFileDescriptor answer(fds[0]);
        ::close(fds[0]);
        return answer;
    }
};

class MainWindowSleepTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        signal(SIGPIPE, SIG_IGN);
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        mDaemon.start(daemon, {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + mDir.path()});
        ASSERT_TRUE(mDaemon.waitForStarted());
        QByteArray address;
        ASSERT_TRUE(waitUntil([&] {
            mDaemon.waitForReadyRead(50);
            address += mDaemon.readAllStandardOutput();
            return address.contains('\n');
        }));
        mAddress = QString::fromUtf8(address.trimmed());
        mService = QDBusConnection::connectToBus(mAddress, QStringLiteral("tp-fake-sleep-manager"));
        ASSERT_TRUE(mService.isConnected());
        ASSERT_TRUE(mService.registerObject("/org/freedesktop/login1", &mManager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(mService.registerService("org.freedesktop.login1"));
    }

    void TearDown() override
    {
        MainWindowTest::TearDown();
        QDBusConnection::disconnectFromBus(QStringLiteral("tp-fake-sleep-manager"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tp-sleep-client"));
        if (mDaemon.state() != QProcess::NotRunning) {
            mDaemon.terminate();
            if (!mDaemon.waitForFinished(3000))
                mDaemon.kill();
            mDaemon.waitForFinished();
        }
    }

    QDBusConnection client() { return QDBusConnection::connectToBus(mAddress, QStringLiteral("tp-sleep-client")); }

    void prepareForSleep(bool start)
    {
        QDBusMessage message =
            QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
        message << start;
        ASSERT_TRUE(mService.send(message));
    }

    QTemporaryDir mDir;
    QProcess mDaemon;
    QString mAddress;
    QDBusConnection mService{QString()};
    FakeSleepManager mManager;
};

TEST_F(MainWindowSleepTest, SuspendParksTheKeypadAndResumeOpensItAgain)
{
    plug("SLEEPER");
    build();
    ASSERT_TRUE(sim().waitUntil([&] { return sim().openHandles() == 1; }, std::chrono::seconds(10)));
    window->WatchSleep(client());
    ASSERT_TRUE(waitUntil([&] { return mManager.held(0); }));
    EXPECT_THAT(mManager.whats, ::testing::ElementsAre(QStringLiteral("sleep:delay")));

    int suspends = 0;
    int resumes = 0;
    QObject::connect(window, &MainWindow::OS_suspend, window, [&] { ++suspends; });
    QObject::connect(window, &MainWindow::OS_resumes, window, [&] { ++resumes; });

    // The inhibitor goes only after the keypad was parked.
    bool parkedWhileHeld = false;
    QObject::connect(
        window, &MainWindow::OS_suspend, window, [&] { parkedWhileHeld = mManager.held(0); }, Qt::DirectConnection);
    prepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return suspends == 1; }));
    EXPECT_TRUE(parkedWhileHeld);
    EXPECT_TRUE(waitUntil([&] { return !mManager.held(0); }));
    EXPECT_TRUE(sim().waitUntil([&] { return sim().openHandles() == 0; }, std::chrono::seconds(10)));

    prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return resumes == 1; }));
    EXPECT_TRUE(sim().waitUntil([&] { return sim().openHandles() == 1; }, std::chrono::seconds(10)));
    // A new inhibitor for the next sleep.
    EXPECT_TRUE(waitUntil([&] { return mManager.held(1); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(suspends, 1);
    EXPECT_EQ(resumes, 1);
}

TEST_F(MainWindowSleepTest, WithoutALoginManagerOrBusItStaysInert)
{
    build();
    LogCapture log;
    QDBusConnection::disconnectFromBus(QStringLiteral("tp-fake-sleep-manager"));
    mService = QDBusConnection(QString());
    window->WatchSleep(client());
    EXPECT_TRUE(waitUntil([&] { return log.contains("Suspend and resume are not followed"); }));
    window->WatchSleep(QDBusConnection::connectToBus("unix:path=" + mDir.filePath("none"), "tp-sleep-no-bus"));
    EXPECT_TRUE(log.contains("no D-Bus connection"));
    QDBusConnection::disconnectFromBus("tp-sleep-no-bus");
}

#include "MainWindowTest.moc"
