// The X11 side of the foreground-application watch on the suite's private
// X server, without a window manager: the test sets _NET_ACTIVE_WINDOW
// itself, as a window manager would.
#include "AppsTestSupport.h"

#include "gui/ForegroundWatch.h"
#include "profiles/KTXProfileManager.h"

#include <QDir>
#include <QSignalSpy>

#include <unistd.h>

using namespace appstest;

namespace {

// The hook turns changes of _NET_ACTIVE_WINDOW into calls on the watchdog, whose signal the tests
// listen to. A test needs a helper process, a window with its pid and an installed hook before an
// activation can report a path.
class ForegroundWatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!windows.available())
            GTEST_SKIP() << "no X server";
    }

    // Activates window and waits until the hook has handled the change: the
    // paths reported for it.
    std::vector<std::string> reportsFor(unsigned long window)
    {
        // The spy and the count are set up before the change, or a fast hook could handle it
        // unnoticed and the wait would run out. Waiting for the count and not for the signal lets
        // a test prove that nothing was reported: a handled change raises the count even when no
        // path comes out of it.
        QSignalSpy spy(&watchdog, &KTXForegroundWindowWatchdog::ForegroundAppDidChange);
        const int before = hook.ChangesSeenForTesting();
        windows.setActive(window);
        EXPECT_TRUE(waitUntil([&]() { return hook.ChangesSeenForTesting() > before; }));
        std::vector<std::string> paths;
        for (const QList<QVariant>& arguments : spy)
            paths.push_back(arguments.at(0).toString().toStdString());
        return paths;
    }

    // Members are destroyed in reverse order: the hook goes before the watchdog it reports to, the
    // windows before their processes, and the processes before the folder holding their
    // executables.
    DesktopFixture desktop;
    Helpers helpers;
    Windows windows;
    KTXForegroundWindowWatchdog watchdog;
    X11ForegroundWindowHook hook;
};

// The cases share one installed hook and run in order, so a result can depend on the window
// activated before. The first three show this: the same window again reports nothing, while
// another window of the same process reports the same path once more.
TEST_F(ForegroundWatch, ReportsTheExecutableOfAnotherProcesssWindowOnly)
{
    const std::string otherPath = desktop.makeExecutable("other");
    const pid_t other = helpers.start(otherPath);
    const std::string goneSoonPath = desktop.makeExecutable("gone soon");
    const pid_t goneSoon = helpers.start(goneSoonPath);
    // Deleted after the start, because the spawn needs the file. Linux then adds " (deleted)" to
    // the target of the process's executable link, and the table expects the path without it.
    ASSERT_EQ(unlink(goneSoonPath.c_str()), 0);
    // The buffer is zeroed and one byte is held back, so a host name that is cut off still ends in
    // a zero.
    char host[256] = {};
    gethostname(host, sizeof host - 1);

    const unsigned long otherWindow = windows.create(other, "Other");
    const unsigned long otherHost = windows.create(other, "Remote");
    // A pid means something only on its own machine. The pid here is that of a live local helper,
    // so the host name alone keeps this window from being reported; the .invalid domain is
    // reserved and names no real host.
    windows.setText(otherHost, "WM_CLIENT_MACHINE", "STRING", "elsewhere.invalid");
    const unsigned long thisHost = windows.create(other, "Local");
    windows.setText(thisHost, "WM_CLIENT_MACHINE", "STRING", host);
    struct Case
    {
        const char* name;
        unsigned long window;
        std::vector<std::string> expected;
    };
    const std::string otherReport = otherPath;
    const Case cases[] = {
        {"another process's window", otherWindow, {otherReport}},
        {"the same window again", otherWindow, {}},
        {"a window of this host", thisHost, {otherReport}},
        {"a window without title", windows.create(other, ""), {otherReport}},
        {"own window", windows.create(getpid(), "Own"), {}},
        {"no pid", windows.create(0, "No pid"), {}},
        {"no window", 0, {}},
        {"a process that ended", windows.create(Helpers::endedPid(), "Ended"), {}},
        {"deleted executable", windows.create(goneSoon, "Deleted"), {goneSoonPath}},
        {"another host", otherHost, {}},
    };
    // Asserted, since without the hook each case below would wait until its timeout.
    ASSERT_TRUE(hook.Install(&watchdog));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reportsFor(c.window), c.expected);
    }
}

