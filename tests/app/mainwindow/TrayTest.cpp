// The tray icon and its menu of profiles per device on the real profile and
// multi-device managers (profiles bound to device ids, no keypad), quitting
// after the question, and the timing of the update checks.
#include "MainWindowFixture.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/KTXTessalyPadApplication.h"
#include "app/MainWindowTesting.h"
#include "app/TrayProfileMenus.h"
#include "app/TrayProfileMenusTesting.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/Settings.h"
#include "gui/MainWindowInterface.h"
#include "profiles/KTXProfileManager.h"
#include "support/ImageCompare.h"
#include "support/ModalAnswer.h"
#include "support/TestSupport.h"
#include "updates/UpdatesMgr.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using imagecompare::picturesMatch;
using imagecompare::pixmapPicture;

namespace {

struct StoredProfile
{
    const char* uuid;
    const char* name;
    const char* device;
};

// Tells the main window, when there is one, that the profiles were read
// again, as the program's own loads of the store do.
void announceReload()
{
    if (MainWindowInterface* window = GetMainWindowInterface())
        window->UpdateProfileMenus();
}

// A profile store in a temporary folder, loaded into the profile manager
// while it exists (each load announced as the program's own are).
class ProfileStore
{
public:
    explicit ProfileStore(const std::vector<StoredProfile>& profiles)
    {
        for (const StoredProfile& profile : profiles) {
            const std::string folder = mFolder.path().toStdString() + "/" + profile.uuid + ".tyProfile";
            QDir().mkpath(QString::fromStdString(folder + "/Profiles"));
            writeFile(folder + "/manifest.json", std::string(R"({"Actions":{},"DeviceUUID":")") + profile.device +
                                                     R"(","Name":")" + profile.name + R"(","Version":"1.0"})");
        }
        KTXProfileManager::GetInstance()->UnloadProfiles();
        KTXProfileManager::GetInstance()->LoadProfilesInFolder(mFolder.path().toStdString());
        announceReload();
    }
    ~ProfileStore()
    {
        KTXProfileManager::GetInstance()->UnloadProfiles();
        announceReload();
    }

private:
    QTemporaryDir mFolder;
};

void show(const std::string& device, const std::string& uuid)
{
    KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(device, false)->SetDisplayedProfile(uuid, false);
}

// The menu as text: "-" a separator, "[x]" a disabled entry, "(*) x" and
// "( ) x" a checked and an unchecked checkable entry.
QStringList menuText(const QMenu* menu)
{
    QStringList lines;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator())
            lines << QStringLiteral("-");
        else if (action->isCheckable())
            lines << (action->isChecked() ? QStringLiteral("(*) ") : QStringLiteral("( ) ")) + action->text();
        else if (!action->isEnabled())
            lines << QLatin1Char('[') + action->text() + QLatin1Char(']');
        else
            lines << action->text();
    }
    return lines;
}

QAction* entryNamed(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->isCheckable() && action->text() == text)
            return action;
    return nullptr;
}

// The icon at the size of the picture file.
QImage pixelsOf(const QIcon& icon, const QString& path)
{
    return icon.pixmap(QImage(path).size()).toImage();
}

class TrayTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        g_settings->remove(QStringLiteral("msg_box_quit_dont_show_again"));
        g_settings->remove(QStringLiteral("sw_update_set_time_for_check"));
        g_settings->remove(QStringLiteral("background_check_for_update_disabled"));
    }
    void TearDown() override
    {
        MainWindow_SetQuitForTesting(nullptr);
        MainWindowTest::TearDown();
    }
};

} // namespace

