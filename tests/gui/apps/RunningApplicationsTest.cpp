// The running-application list from the windows of the suite's private X
// server, with the processes' names and icons from fixture desktop entries.
#include "AppsTestSupport.h"

#include "gui/ApplicationIcons.h"
#include "gui/RunningApplications.h"

#include <algorithm>
#include <map>

using namespace appstest;

namespace {

// Builds more applications than the list holds, then adds windows that must be left out for one
// reason each. Start order decides who is among the twenty and the name decides the position, so
// the two orders are kept different.
TEST(RunningApplications, TheTwentyNewestWithIconsOnceEachSortedByName)
{
    Windows windows;
    if (!windows.available())
        GTEST_SKIP() << "no X server";
    DesktopFixture desktop;
    Helpers helpers;
    std::vector<unsigned long> clientList;

    // 22 applications, each with its entry and an icon; names do not sort
    // in start order. Entries find their programs in several ways.
    std::vector<std::string> paths;
    std::vector<pid_t> pids;
    std::map<std::string, std::string> nameOf;
    for (int i = 0; i < 22; ++i) {
        const std::string file = "helper " + std::to_string(i);
        const std::string path = desktop.makeExecutable(file);
        // 7 and 22 share no factor, so the 22 helpers get 22 different letters from a to v: 0
        // gives "App a even", 1 gives "App h", 2 gives "App o even", 3 gives "App v".
        const std::string name = std::string("App ") + char('a' + (i * 7) % 22) + (i % 2 ? "" : " even");
        std::string exec;
        // The file names contain a space, so Exec needs quotes in the first and last form. In the
        // middle form the line break begins a TryExec key, and Exec itself names a different
        // program.
        switch (i % 3) {
        case 0:
            exec = "\"" + path + "\" 600 %f";
            break; // quoted absolute path
        case 1:
            exec = "sh -c true\nTryExec=" + path;
            break; // TryExec wins over Exec
        default:
            exec = "\"" + file + "\"";
            break; // through $PATH
        }
        std::string icon = "helper-icon-" + std::to_string(i);
        // Odd helpers name a 32 pixel icon in the theme, even ones give the absolute path of a 48
        // pixel file. The check for 32x32 below thus covers both lookup and scaling.
        if (i % 2)
            desktop.writeThemeIcon(icon, 32, Qt::blue);
        else
            icon = desktop.writeIcon(desktop.root() + "/icons/" + icon + ".png", 48, Qt::red);
        desktop.writeApplication("helper" + std::to_string(i), name, exec, icon);
        paths.push_back(path);
        nameOf[path] = name;
        // Helpers start in index order, so a higher index means a later start time, and pids[i]
        // belongs to paths[i].
        pids.push_back(helpers.start(path));
        clientList.push_back(windows.create(pids.back(), "Window of " + file));
    }
    // A second process of the oldest application, the program itself and an
    // application without icon, newest of all.
    const pid_t secondOfOldest = helpers.start(paths[0]);
    clientList.push_back(windows.create(secondOfOldest, "Second window"));
    // It has an icon and a mapped, titled window like the helpers, so its absence from the result
    // cannot come from a lack of either.
    const std::string ownPath = desktop.makeExecutable("own");
    desktop.writeThemeIcon("own-icon", 32, Qt::green);
    desktop.writeApplication("own", "Tessaly Pad", ownPath, "own-icon");
    clientList.push_back(windows.create(helpers.start(ownPath), "Own"));
    const std::string iconlessPath = desktop.makeExecutable("iconless");
    desktop.writeApplication("iconless", "Iconless", iconlessPath, "");
    clientList.push_back(windows.create(helpers.start(iconlessPath), "Iconless"));
    // Windows that are no application main windows.
    const std::string extraPath = desktop.makeExecutable("extra");
    desktop.writeThemeIcon("extra-icon", 32, Qt::yellow);
    desktop.writeApplication("extra", "Extra", extraPath, "extra-icon");
    // One process owns the next three windows, and each window fails for a reason of its own: it
    // is transient, unmapped or untitled. If one of them were accepted, "Extra" would turn up
    // among the newest applications.
    const pid_t extra = helpers.start(extraPath);
    const unsigned long transient = windows.create(extra, "Dialog");
    windows.setTransientFor(transient, clientList.front());
    clientList.push_back(transient);
    clientList.push_back(windows.create(extra, "Unmapped", false));
    clientList.push_back(windows.create(extra, ""));
    clientList.push_back(windows.create(0, "No pid"));
    clientList.push_back(windows.create(Helpers::endedPid(), "Ended"));
    // Published once all windows exist, since this property is where the windows to consider are
    // listed.
    windows.setClientList(clientList);

    GetRunningApplications();

    // The oldest counts as new through its second process; helpers 1 and 2
    // are the oldest beyond 20.
    std::vector<std::string> expectedNames;
    // Counting from the newest, helper 0 comes first through its second process, then 21 down to
    // 3, which makes 1 + 19 = 20. The iconless application is newer than all of these and must not
    // use up a place.
    for (int i = 0; i < 22; ++i) {
        if (i != 1 && i != 2)
            expectedNames.push_back(nameOf[paths[size_t(i)]]);
    }
    // The names differ in the letter after "App ", so a plain byte comparison is enough to order
    // them.
    std::sort(expectedNames.begin(), expectedNames.end());
    std::vector<std::string> names;
    for (const RunningApplication& application : g_runningApplications) {
        names.push_back(application.displayName.toStdString());
        // Looking up an unknown path yields an empty string, so an application that does not
        // belong here fails this comparison.
        EXPECT_EQ(nameOf[application.executablePath.toStdString()], names.back());
        EXPECT_EQ(application.icon.size(), QSize(32, 32)) << names.back();
    }
    EXPECT_EQ(names, expectedNames);
    const auto oldest =
        std::find_if(g_runningApplications.begin(), g_runningApplications.end(),
                     [&](const RunningApplication& a) { return a.executablePath.toStdString() == paths[0]; });
    // Asserted because the next line dereferences the iterator.
    ASSERT_NE(oldest, g_runningApplications.end());
    // Two processes of one executable make a single item, which carries the pid of the newer one.
    EXPECT_EQ(oldest->processId, secondOfOldest);

    // A new call rebuilds the list from scratch.
    windows.setClientList({clientList[5]});
    GetRunningApplications();
    // Asserted so that front() is valid below. Helper 5 is still running with the same window; the
    // others vanish just because the property no longer lists them.
    ASSERT_EQ(g_runningApplications.size(), 1);
    EXPECT_EQ(g_runningApplications.front().executablePath.toStdString(), paths[5]);
    EXPECT_EQ(g_runningApplications.front().processId, pids[5]);
}

// The entries' names differ from the file names, so a result shows whether an entry was used or
// the fallback. The executables are real files because entries are matched to them by resolving
// their commands.
TEST(ApplicationNames, FromTheDesktopEntryThatStartsTheExecutableElseTheFileName)
{
    DesktopFixture desktop;
    const std::string named = desktop.makeExecutable("named");
    // The entry's command is a bare name found through $PATH, and that name is a link. It must
    // lead to the same entry whether the link or its target is asked for.
    const std::string linked = desktop.binFolder() + "/linked";
    ASSERT_EQ(symlink(named.c_str(), linked.c_str()), 0);
    desktop.writeApplication("named", "Named Program", "linked --flag", "");

    const std::string hidden = desktop.makeExecutable("hidden");
    desktop.writeApplication("hidden", "Hidden Program", hidden, "");
    // The same id in the user's folder takes precedence, and Hidden=true makes the entry count as
    // deleted. The system entry must not show through, so the file name is expected.
    desktop.writeEntry("hidden", "[Desktop Entry]\nType=Application\nHidden=true\nName=x\nExec=" + hidden + "\n",
                       desktop.homeDataFolder());

    const std::string overridden = desktop.makeExecutable("overridden");
    desktop.writeApplication("overridden", "System Name", overridden, "");
    desktop.writeEntry("overridden", "[Desktop Entry]\nType=Application\nName=User Name\nExec=" + overridden + "\n",
                       desktop.homeDataFolder());

    // The next four entries would match their executable but must not be used: a key given twice,
    // a quote never closed, a type other than Application, and a command that stands outside the
    // main group.
    const std::string broken = desktop.makeExecutable("broken");
    desktop.writeEntry("broken", "[Desktop Entry]\nType=Application\nName=Broken\nName=Twice\nExec=" + broken + "\n");
    const std::string unterminated = desktop.makeExecutable("unterminated");
    desktop.writeEntry("unterminated", "[Desktop Entry]\nType=Application\nName=Open\nExec=\"" + unterminated + "\n");
    const std::string link = desktop.makeExecutable("link");
    desktop.writeEntry("link", "[Desktop Entry]\nType=Link\nName=A link\nExec=" + link + "\nURL=x\n");
    const std::string grouped = desktop.makeExecutable("grouped");
    desktop.writeEntry("grouped", "[Desktop Entry]\nType=Application\nName=Main\nExec=/bin/true\n"
                                  "[Desktop Action x]\nName=Other\nExec=" +
                                      grouped + "\n");
    const std::string fifoEntry = desktop.dataFolder() + "/applications/fifo.desktop";
    // Opening a FIFO for reading blocks until someone writes to it. A scan that opened whatever
    // ends in .desktop would hang here.
    ASSERT_EQ(mkfifo(fifoEntry.c_str(), 0600), 0);

    struct Case
    {
        std::string path;
        std::string expected;
    };
    // The last two rows show that the fallback works on the text of the path alone: the file need
    // not exist, and an empty path gives an empty name.
    const Case cases[] = {
        {named, "Named Program"}, // Exec names a symlink to it
        {linked, "Named Program"},
        {hidden, "hidden"},
        {overridden, "User Name"},
        {broken, "broken"},
        {unterminated, "unterminated"},
        {link, "link"},
        {grouped, "grouped"},
        {desktop.binFolder() + "/no such program", "no such program"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetApplicationDisplayName(QString::fromStdString(c.path)), c.expected);
    }
    // Within one scope the entries are read once: later changes are not seen.
    {
        ApplicationIndexScope scope;
        desktop.writeApplication("named", "Renamed", "linked", "");
        EXPECT_EQ(GetApplicationDisplayName(QString::fromStdString(named)), "Named Program");
    }
    // The scope has ended, so the same call reads the entries anew and finds the new name.
    EXPECT_EQ(GetApplicationDisplayName(QString::fromStdString(named)), "Renamed");
}

} // namespace
