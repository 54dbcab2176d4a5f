/*
 * Builds a private desktop for the application tests out of three parts that work together:
 * temporary XDG folders with entries and icons, child processes run from copied executables, and
 * X11 windows that carry the children's pids. A test makes an executable, starts it, creates a
 * window for the returned pid and then names that window in the properties of the root window.
 * Children are spawned with the current environment, so a fixture that exists by then also shapes
 * what they see. Process start times must rise from one helper to the next, which is why starting
 * a helper involves waiting on the boot clock.
 */
#include "AppsTestSupport.h"

#include "platform/DesktopEntries.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <csignal>
#include <cstdlib>
#include <ctime>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace appstest {
namespace {

// The first candidate that resolves wins. With neither present the result is empty, and the copy
// in makeExecutable() then fails its expectation.
std::string sleepExecutable()
{
    for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"}) {
        const std::string resolved = platform::canonicalPath(candidate);
        if (!resolved.empty())
            return resolved;
    }
    return std::string();
}

// Time since boot in clock ticks, the unit in which Linux records process start times. At 100
// ticks per second, 12 s and 345000000 ns give 1200 + 34 = 1234; the rest of a tick is cut off.
unsigned long long bootTicks()
{
    timespec now{};
    // CLOCK_BOOTTIME goes on counting while the machine is suspended, as process start times do.
    // CLOCK_MONOTONIC would lag behind them after a suspend, and the wait in Helpers::start()
    // could time out.
    clock_gettime(CLOCK_BOOTTIME, &now);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    return static_cast<unsigned long long>(now.tv_sec) * ticksPerSecond +
           static_cast<unsigned long long>(now.tv_nsec) / (1000000000LL / ticksPerSecond);
}

} // namespace

// The folders are made before the variables point at them. mRoot is declared ahead of the
// ScopedEnv members, so on destruction those go first and the temporary folder is removed last.
DesktopFixture::DesktopFixture()
{
    QDir().mkpath(QString::fromStdString(binFolder()));
    QDir().mkpath(QString::fromStdString(dataFolder() + "/applications"));
    QDir().mkpath(QString::fromStdString(homeDataFolder() + "/applications"));
    mDataDirs = std::make_unique<ScopedEnv>("XDG_DATA_DIRS", dataFolder().c_str());
    mDataHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", homeDataFolder().c_str());
    const char* path = getenv("PATH");
    // The old value stays behind the fixture's folder, so system programs such as sh are still
    // found. It is joined into a new string before ScopedEnv changes the variable that `path`
    // points into.
    const std::string newPath = binFolder() + ":" + (path ? path : "/usr/bin:/bin");
    mPath = std::make_unique<ScopedEnv>("PATH", newPath.c_str());
    // The fallback theme as a desktop installs it, with its index file.
    std::vector<std::string> folders;
    // Size 32 gives "32x32/apps", the folder writeThemeIcon() fills for that size. An icon of a
    // size missing here would lie in a folder the index does not list.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        folders.push_back(std::to_string(size) + "x" + std::to_string(size) + "/apps");
    folders.push_back("scalable/apps");
    writeTheme("hicolor", "", folders);
}

DesktopFixture::~DesktopFixture() = default;