TEST_F(TrayTest, IconViewMenuAndPictures)
{
    build();
    QSystemTrayIcon* icon = window->TrayIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->parent(), window);
    EXPECT_EQ(icon->contextMenu(), window->TrayMenu());
    EXPECT_EQ(window->TrayMenu()->parent(), window);
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Tessaly Pad"));
    EXPECT_TRUE(icon->isVisible());
    const QString black = QStringLiteral(":/images/ty_menubar_extra_icon_black.png");
    const QString white = QStringLiteral(":/images/ty_menubar_extra_icon_white.png");
    for (const QString& path :
         {black, white, QString(black).replace(".png", "@2x.png"), QString(white).replace(".png", "@2x.png")})
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
    // The icon holds its file in a QPixmap: the files are decoded the same
    // way here.
    const QImage blackPixels = pixmapPicture(black);
    const QImage whitePixels = pixmapPicture(white);
    ASSERT_FALSE(picturesMatch(blackPixels, whitePixels));
    EXPECT_TRUE(picturesMatch(pixelsOf(icon->icon(), black), blackPixels));
    // The first toggle sets the black picture, the next the white one.
    window->toggleTrayIcon();
    EXPECT_TRUE(picturesMatch(pixelsOf(icon->icon(), black), blackPixels));
    window->toggleTrayIcon();
    EXPECT_TRUE(picturesMatch(pixelsOf(icon->icon(), white), whitePixels));
    window->toggleTrayIcon();
    EXPECT_TRUE(picturesMatch(pixelsOf(icon->icon(), black), blackPixels));

    // The one-pixel menu bar holds "View" with the application's actions.
    auto* menuBar = child<QMenuBar>("menuBar");
    EXPECT_EQ(menuBar->styleSheet(), QStringLiteral("background: transparent;"));
    ASSERT_EQ(menuBar->actions().size(), 1);
    QMenu* view = menuBar->actions().front()->menu();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->title(), QStringLiteral("View"));
    auto* application = qobject_cast<KTXTessalyPadApplication*>(qApp);
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(view->actions(), QList<QAction*>({application->CloseWindowAction(), application->MinimizeWindowAction(),
                                                application->PreferencesAction()}));
    EXPECT_EQ(menuText(view), QStringList({"Close Window", "Minimize Window", "Preferences\u2026"}));
}