TEST_F(ForegroundWatch, NothingIsReportedWhileTheHookIsRemoved)
{
    const std::string otherPath = desktop.makeExecutable("other");
    const unsigned long other = windows.create(helpers.start(otherPath), "Other");
    const std::string laterPath = desktop.makeExecutable("later");
    const unsigned long later = windows.create(helpers.start(laterPath), "Later");

    // The process-wide slot now points at a member of this fixture, so it is cleared again at the
    // end of the test.
    SetForegroundWindowHook(&hook);
    StartForegroundWindowHook(&watchdog);
    // A second start changes nothing: each change is reported once.
    StartForegroundWindowHook(&watchdog);
    EXPECT_EQ(reportsFor(other), std::vector<std::string>{otherPath});

    StopForegroundWindowHook(&watchdog);
    EXPECT_FALSE(hook.IsInstalled());
    // This spy stays alive through the stop, the new start and the last activation. Its final
    // count of 1 covers the change made in between as well as the one reported for `later`.
    QSignalSpy spy(&watchdog, &KTXForegroundWindowWatchdog::ForegroundAppDidChange);
    windows.setActive(other);
    // The count had reached at least 1 through reportsFor(), so 0 also shows that a new
    // installation starts counting afresh.
    StartForegroundWindowHook(&watchdog);
    // The change made while removed is not reported after the new start.
    EXPECT_EQ(hook.ChangesSeenForTesting(), 0);
    // Uses a different window because `other` is already the active one when the hook starts
    // again.
    EXPECT_EQ(reportsFor(later), std::vector<std::string>{laterPath});
    EXPECT_EQ(spy.count(), 1);
    SetForegroundWindowHook(nullptr);
    EXPECT_FALSE(hook.IsInstalled());
}

// Covers both ways to have no display: the variable unset, and a name that cannot be opened. Three
// attempts fail, but the log must hold one message. The capture is created first so that it sees
// the first attempt.
TEST(ForegroundWatchWithoutX, InstallFailsAndLogsOnce)
{
    LogCapture log;
    X11ForegroundWindowHook hook;
    KTXForegroundWindowWatchdog watchdog;
    {
        ScopedEnv display("DISPLAY", nullptr);
        EXPECT_FALSE(hook.Install(&watchdog));
        EXPECT_FALSE(hook.Install(&watchdog));
    }
    {
        ScopedEnv display("DISPLAY", ":65001");
        EXPECT_FALSE(hook.Install(&watchdog));
    }
    EXPECT_FALSE(hook.IsInstalled());
    int lines = 0;
    // The comparison adds 1 for a line that contains the message and 0 for others.
    for (const std::string& line : log.lines())
        lines += line.find("Cannot watch the foreground application") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

// The real profile manager: a profile bound to a helper starts the watch,
// and activating the helper's window reports its path through the
// process-wide watchdog.
TEST_F(ForegroundWatch, ProfileBoundToAHelperMakesTheWatchdogReportIt)
{
    const std::string boundPath = desktop.makeExecutable("bound");
    const unsigned long bound = windows.create(helpers.start(boundPath), "Bound");
    // The folder name without its extension is the id that FindProfileForApplication() returns
    // below.
    const std::string page = desktop.root() + "/store/BOUND.tyProfile";
    QDir().mkpath(QString::fromStdString(page));
    // The path is pasted between two raw strings without JSON escaping, so it must not contain
    // quotes or backslashes.
    writeFile(page + "/manifest.json",
              R"({"Actions":{},"AppIdentifier":")" + boundPath + R"(","Name":"Bound","Version":"1.0"})");

    // Set before the profile is loaded, because loading is what installs the hook.
    SetForegroundWindowHook(&hook);
    KTXProfileManager manager;
    ASSERT_NE(manager.LoadProfileAtPath(page), nullptr);
    EXPECT_TRUE(hook.IsInstalled());
    // The manager uses the global watchdog and not the fixture's member. reportsFor() listens to
    // the member, so the test spies and waits on its own.
    KTXForegroundWindowWatchdog* const global = KTXForegroundWindowWatchdog::GetInstance();
    QSignalSpy spy(global, &KTXForegroundWindowWatchdog::ForegroundAppDidChange);
    windows.setActive(bound);
    EXPECT_TRUE(waitUntil([&]() { return !spy.isEmpty(); }));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString().toStdString(), boundPath);
    EXPECT_EQ(manager.FindProfileForApplication("", boundPath), "BOUND");
    // With the bound profile gone, the manager is expected to remove the hook without being told
    // to stop.
    manager.UnloadProfiles();
    EXPECT_FALSE(hook.IsInstalled());
    SetForegroundWindowHook(nullptr);
}

} // namespace