// QFile::copy() does not overwrite, so a name can be used once per fixture. Separate copies give
// the helpers different executable paths although they all run the same program.
std::string DesktopFixture::makeExecutable(const std::string& name)
{
    const std::string path = binFolder() + "/" + name;
    EXPECT_TRUE(QFile::copy(QString::fromStdString(sleepExecutable()), QString::fromStdString(path))) << path;
    QFile::setPermissions(QString::fromStdString(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                            QFile::ExeOther);
    return path;
}

// The id is the file name, so the same id under dataFolder() and homeDataFolder() makes two
// entries that compete. The tests use this to let a user's entry override a system one.
void DesktopFixture::writeEntry(const std::string& id, const std::string& text, const std::string& dataRoot)
{
    const std::string folder = (dataRoot.empty() ? dataFolder() : dataRoot) + "/applications";
    QDir().mkpath(QString::fromStdString(folder));
    writeFile(folder + "/" + id + ".desktop", text);
}

// The values are pasted in without escaping. The caller quotes paths with spaces itself, and a
// line break inside exec starts another key, which is how a test adds TryExec.
void DesktopFixture::writeApplication(const std::string& id, const std::string& name, const std::string& exec,
                                      const std::string& icon)
{
    std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n";
    if (!icon.empty())
        text += "Icon=" + icon + "\n";
    writeEntry(id, text);
}

std::string DesktopFixture::writeIcon(const std::string& path, int size, const QColor& colour)
{
    // QImage::save() does not create folders, so the parent has to exist first.
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
    return path;
}

std::string DesktopFixture::writeThemeIcon(const std::string& name, int size, const QColor& colour)
{
    const std::string sizeName = std::to_string(size) + "x" + std::to_string(size);
    return writeIcon(dataFolder() + "/icons/hicolor/" + sizeName + "/apps/" + name + ".png", size, colour);
}

void DesktopFixture::writeTheme(const std::string& name, const std::string& inherits,
                                const std::vector<std::string>& folders)
{
    std::string text = "[Icon Theme]\nName=" + name + "\n";
    if (!inherits.empty())
        text += "Inherits=" + inherits + "\n";
    // The folders are gone through twice, because the Directories line has to name them all before
    // their own groups follow.
    std::string list;
    for (const std::string& folder : folders)
        list += (list.empty() ? "" : ",") + folder;
    text += "Directories=" + list + "\n";
    for (const std::string& folder : folders) {
        const bool scalable = folder.rfind("scalable", 0) == 0;
        // The size is the text before the first 'x': "48x48/apps" gives Size=48 and Type=Fixed.
        // Folder names that do not begin with "scalable" must therefore begin with their size.
        const std::string size = scalable ? "128" : folder.substr(0, folder.find('x'));
        text += "\n[" + folder + "]\nSize=" + size +
                "\nType=" + (scalable ? "Scalable\nMinSize=8\nMaxSize=512" : "Fixed") + "\n";
    }
    const std::string themeFolder = dataFolder() + "/icons/" + name;
    QDir().mkpath(QString::fromStdString(themeFolder));
    writeFile(themeFolder + "/index.theme", text);
}

// The kill comes first, since waitpid() would otherwise block until the sleep is over. Children
// that have not been reaped keep their pids, so the signal cannot reach a stranger. start()
// records no pid for a failed spawn, so 0, which would mean the whole process group, is not in the
// list.
Helpers::~Helpers()
{
    for (pid_t pid : mPids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

pid_t Helpers::start(const std::string& executable)
{
    // Process start times count in clock ticks: the next helper starts in a
    // later tick than the one before.
    const bool later = waitUntil([this]() { return bootTicks() > mLastStart; }, 5000);
    EXPECT_TRUE(later);
    // The argument is the sleep time in seconds, long enough to outlast a test. posix_spawn()
    // takes pointers to non-const char but leaves the strings alone, hence the cast below.
    const char* const argv[] = {executable.c_str(), "600", nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, executable.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ);
    // posix_spawn() returns the error number itself. On failure nothing is recorded and the caller
    // gets pid 0.
    EXPECT_EQ(spawned, 0) << executable;
    if (spawned != 0)
        return 0;
    mPids.push_back(pid);
    // The child runs the helper once its executable link names it.
    EXPECT_TRUE(waitUntil([&]() { return platform::processExecutablePath(pid) == executable; }, 5000)) << executable;
    const unsigned long long started = platform::processStartTime(pid);
    // Checks the promised order on the recorded times: if the last helper started at tick 1234,
    // this one must have 1235 or more.
    EXPECT_GT(started, mLastStart) << executable;
    mLastStart = started;
    return pid;
}

pid_t Helpers::endedPid()
{
    // The child leaves through _exit() so that it neither runs the test program's exit handlers
    // nor flushes its copied output buffers. Once waitpid() has reaped it, the pid names no
    // process until the kernel hands the number out again.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// mDisplay stays null when there is no display name or the connection fails. The other methods use
// it unchecked, so a test has to ask available() first.
Windows::Windows()
{
    const QByteArray display = PrivateXServer::instance().display();
    if (!display.isEmpty())
        mDisplay = XOpenDisplay(display.constData());
    if (mDisplay)
        mRoot = DefaultRootWindow(mDisplay);
}

// Root window properties outlive the client that set them. They are deleted so that a later test
// on the same server does not find them, and before the windows go so that they never name a
// destroyed one.
Windows::~Windows()
{
    if (!mDisplay)
        return;
    XDeleteProperty(mDisplay, mRoot, atom("_NET_ACTIVE_WINDOW"));
    XDeleteProperty(mDisplay, mRoot, atom("_NET_CLIENT_LIST"));
    for (unsigned long window : mWindows)
        XDestroyWindow(mDisplay, window);
    XCloseDisplay(mDisplay);
}

unsigned long Windows::atom(const char* name)
{
    // False makes the server create an atom it does not know yet, so a name used for the first
    // time works as well.
    return XInternAtom(mDisplay, name, False);
}

unsigned long Windows::create(pid_t pid, const std::string& title, bool map)
{
    const Window window = XCreateSimpleWindow(mDisplay, mRoot, 0, 0, 40, 30, 0, 0, 0);
    mWindows.push_back(window);
    if (pid != 0) {
        // Xlib expects format 32 data as an array of long, even where long has 64 bits. Passing
        // the address of the smaller pid_t would make it read past the variable.
        const long value = pid;
        XChangeProperty(mDisplay, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    if (!title.empty())
        setText(window, "_NET_WM_NAME", "UTF8_STRING", title);
    if (map)
        XMapWindow(mDisplay, window);
    // Waits until the server has processed the requests. Code under test may look through another
    // connection and must find the window complete when this returns.
    XSync(mDisplay, False);
    return window;
}

void Windows::setText(unsigned long window, const char* property, const char* type, const std::string& text)
{
    // The length goes with the data in bytes, so no terminating zero is stored.
    XChangeProperty(mDisplay, window, atom(property), atom(type), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    XSync(mDisplay, False);
}

void Windows::setTransientFor(unsigned long window, unsigned long owner)
{
    XSetTransientForHint(mDisplay, window, owner);
    XSync(mDisplay, False);
}

void Windows::setClientList(const std::vector<unsigned long>& windows)
{
    // Copied into long for the same reason as the pid in create(). The order of the ids is kept,
    // and an empty list leaves a property without items.
    std::vector<long> values(windows.begin(), windows.end());
    XChangeProperty(mDisplay, mRoot, atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
    XSync(mDisplay, False);
}

// Window 0 is stored as a value and does not delete the property. The server sends a change event
// even if the value is the same as before, so activating a window twice can be observed.
void Windows::setActive(unsigned long window)
{
    const long value = long(window);
    XChangeProperty(mDisplay, mRoot, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(mDisplay, False);
}

} // namespace appstest