TEST_F(TrayTest, MenuListsTheProfilesOfEachDevice)
{
    build();
    Settings::SetDeviceName("@(1)[4617/1/TRAY-DESK]", "Desk");
    Settings::SetDeviceName("@(1)[4617/1/TRAY-BOOTH]", "Booth");
    Settings::SetProfilesSorting("@(1)[4617/1/TRAY-ORDER]", {"TRAY-GONE", "TRAY-NONAME", "TRAY-NAMED"});
    struct Case
    {
        const char* what;
        std::vector<StoredProfile> profiles;
        std::vector<std::pair<std::string, std::string>> shown; // device, profile
        QStringList expected;
    };
    const QString configure = QStringLiteral("Configure Tessaly Pad");
    const QString preferences = QStringLiteral("Preferences\u2026");
    const QString quit = QStringLiteral("Quit Tessaly Pad");
    const Case cases[] = {
        {"one device, one profile",
         {{"TRAY-SOLO", "Solo", "@(1)[4617/1/TRAY-ONE]"}},
         {{"@(1)[4617/1/TRAY-ONE]", "TRAY-SOLO"}},
         {configure, preferences, "-", quit}},
        {"one device, three profiles",
         {{"TRAY-C", "Gamma", "@(1)[4617/1/TRAY-THREE]"},
          {"TRAY-A", "Alpha", "@(1)[4617/1/TRAY-THREE]"},
          {"TRAY-B", "Beta", "@(1)[4617/1/TRAY-THREE]"}},
         {{"@(1)[4617/1/TRAY-THREE]", "TRAY-B"}},
         {configure, "-", "[Profiles]", "( ) Alpha", "(*) Beta", "( ) Gamma", "-", preferences, "-", quit}},
        {"two devices, headed by their names",
         {{"TRAY-D1", "Desk profile", "@(1)[4617/1/TRAY-DESK]"},
          {"TRAY-B1", "Booth profile", "@(1)[4617/1/TRAY-BOOTH]"}},
         {{"@(1)[4617/1/TRAY-DESK]", "TRAY-D1"}},
         {configure, "-", "[Booth]", "( ) Booth profile", "-", "-", "[Desk]", "(*) Desk profile", "-", preferences, "-",
          quit}},
        {"an unknown UUID in the order is left out, an empty name shows the UUID",
         {{"TRAY-NAMED", "Named", "@(1)[4617/1/TRAY-ORDER]"}, {"TRAY-NONAME", "", "@(1)[4617/1/TRAY-ORDER]"}},
         {},
         {configure, "-", "[Profiles]", "( ) TRAY-NONAME", "( ) Named", "-", preferences, "-", quit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProfileStore store(c.profiles);
        for (const auto& [device, uuid] : c.shown)
            show(device, uuid);
        window->onTrayIconActivated(QSystemTrayIcon::Trigger);
        EXPECT_EQ(menuText(window->TrayMenu()), c.expected);
        for (const auto& [device, uuid] : c.shown)
            show(device, "");
    }
}

// The menu is made anew only when what it lists changes: opening it again
// keeps its entries; a renamed profile makes it anew, the configure and quit
// entries and the application's actions surviving, and the entries of the
// earlier build freed, so that rebuilds leave the menu's size as it was.
TEST_F(TrayTest, OpeningAgainMakesTheMenuAnewOnlyWhenTheProfilesChange)
{
    build();
    auto store = std::make_unique<ProfileStore>(std::vector<StoredProfile>{{"FLAT-1", "First", "@(1)[4617/1/FLAT]"},
                                                                           {"FLAT-2", "Second", "@(1)[4617/1/FLAT]"}});
    window->onTrayIconActivated(QSystemTrayIcon::Trigger);
    QMenu* menu = window->TrayMenu();
    const QList<QAction*> first = menu->actions();
    const int menuChildren = menu->children().size();
    const int windowChildren = window->children().size();
    QPointer<QAction> header = first.at(2);
    QPointer<QAction> entry = entryNamed(menu, "First");
    ASSERT_FALSE(entry.isNull());
    for (int i = 0; i < 5; ++i) {
        window->onTrayIconActivated(QSystemTrayIcon::Context);
        emit menu->aboutToShow();
    }
    EXPECT_EQ(menu->actions(), first);
    EXPECT_FALSE(header.isNull());
    EXPECT_FALSE(entry.isNull());

    store.reset();
    store = std::make_unique<ProfileStore>(std::vector<StoredProfile>{{"FLAT-1", "Primo", "@(1)[4617/1/FLAT]"},
                                                                      {"FLAT-2", "Second", "@(1)[4617/1/FLAT]"}});
    window->onTrayIconActivated(QSystemTrayIcon::Context);
    EXPECT_EQ(menu->children().size(), menuChildren);
    EXPECT_EQ(window->children().size(), windowChildren);
    EXPECT_TRUE(header.isNull());
    EXPECT_TRUE(entry.isNull());
    const QList<QAction*> last = menu->actions();
    EXPECT_EQ(last.front(), first.front()); // configure
    EXPECT_EQ(last.back(), first.back());   // quit
    EXPECT_EQ(menuText(menu), QStringList({"Configure Tessaly Pad", "-", "[Profiles]", "( ) Primo", "( ) Second", "-",
                                           "Preferences\u2026", "-", "Quit Tessaly Pad"}));
}

// A long list of profiles goes into a submenu per device, whole by the time
// it opens, which scrolls instead of spreading over columns; the tray menu
// itself stays short, with the preferences and quit entries in reach.
TEST_F(TrayTest, ALongListGoesIntoAScrollingSubmenuPerDevice)
{
    build();
    Settings::SetDeviceName("@(1)[4617/1/LONG-DESK]", "Desk");
    Settings::SetDeviceName("@(1)[4617/1/LONG-BOOTH]", "Booth");
    constexpr int kDeskProfiles = 120;
    std::vector<std::string> uuids;
    std::vector<std::string> names;
    for (int n = 0; n < kDeskProfiles; ++n) {
        uuids.push_back("LONG-" + std::to_string(1000 + n));
        names.push_back("Desk " + std::to_string(1000 + n));
    }
    std::vector<StoredProfile> profiles = {{"LONG-B1", "Booth one", "@(1)[4617/1/LONG-BOOTH]"},
                                           {"LONG-B2", "Booth two", "@(1)[4617/1/LONG-BOOTH]"}};
    for (int n = 0; n < kDeskProfiles; ++n)
        profiles.push_back({uuids[n].c_str(), names[n].c_str(), "@(1)[4617/1/LONG-DESK]"});
    ProfileStore store(profiles);
    show("@(1)[4617/1/LONG-DESK]", "LONG-1007");

    window->onTrayIconActivated(QSystemTrayIcon::Trigger);
    QMenu* menu = window->TrayMenu();
    const QString preferences = QStringLiteral("Preferences\u2026");
    ASSERT_EQ(menuText(menu), QStringList({"Configure Tessaly Pad", "-", "Booth", "-", "-", "Desk", "-", preferences,
                                           "-", "Quit Tessaly Pad"}));
    QMenu* desk = menu->actions().at(5)->menu();
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(desk->actions().size(), kDeskProfiles);

    desk->popup(QPoint(0, 0));
    ASSERT_TRUE(waitUntil([&] { return desk->isVisible(); }));
    const QStringList entries = menuText(desk);
    ASSERT_EQ(entries.size(), kDeskProfiles);
    EXPECT_EQ(entries.front(), QStringLiteral("( ) Desk 1000"));
    EXPECT_EQ(entries.at(7), QStringLiteral("(*) Desk 1007"));
    EXPECT_EQ(entries.back(), QStringLiteral("( ) Desk 1119"));
    // One column, no taller than the screen.
    const QRect screen = desk->screen()->availableGeometry();
    EXPECT_LE(desk->height(), screen.height());
    const QList<QAction*> deskEntries = desk->actions();
    EXPECT_EQ(desk->actionGeometry(deskEntries.back()).x(), desk->actionGeometry(deskEntries.front()).x());
    desk->hide();
    // The tray menu fits the screen.
    EXPECT_LE(menu->sizeHint().height(), screen.height());

    // A pick in the submenu switches the page and moves the tick.
    entryNamed(desk, "Desk 1100")->trigger();
    EXPECT_EQ(KTXMultiDevicesModelManager::GetInstance()
                  ->GetModelForDevice("@(1)[4617/1/LONG-DESK]", false)
                  ->GetDisplayedProfileUUID(),
              "LONG-1100");
    EXPECT_EQ(menuText(desk).at(7), QStringLiteral("( ) Desk 1007"));
    EXPECT_EQ(menuText(desk).at(100), QStringLiteral("(*) Desk 1100"));
    show("@(1)[4617/1/LONG-DESK]", "");
}

namespace {

// The submenu of the tray menu under that title; null when there is none.
QMenu* submenuNamed(const QMenu* menu, const QString& title)
{
    for (const QAction* action : menu->actions())
        if (action->menu() && action->text() == title)
            return action->menu();
    return nullptr;
}

} // namespace

// A long submenu is made on the turns after a change, a few entries a turn,
// and put in place whole, so that the opening after it makes no entry; a
// profile renamed makes its keypad's submenu anew the same way while the
// other keypad's stays, and the submenu taken out is taken apart. An opening
// before the submenu is whole finishes it before the menu shows.
TEST_F(TrayTest, ALongSubmenuIsMadeOnTheTurnsAfterAChangeNotAtTheOpening)
{
    build();
    const std::string deskId = "@(1)[4617/1/TURNS-DESK]";
    const std::string boothId = "@(1)[4617/1/TURNS-BOOTH]";
    Settings::SetDeviceName(deskId, "Desk");
    Settings::SetDeviceName(boothId, "Booth");
    constexpr int kDeskProfiles = 100;
    constexpr int kBoothProfiles = 30;
    std::vector<std::string> uuids;
    std::vector<std::string> names;
    for (int n = 0; n < kDeskProfiles + kBoothProfiles; ++n) {
        uuids.push_back("TURNS-" + std::to_string(1000 + n));
        names.push_back((n < kDeskProfiles ? "Desk " : "Booth ") + std::to_string(1000 + n));
    }
    std::vector<StoredProfile> profiles;
    for (int n = 0; n < kDeskProfiles + kBoothProfiles; ++n)
        profiles.push_back({uuids[n].c_str(), names[n].c_str(), (n < kDeskProfiles ? deskId : boothId).c_str()});
    // A few entries a turn, whatever the machine.
    TrayProfileMenus_SetTurnBudgetForTesting(0);
    int turns = 0;
    TrayProfileMenus_SetTurnObserverForTesting([&](double) { ++turns; });
    QMenu* menu = window->TrayMenu();
    auto* sections = menu->findChild<TrayProfileMenus*>();
    ASSERT_NE(sections, nullptr);

    ProfileStore store(profiles);
    const auto made = [&](const char* title, int entries) {
        const QMenu* submenu = submenuNamed(menu, title);
        return !sections->IsBusy() && submenu && submenu->actions().size() == entries;
    };
    ASSERT_TRUE(waitUntil([&] { return made("Desk", kDeskProfiles) && made("Booth", kBoothProfiles); }));
    EXPECT_GE(turns, (kDeskProfiles + kBoothProfiles) / 8) << "a few entries a turn";
    QPointer<QMenu> desk = submenuNamed(menu, "Desk");
    QMenu* booth = submenuNamed(menu, "Booth");
    const QList<QAction*> deskEntries = desk->actions();
    const QList<QAction*> boothEntries = booth->actions();
    emit menu->aboutToShow();
    EXPECT_EQ(submenuNamed(menu, "Desk"), desk.data());
    EXPECT_EQ(desk->actions(), deskEntries) << "the opening made entries";

    KTXProfileManager::GetInstance()->FindProfile("TURNS-1050")->SetName("Aardvark");
    window->UpdateProfileMenus();
    EXPECT_EQ(submenuNamed(menu, "Desk"), desk.data()) << "nothing is made at the change itself";
    ASSERT_TRUE(waitUntil([&] { return !sections->IsBusy() && desk.isNull(); })) << "the old submenu is taken apart";
    QMenu* renamed = submenuNamed(menu, "Desk");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->actions().size(), kDeskProfiles);
    EXPECT_EQ(menuText(renamed).front(), QStringLiteral("( ) Aardvark"));
    EXPECT_EQ(submenuNamed(menu, "Booth"), booth);
    EXPECT_EQ(booth->actions(), boothEntries);
    // A pick in the new submenu switches the page and ticks it.
    entryNamed(renamed, "Aardvark")->trigger();
    EXPECT_EQ(KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(deskId, false)->GetDisplayedProfileUUID(),
              "TURNS-1050");
    EXPECT_EQ(menuText(renamed).front(), QStringLiteral("(*) Aardvark"));

    // Opened right after a change, before a turn ran.
    KTXProfileManager::GetInstance()->FindProfile("TURNS-1051")->SetName("Abacus");
    window->UpdateProfileMenus();
    emit menu->aboutToShow();
    QMenu* opened = submenuNamed(menu, "Desk");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->actions().size(), kDeskProfiles);
    EXPECT_EQ(menuText(opened).mid(0, 2), QStringList({"(*) Aardvark", "( ) Abacus"}));
    ASSERT_TRUE(waitUntil([&] { return !sections->IsBusy(); }));

    TrayProfileMenus_SetTurnObserverForTesting(nullptr);
    TrayProfileMenus_SetTurnBudgetForTesting(-1);
    show(deskId, "");
}

