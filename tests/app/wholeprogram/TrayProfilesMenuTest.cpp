// The whole program as main runs it, in a child process on the suite's
// private X server with a simulated keypad and more profiles than a screen
// holds: once a profile is added while the program runs (the store read
// again, as the preferences dialog has it read after a change), the tray
// menu's Profiles submenu, made anew in the look the program gives its
// windows, opens as one column no taller than the screen, and the Down key
// walks through every profile, the menu scrolling to show each.
#include "ProgramChild.h"

#include "app/MainWindow.h"
#include "app/Startup.h"
#include "simkeypad/SimKeypad.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr const char* kSerial = "TRAYS0000001";
constexpr const char* kDeviceId = "@(1)[4617/1/TRAYS0000001]";
// Far more entries than the suite's screen holds: the profiles of the
// store at the start, and one more added later.
constexpr int kStoredProfiles = 300;
constexpr int kListedProfiles = kStoredProfiles + 1;
// How long a wait in the program gives it, and how long the whole run may
// take: beside 20 copies of the suite and a busy loop on every core
// (scripts/stress) a start and a shutdown take minutes. A wait ends as soon
// as what it waits for happened.
constexpr int kWaitMs = 300000;
constexpr int kRunMs = 600000;

std::string profileUUID(int number)
{
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "A0E1C000-0000-4000-8000-%012d", number);
    return uuid;
}

QString profileName(int number)
{
    return QStringLiteral("Profile %1").arg(number, 4, 10, QLatin1Char('0'));
}

// The manifest of a profile of the keypad; the first (shown first, by its
// name) has a text key, so that the keypad has a page to show.
std::string manifestOf(int number)
{
    const std::string actions = number == 0 ? R"("0,0":{"Name":"Text","Settings":{},"State":0,)"
                                              R"("States":[{"Title":"First"}],)"
                                              R"("UUID":"com.korvain.tessalypad.system.text"})"
                                            : "";
    return R"({"Actions":{)" + actions + R"(},"DeviceUUID":")" + kDeviceId + R"(","Name":")" +
           profileName(number).toStdString() + R"(","Version":"1.0"})";
}

bool writeProfile(const QString& store, int number)
{
    const QString folder =
        store + QLatin1Char('/') + QString::fromStdString(profileUUID(number)) + QStringLiteral(".tyProfile");
    if (!QDir().mkpath(folder + QStringLiteral("/Profiles")))
        return false;
    writeFile((folder + QStringLiteral("/manifest.json")).toStdString(), manifestOf(number));
    return true;
}

QString storeIn(const QString& dataFolder)
{
    return dataFolder + QStringLiteral("/Korvain/TessalyPad/ProfilesV2");
}

struct TrayRun
{
    std::shared_ptr<simkeypad::SimKeypad> pad;
    int failures = 0;
};

TrayRun* gRun = nullptr;

void check(bool ok, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok)
        ++gRun->failures;
}

QAction* submenuEntry(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions())
        if (action->menu() && action->text() == title)
            return action;
    return nullptr;
}

// The Profiles submenu, opened from the tray menu by the keyboard.
void walkTheProfilesSubmenu()
{
    QMenu* tray = mainWindowInstance()->TrayMenu();
    tray->popup(QPoint(40, 40));
    check(waitUntil([&] { return tray->isVisible(); }, kWaitMs), "the tray menu opens");
    QAction* entry = submenuEntry(tray, QStringLiteral("Profiles"));
    check(entry != nullptr, "the tray menu has the Profiles submenu");
    if (!entry)
        return;
    QMenu* profiles = entry->menu();
    tray->setActiveAction(entry);
    QTest::keyClick(tray, Qt::Key_Right);
    check(waitUntil([&] { return profiles->isVisible(); }, kWaitMs), "the Profiles submenu opens");
    const QList<QAction*> entries = profiles->actions();
    check(entries.size() == kListedProfiles, "it lists every profile (" + std::to_string(entries.size()) + ")");
    if (entries.size() != kListedProfiles)
        return;
    check(entries.front()->text() == profileName(0) && entries.back()->text() == profileName(kListedProfiles - 1),
          "in the order of their names");

    const QRect screen = profiles->screen()->availableGeometry();
    check(profiles->height() <= screen.height(), "it is no taller than the screen (" +
                                                     std::to_string(profiles->height()) + " of " +
                                                     std::to_string(screen.height()) + " pixels)");
    int columns = 0;
    int lastX = -1;
    for (QAction* action : entries) {
        const int x = profiles->actionGeometry(action).x();
        if (x != lastX)
            ++columns;
        lastX = x;
    }
    check(columns == 1, "its entries stand in one column (" + std::to_string(columns) + ")");

    // Down from the first entry reaches every one, each in view.
    check(profiles->activeAction() == entries.front(), "the first profile is the active entry");
    int reached = 1;
    for (int next = 1; next < kListedProfiles; ++next) {
        QTest::keyClick(profiles, Qt::Key_Down);
        if (profiles->activeAction() != entries[next] ||
            !profiles->rect().contains(profiles->actionGeometry(entries[next])))
            break;
        ++reached;
    }
    check(reached == kListedProfiles, "the Down key reaches every profile in view (" + std::to_string(reached) +
                                          " of " + std::to_string(kListedProfiles) + ")");
    check(!profiles->rect().intersects(profiles->actionGeometry(entries.front())),
          "the menu has scrolled the first profile out of view");
    profiles->hide();
    tray->hide();
}

// In the program: a profile more in the store, read in as the preferences
// dialog has it read after a change.
void addProfile(int number)
{
    check(writeProfile(storeIn(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))), number), "a profile is added");
    mainWindowInstance()->ReloadProfiles(false, true);
}

void scheduleRun()
{
    runOnceTheProgramIsUp([] {
        check(waitUntilTheKeypadShows(*gRun->pad, kDeviceId, profileUUID(0), kWaitMs), "the keypad shows its page");
        addProfile(kStoredProfiles);
        walkTheProfilesSubmenu();
        QCoreApplication::quit();
    });
}

TP_TEST_CHILD(TrayProfilesSubmenu)
{
    TrayRun run;
    run.pad = startProgramOnSimBus(kSerial).pad;
    gRun = &run;
    qAddPreRoutine(scheduleRun);

    const int result = runTheProgram(argv[0]);
    run.pad.reset();
    const int failures = run.failures;
    gRun = nullptr;
    std::fflush(stderr);
    return result == 0 && failures == 0 ? 0 : 1;
}

TEST(WholeProgram, TheTraysProfilesSubmenuLongerThanTheScreenScrollsInOneColumn)
{
    if (PrivateXServer::instance().display().isEmpty())
        GTEST_SKIP() << "no X server";
    ProgramHome home;
    ASSERT_TRUE(home.made());
    for (int number = 0; number < kStoredProfiles; ++number)
        ASSERT_TRUE(writeProfile(storeIn(home.filePath(QStringLiteral("data"))), number));
    writeFile(home.filePath(QStringLiteral("config/Korvain Systems GmbH/TessalyPad.conf")).toStdString(),
              std::string("[General]\n"));

    const TestChildResult result = runTestChild("TrayProfilesSubmenu", home.environment(), QStringList(), kRunMs);
    ASSERT_TRUE(result.finished) << result.output.constData();
    EXPECT_EQ(result.exitCode, 0) << result.output.constData();
}

} // namespace