// An opening looks at the profiles again only after the program has read
// them again, and still shows what the program changed: a page switched
// without the menus being told, a profile renamed on disk and read again
// without refreshing the window, a keypad renamed.
TEST_F(TrayTest, AnOpeningShowsWhatTheProgramChanged)
{
    const std::string desk = "@(1)[4617/1/NEXT-DESK]";
    const std::string booth = "@(1)[4617/1/NEXT-BOOTH]";
    Settings::SetDeviceName(desk, "Desk");
    Settings::SetDeviceName(booth, "Booth");
    const std::string store = KTXApplicationInformation::GetProfilesFolder("V2");
    QDir(QString::fromStdString(store)).removeRecursively();
    auto writePage = [&](const std::string& uuid, const std::string& name, const std::string& device) {
        const std::string folder = store + "/" + uuid + ".tyProfile";
        QDir().mkpath(QString::fromStdString(folder + "/Profiles"));
        writeFile(folder + "/manifest.json",
                  R"({"Actions":{},"DeviceUUID":")" + device + R"(","Name":")" + name + R"(","Version":"1.0"})");
    };
    writePage("NEXT-D1", "Morning", desk);
    writePage("NEXT-D2", "Evening", desk);
    writePage("NEXT-B1", "Booth page", booth);
    build();
    window->FinishReadingStore();
    show(desk, "NEXT-D1");
    QMenu* menu = window->TrayMenu();
    auto opened = [&] {
        emit menu->aboutToShow();
        // The sections, between the configure entry and the preferences.
        return menuText(menu).mid(1, menuText(menu).size() - 4).join(QLatin1Char('|')).toStdString();
    };
    EXPECT_EQ(opened(), "-|[Booth]|(*) Booth page|-|-|[Desk]|( ) Evening|(*) Morning|-");

    KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(desk, false)->SetDisplayedProfile("NEXT-D2", false);
    EXPECT_EQ(opened(), "-|[Booth]|(*) Booth page|-|-|[Desk]|(*) Evening|( ) Morning|-");

    writePage("NEXT-D1", "Dawn", desk);
    window->ReloadProfiles(false, false);
    EXPECT_EQ(opened(), "-|[Booth]|(*) Booth page|-|-|[Desk]|( ) Dawn|(*) Evening|-");

    Settings::SetDeviceName(booth, "Stage");
    window->onDeviceNameDidChange(QString::fromStdString(booth));
    EXPECT_EQ(opened(), "-|[Desk]|( ) Dawn|(*) Evening|-|-|[Stage]|(*) Booth page|-");

    show(desk, "");
    KTXProfileManager::GetInstance()->UnloadProfiles();
    QDir(QString::fromStdString(store)).removeRecursively();
}

// On the private X server: the menu rebuilds itself as it opens (before the
// icon reports the activation), an activation while it is open leaves it
// alone, and picking a profile switches the device's page.
TEST_F(TrayTest, PickingAProfileInTheOpenMenuSwitchesThePage)
{
    build();
    const std::string device = "@(1)[4617/1/TRAY-PICK]";
    ProfileStore store({{"PICK-1", "Morning", device.c_str()}, {"PICK-2", "Evening", device.c_str()}});
    show(device, "PICK-1");
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(device, true);
    ASSERT_NE(model, nullptr);

    QMenu* menu = window->TrayMenu();
    menu->popup(QPoint(50, 50));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    ASSERT_EQ(menuText(menu), QStringList({"Configure Tessaly Pad", "-", "[Profiles]", "( ) Evening", "(*) Morning",
                                           "-", "Preferences\u2026", "-", "Quit Tessaly Pad"}));
    const QList<QAction*> opened = menu->actions();
    window->onTrayIconActivated(QSystemTrayIcon::Context);
    EXPECT_EQ(menu->actions(), opened);

    QAction* evening = entryNamed(menu, "Evening");
    ASSERT_NE(evening, nullptr);
    QSignalSpy pages(model, &KTXActionsGridViewModel::ModelUpdateAllUISignal);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(evening).center());
    } else {
        evening->trigger();
        menu->hide();
    }
    EXPECT_TRUE(waitUntil([&] { return !menu->isVisible(); }));
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "PICK-2");
    EXPECT_EQ(pages.count(), 1);
    EXPECT_THAT(menuText(menu), ::testing::Contains(QStringLiteral("(*) Evening")));
    EXPECT_THAT(menuText(menu), ::testing::Contains(QStringLiteral("( ) Morning")));

    // The profile shown already: no page switch.
    window->onTrayIconActivated(QSystemTrayIcon::Trigger);
    entryNamed(menu, "Evening")->trigger();
    EXPECT_EQ(pages.count(), 1);
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "PICK-2");

    // Senders that are no menu entry, or name no profile: nothing happens.
    LogCapture log;
    window->SelectProfile();
    QAction stray;
    QObject::connect(&stray, SIGNAL(triggered()), window, SLOT(SelectProfile()));
    stray.trigger();
    stray.setData(QStringLiteral("NO-SUCH-PROFILE"));
    stray.trigger();
    stray.setData(42.5);
    stray.trigger();
    EXPECT_EQ(pages.count(), 1);
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "PICK-2");
    EXPECT_TRUE(log.contains("SelectProfile: not called by a menu entry"));
    EXPECT_TRUE(log.contains("SelectProfile: the entry names no profile"));
    EXPECT_TRUE(log.contains("SelectProfile: no profile NO-SUCH-PROFILE"));
    show(device, "");
}

namespace {

// Asks for the profile menus' refresh whenever the window under construction
// gets a child, i.e. also before its tray exists.
class EarlyMenuRefresh : public QObject
{
public:
    int calls = 0;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && qstrcmp(watched->metaObject()->className(), "MainWindow") == 0) {
            ++calls;
            static_cast<MainWindow*>(watched)->UpdateProfileMenus();
        }
        return false;
    }
};

} // namespace

TEST_F(TrayTest, ProfileMenusRefreshBeforeTheTrayExistsDoesNothing)
{
    EarlyMenuRefresh probe;
    qApp->installEventFilter(&probe);
    build();
    qApp->removeEventFilter(&probe);
    EXPECT_GT(probe.calls, 0);
    ASSERT_NE(window->TrayMenu(), nullptr);
    window->UpdateProfileMenus();
}

namespace {

QPushButton* buttonNamed(QWidget* box, const QString& text)
{
    for (QPushButton* button : box->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Answers the quit question: ticks the box or not, then presses the button.
std::function<void(QWidget*)> answerQuit(bool tick, const QString& button, QStringList* texts)
{
    return [=](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (!box)
            return;
        *texts << box->text() << box->informativeText()
               << (box->checkBox() ? box->checkBox()->text() : QStringLiteral("(no box)"))
               << (box->checkBox() && box->checkBox()->isChecked() ? QStringLiteral("ticked")
                                                                   : QStringLiteral("unticked"));
        if (box->checkBox())
            box->checkBox()->setChecked(tick);
        if (QPushButton* pushed = buttonNamed(box, button))
            pushed->click();
    };
}

} // namespace

TEST_F(TrayTest, QuitAsksUnlessToldNotTo)
{
    build();
    int quits = 0;
    MainWindow_SetQuitForTesting([&quits] { ++quits; });
    LogCapture log;
    const QStringList questionTexts = {"Do you want to quit Tessaly Pad?",
                                       "Pressing keys won't have any effect until you launch this app again.",
                                       "Don't ask me again", "unticked"};

    // Cancel with the box ticked: nothing stored, no quit.
    {
        QStringList texts;
        ModalAnswer answer(answerQuit(true, "Cancel", &texts));
        window->onQuitEvent();
        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(texts, questionTexts);
        EXPECT_EQ(quits, 0);
        EXPECT_FALSE(g_settings->contains(QStringLiteral("msg_box_quit_dont_show_again")));
    }
    // Quit without ticking: quits, and asks again next time.
    {
        QStringList texts;
        ModalAnswer answer(answerQuit(false, "Quit", &texts));
        window->onQuitEvent();
        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(quits, 1);
        EXPECT_FALSE(Settings::GetDontShowQuitMessage());
    }
    // Quit with the box ticked: stored; the next quit asks nothing.
    {
        QStringList texts;
        ModalAnswer answer(answerQuit(true, "Quit", &texts));
        window->TrayMenu()->actions().back()->trigger(); // the tray's quit entry
        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(quits, 2);
        EXPECT_TRUE(Settings::GetDontShowQuitMessage());
    }
    {
        // The question is modal: had it come, it would have been answered
        // before onQuitEvent returned.
        ModalAnswer answer(ModalAnswer::pressKey(Qt::Key_Escape));
        window->onQuitEvent();
        EXPECT_EQ(quits, 3);
        EXPECT_FALSE(answer.answered());
    }
    EXPECT_TRUE(log.contains("User quit Tessaly Pad application."));
}

TEST_F(TrayTest, RepeatingUpdateCheckInterval)
{
    struct Case
    {
        const char* what;
        QVariant minutes; // invalid: absent
        QVariant disabled;
        int expected; // 0: no repeating check
    };
    const Case cases[] = {
        {"30 minutes", 30, QVariant(), 1800000},
        {"0 minutes", 0, QVariant(), 86400000},
        {"absent", QVariant(), QVariant(), 86400000},
        {"negative", -5, QVariant(), 86400000},
        {"not a number", QStringLiteral("often"), QVariant(), 86400000},
        {"the longest that fits", 35791, QVariant(), 2147460000},
        {"too long for the timer", 40000, QVariant(), 2147460000},
        {"background checks disabled", 30, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.minutes.isValid())
            g_settings->setValue(QStringLiteral("sw_update_set_time_for_check"), c.minutes);
        else
            g_settings->remove(QStringLiteral("sw_update_set_time_for_check"));
        if (c.disabled.isValid())
            g_settings->setValue(QStringLiteral("background_check_for_update_disabled"), c.disabled);
        else
            g_settings->remove(QStringLiteral("background_check_for_update_disabled"));
        LogCapture log;
        build();
        QTimer* timer = window->UpdateCheckTimer();
        if (c.expected == 0) {
            EXPECT_EQ(timer, nullptr);
            EXPECT_TRUE(log.contains("Background check for updates is disabled"));
        } else {
            ASSERT_NE(timer, nullptr);
            EXPECT_EQ(timer->interval(), c.expected);
            EXPECT_TRUE(timer->isActive());
            EXPECT_FALSE(timer->isSingleShot());
            EXPECT_EQ(timer->parent(), window);
            // The timer asks for the periodic check without the up-to-date box.
            ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
            ASSERT_FALSE(UpdatesMgr::instance()->Checks().isEmpty());
            EXPECT_FALSE(UpdatesMgr::instance()->Checks().back().showUpToDateMessage);
            EXPECT_EQ(UpdatesMgr::instance()->Checks().back().type, UpdatesMgr::kSoftwareCheckPeriodic);
        }
        delete window;
        window = nullptr;
    }
}

TEST_F(TrayTest, StartupCheckRunsAfterFiveSecondsAlsoWithoutBackgroundChecks)
{
    g_settings->setValue(QStringLiteral("background_check_for_update_disabled"), true);
    QElapsedTimer clock;
    clock.start();
    build();
    EXPECT_EQ(window->UpdateCheckTimer(), nullptr);
    UpdatesMgr* updates = UpdatesMgr::instance();
    ASSERT_TRUE(waitUntil([&] { return !updates->Checks().isEmpty(); }, 15000));
    // A timer this long is coarse: it may fire up to 5 % early.
    EXPECT_GE(clock.elapsed(), 4750);
    ASSERT_EQ(updates->Checks().size(), 1);
    EXPECT_FALSE(updates->Checks().front().showUpToDateMessage);
    EXPECT_EQ(updates->Checks().front().type, UpdatesMgr::kSoftwareCheckAtStartup);
}

namespace {

// A window covering the private X server's screen, made the active one
// through the root window's _NET_ACTIVE_WINDOW.
class FullScreenForeground
{
public:
    FullScreenForeground()
    {
        mConnection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(mConnection))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data;
        mRoot = screen->root;
        mWindow = xcb_generate_id(mConnection);
        xcb_create_window(mConnection, XCB_COPY_FROM_PARENT, mWindow, mRoot, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        setActive(mWindow);
    }
    ~FullScreenForeground()
    {
        if (xcb_connection_has_error(mConnection)) {
            xcb_disconnect(mConnection);
            return;
        }
        xcb_delete_property(mConnection, mRoot, atom("_NET_ACTIVE_WINDOW"));
        xcb_destroy_window(mConnection, mWindow);
        sync();
        xcb_disconnect(mConnection);
    }
    bool ok() const { return !xcb_connection_has_error(mConnection); }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(mConnection, xcb_intern_atom(mConnection, 0, strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }
    void setActive(xcb_window_t window)
    {
        xcb_change_property(mConnection, XCB_PROP_MODE_REPLACE, mRoot, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
                            1, &window);
        sync();
    }
    // A round trip: every request sent so far has been handled.
    void sync() { free(xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr)); }

    xcb_connection_t* mConnection = nullptr;
    xcb_window_t mRoot = 0;
    xcb_window_t mWindow = 0;
};

} // namespace

TEST_F(TrayTest, PeriodicUpdateDoesNotPopUpOverAFullScreenProgram)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the private X server";
    build();
    UpdatesMgr* updates = UpdatesMgr::instance();
    ASSERT_FALSE(updates->isVisible());
    {
        FullScreenForeground fullScreen;
        ASSERT_TRUE(fullScreen.ok());
        ASSERT_TRUE(IsForegroundWindowFullScreen());
        emit updates->UpdateAvailable(UpdatesMgr::kSoftwareCheckPeriodic);
        EXPECT_FALSE(updates->isVisible());
        // The check after start shows it all the same.
        emit updates->UpdateAvailable(UpdatesMgr::kSoftwareCheckAtStartup);
        EXPECT_TRUE(updates->isVisible());
        updates->hide();
    }
    ASSERT_FALSE(IsForegroundWindowFullScreen());
    emit updates->UpdateAvailable(UpdatesMgr::kSoftwareCheckPeriodic);
    EXPECT_TRUE(updates->isVisible());
    updates->hide();
}
