#include "app/Startup.h"

#include "actions/KTXAction.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "actions/soundboard/KTXSoundBoardManager.h"
#include "app/CommandLine.h"
#include "app/KTXTessalyPadApplication.h"
#include "app/MainWindow.h"
#include "bridges/ipc/IPC_TessalyPad_Thread.h"
#include "bridges/obs/IPC_Thread.h"
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/QtMessageLog.h"
#include "foundation/Settings.h"
#include "foundation/Version.h"
#include "foundation/orv/OrvFile.h"
#include "foundation/orv/OrvSQLite.h"
#include "gui/ForegroundWatch.h"
#include "gui/HighDpiScaling.h"
#include "gui/StyledMessageBox.h"
#include "gui/WebEngineSandbox.h"
#include "gui/WidgetStyles.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "platform/ProgramStart.h"
#include "platform/QuitSignals.h"
#include "preferences/Preference.h"
#include "profiles/KTXPluginManager.h"
#include "resources/TPResources.h"
#include "services/AccountMgr.h"
#include "services/base/KTXServiceInstance.h"
#include "updates/KTXUsageTracking.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QOpenGLContext>
#include <QSettings>
#include <QThread>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

ORV_DBG_MODULE("MainWindow")

// The lines of the start-up and shutdown carry the function name "main".
#define MAINLOG(...) dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "main", __VA_ARGS__)
#define MAINNOTE(...) dbgprintf_(kDbgLevelInfo, "TessalyPad", "", "main", __VA_ARGS__)
#define MAINERROR(...) dbgprintf_(kDbgLevelError, "TessalyPad", "", "main", __VA_ARGS__)

namespace {

// The toolkit version the program is written for, given to the
// application object.
constexpr int kToolkitVersion = 0x050901;

bool argumentIs(int argc, char* argv[], const char* option)
{
    return argc >= 2 && argv[1] && std::strcmp(argv[1], option) == 0;
}

// Argument 1 when it names an existing file (not a folder); empty otherwise.
std::string fileArgument(int argc, char* argv[])
{
    if (argc < 2 || !argv[1] || !*argv[1])
        return std::string();
    const std::string path(argv[1]);
    return OrvFile_FileExists(path) ? path : std::string();
}

// The request's life as this process can be sure of it: the mailbox stamps
// and compares wall-clock times in whole milliseconds, so a request may count
// as expired a millisecond or two before its life has passed here.
constexpr qint64 kSureRequestLifeMs = kHandOverRequestLifeMs - 10;
// The wait for the take ends this long before that, so that a slot found
// free during the wait was freed while the request was alive.
constexpr qint64 kTakeWaitMarginMs = 90;

// Waits until the running instance took the request written since sent
// started: its channel frees the slot once it has handled the request. A
// slot found free only at the end of the request's life may have been
// emptied of the unread request, so that counts as not taken.
bool requestTaken(IPC_TessalyPad_Thread& channel, const QElapsedTimer& sent)
{
    const qint64 left = kSureRequestLifeMs - kTakeWaitMarginMs - sent.elapsed();
    return left > 0 && channel.waitForFreeSlot(int(left)) && sent.elapsed() < kSureRequestLifeMs;
}

} // namespace

std::string LogFilePath(const std::string& folder, int number)
{
    return folder + "/TessalyPad" + std::to_string(number) + ".log";
}

void RotateLogs()
{
    const std::string folder = KTXApplicationInformation::GetLogsFolder();
    if (folder.empty())
        return;
    const std::string oldest = LogFilePath(folder, 9);
    if (OrvFile_FileExists(oldest) && !OrvFile_DeleteFile(oldest))
        KTXLOG("Failed to delete the old logs file %s", oldest.c_str());
    for (int number = 8; number >= 0; --number) {
        const std::string from = LogFilePath(folder, number);
        const std::string to = LogFilePath(folder, number + 1);
        if (OrvFile_FileExists(from) && !OrvFile_Rename(from, to))
            KTXLOG("Failed to rename the old logs file %s to %s", from.c_str(), to.c_str());
    }
}

namespace {

// The mailbox between two instances in a runtime folder (see
// IPC_TessalyPad_Thread.h): the running instance has it from the moment its
// main window exists until its event loop ends.
constexpr char kInstanceMailbox[] = "Korvain/TessalyPad/TESSALYPADINTERNALSHM";

// The locks of the instance, held from the first call of CheckInstanceLock
// that takes them until the event loop ends (ReleaseInstanceLock).
platform::InstanceLock& nameLock()
{
    static platform::InstanceLock lock;
    return lock;
}

platform::RuntimeFolderLock& userLock()
{
    static platform::RuntimeFolderLock lock;
    return lock;
}

// The same folder: a path and the same path as another process sees it.
bool sameFolder(const std::string& one, const std::string& other)
{
    struct stat first;
    struct stat second;
    return stat(one.c_str(), &first) == 0 && stat(other.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool isFolderOfTheUsers(const std::string& folder)
{
    struct stat info;
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
}

// The running instance's runtime folder as this start reaches it. The
// instance may run in another mount namespace (a sandbox that shares the
// network, so that its name answers here), where the same path is another
// folder: the folder is then reached through the instance's own view of the
// file system, /proc/<pid>/root, which the kernel lets processes of the same
// user follow. Empty when neither view is a folder of the user's here.
std::string reachableRunningFolder(const std::string& folder, pid_t holder)
{
    if (holder > 0) {
        const std::string throughHolder = "/proc/" + std::to_string(holder) + "/root" + folder;
        if (isFolderOfTheUsers(throughHolder) && !sameFolder(throughHolder, folder))
            return throughHolder;
    }
    return isFolderOfTheUsers(folder) ? folder : std::string();
}

// Why the runtime folder that the running instance named cannot be reached
// from here; empty when it is a folder of the user's. Its mailbox is looked
// for when the instance is known to be ready (waitForRunningMailbox waits
// for the mailbox of an instance that is still starting); a folder that
// holds none then lies on another file system (in a chroot, in another mount
// namespace that this start cannot see into), where the same path names
// another folder, or none.
std::string unreachableRunningFolder(const std::string& folder, bool ready)
{
    const std::string named = "the running instance names the runtime folder " + folder + ", which ";
    const char* elsewhere = ": the instance runs on another file system (a chroot, another mount namespace)";
    struct stat info;
    if (stat(folder.c_str(), &info) != 0)
        return named +
               (errno == ENOENT ? std::string("does not exist here")
                                : "cannot be reached here (" + std::string(std::strerror(errno)) + ")") +
               elsewhere;
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return named + "is not a folder of the user's here" + elsewhere;
    if (!ready)
        return std::string();
    const std::string mailbox = folder + "/" + kInstanceMailbox;
    if (lstat(mailbox.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid())
        return named + "holds no mailbox of the instance here" + elsewhere;
    return std::string();
}

// What the start found of the two locks.
struct LocksFound
{
    std::string folder;        // the runtime folder of this start; empty: none
    std::string folderProblem; // why there is none
    platform::InstanceLock::Result byFile = platform::InstanceLock::Result::Unavailable;
    std::string fileProblem; // why the user's lock file cannot be had
    platform::InstanceLock::Result byName = platform::InstanceLock::Result::Unavailable;
    std::string nameProblem; // what keeps the name from this start
};

// Takes the user's lock file, then the name; the name is only looked at
// when the file says that another instance runs or this start has no
// runtime folder, and the file is let go again when this start will not
// run.
LocksFound takeLocks()
{
    LocksFound found;
    found.folder = platform::userRuntimeBaseFolder(&found.folderProblem);
    const std::string file = platform::userLockPath(&found.fileProblem);
    if (!file.empty())
        found.byFile = userLock().acquire(file, &found.fileProblem, found.folder);
    if (found.folder.empty())
        userLock().release();
    const bool runs = !found.folder.empty() && found.byFile != platform::InstanceLock::Result::HeldElsewhere;
    found.byName =
        nameLock().acquire(platform::instanceLockName(), runs ? found.folder : std::string(), &found.nameProblem);
    if (found.byName != platform::InstanceLock::Result::Held && found.byName != platform::InstanceLock::Result::Blocked)
        userLock().release();
    return found;
}

// Another instance of the user's runs: where, as the name's answer or the
// user's lock file says, and whether this start can reach it there.
InstanceLockCheck runningElsewhere(const LocksFound& found)
{
    InstanceLockCheck check;
    std::string running = nameLock().holderRuntimeFolder();
    check.holder = nameLock().holderPid();
    // An instance that answers no name (another account holds it) says where
    // it runs in the user's lock file; one that has not written there yet
    // is taken to run with this start's folder.
    if (running.empty() && found.byFile == platform::InstanceLock::Result::HeldElsewhere) {
        running = userLock().holderRuntimeFolder();
        check.holder = userLock().holderPid();
    }
    if (running.empty())
        running = found.folder;
    check.starting =
        found.byFile == platform::InstanceLock::Result::HeldElsewhere && !userLock().holderReady() && check.holder > 0;
    const std::string reached = running.empty() ? std::string() : reachableRunningFolder(running, check.holder);
    check.problem = running.empty() ? "the running instance does not say which runtime folder it runs with"
                                    : unreachableRunningFolder(reached.empty() ? running : reached, !check.starting);
    if (!check.problem.empty()) {
        check.state = InstanceLockState::Unreachable;
        return check;
    }
    // The running instance's mailbox lies in its runtime folder, which this
    // start's environment may not name (a shell without the session's
    // variables, `su` back to the user).
    if (reached != found.folder)
        platform::keepRuntimeBaseFolder(reached);
    check.state = InstanceLockState::HeldElsewhere;
    return check;
}

// This start holds the locks: it runs, in its program folder in the runtime
// folder, which must be had.
InstanceLockCheck runningHere(const LocksFound& found)
{
    InstanceLockCheck check;
    std::string problem;
    if (platform::programRuntimeFolder(&problem).empty()) {
        ReleaseInstanceLock();
        check.noFolder = true;
        check.problem = problem;
        return check;
    }
    check.state = InstanceLockState::Held;
    if (found.byName == platform::InstanceLock::Result::Blocked) {
        // Another account can hold the name: the user's lock file, which no
        // other account can reach, decides alone.
        check.note = found.nameProblem + "; one instance runs per user, this one in " + found.folder;
        check.note[0] = char(std::toupper(static_cast<unsigned char>(check.note[0])));
    } else if (found.byFile != platform::InstanceLock::Result::Held) {
        check.note = "The user's lock file cannot be had: " + found.fileProblem;
    }
    return check;
}

} // namespace

InstanceLockCheck CheckInstanceLock()
{
    using Result = platform::InstanceLock::Result;
    InstanceLockCheck check;
    if (nameLock().held() || userLock().held()) {
        check.state = InstanceLockState::Held;
        return check;
    }
    const LocksFound found = takeLocks();
    if (found.byName == Result::HeldElsewhere)
        return runningElsewhere(found);
    if (found.byName == Result::Stalled) {
        // A process of the user's holds the name and does not answer: the
        // user's own instance, stopped or frozen, never a stranger.
        check.holder = nameLock().holderPid();
        check.problem = found.nameProblem;
        return check;
    }
    if (found.byFile == Result::HeldElsewhere &&
        (found.byName == Result::Blocked || found.byName == Result::Unavailable))
        return runningElsewhere(found);
    if (found.byName == Result::Held ||
        (found.byName == Result::Blocked && found.byFile == Result::Held && userLock().held()))
        return runningHere(found);
    check.noFolder = found.folder.empty();
    if (found.byName == Result::Blocked)
        check.problem = found.folder.empty() ? found.folderProblem + "; " + found.nameProblem
                                             : found.nameProblem + "; " + found.fileProblem;
    else
        check.problem = found.folder.empty() ? found.folderProblem : found.nameProblem;
    return check;
}

void ReleaseInstanceLock()
{
    nameLock().release();
    userLock().release();
}

void NoteInstanceReady()
{
    userLock().noteReady();
}

std::string AdoptRuntimeFolder()
{
    std::string passedOver;
    const std::string folder = platform::userRuntimeBaseFolder(nullptr, &passedOver);
    if (folder.empty())
        return passedOver;
    platform::keepRuntimeBaseFolder(folder);
    if (passedOver.empty())
        return passedOver;
    return passedOver + "; the runtime folder is " + folder;
}

ToolkitRuntimeFolder::ToolkitRuntimeFolder()
{
    const char* value = getenv("XDG_RUNTIME_DIR");
    mHadValue = value != nullptr;
    if (value)
        mValue = value;
    const std::string folder = platform::userRuntimeBaseFolder();
    if (!folder.empty() && folder != mValue) {
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        mChanged = true;
    }
    if (folder.empty() && !mHadValue) {
        // Without a folder the toolkit makes "runtime-<user>" in the
        // temporary folder: one it made is removed again at the end, when
        // it is still empty.
        const passwd* user = getpwuid(geteuid());
        if (user && user->pw_name) {
            const std::string made = platform::tempFolder() + "/runtime-" + user->pw_name;
            struct stat info;
            if (lstat(made.c_str(), &info) != 0 && errno == ENOENT)
                mToolkitFolder = made;
        }
    }
}

ToolkitRuntimeFolder::~ToolkitRuntimeFolder()
{
    giveBack();
}

void ToolkitRuntimeFolder::giveBack()
{
    if (mChanged) {
        if (mHadValue)
            setenv("XDG_RUNTIME_DIR", mValue.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        mChanged = false;
    }
}

void ToolkitRuntimeFolder::removeToolkitFolder()
{
    // rmdir removes only an empty folder, and never a link's target.
    if (!mToolkitFolder.empty())
        rmdir(mToolkitFolder.c_str());
    mToolkitFolder.clear();
}

ToolkitWithoutOpenGL::ToolkitWithoutOpenGL()
{
    if (!getenv("QT_XCB_GL_INTEGRATION")) {
        setenv("QT_XCB_GL_INTEGRATION", "none", 1);
        mSet = true;
    }
}

ToolkitWithoutOpenGL::~ToolkitWithoutOpenGL()
{
    if (mSet)
        unsetenv("QT_XCB_GL_INTEGRATION");
}

void ToolkitWithoutOpenGL::settle()
{
    if (!mSet)
        return;
    // The platform picks its integration at the first question about
    // OpenGL, which this is; later windows keep that choice.
    if (QGuiApplication::instance())
        QOpenGLContext::supportsThreadedOpenGL();
    unsetenv("QT_XCB_GL_INTEGRATION");
    mSet = false;
}

bool IsQuitRequest(int argc, char* argv[])
{
    return argumentIs(argc, argv, "--quit");
}

namespace {

bool processAlive(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Writes one request (send answers whether it was written: a request the
// running instance has not taken yet is never written over) and waits until
// the running instance took it.
bool sendAndWaitUntilTaken(IPC_TessalyPad_Thread& channel, const std::function<bool()>& send)
{
    if (!send())
        return false;
    // The request is stamped when it is written, a moment before this.
    QElapsedTimer sent;
    sent.start();
    return requestTaken(channel, sent);
}

} // namespace

bool WaitForRunningMailbox(const InstanceLockCheck& lock, std::string* problem)
{
    const std::string mailbox = platform::userRuntimeBaseFolder() + "/" + kInstanceMailbox;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        struct stat info;
        if (lstat(mailbox.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid())
            return true;
        if (!processAlive(lock.holder)) {
            *problem = "the running instance ended before it made its mailbox";
            return false;
        }
        if (waited.elapsed() >= kMailboxWaitMs) {
            *problem = "the running instance has made no mailbox in " + std::to_string(kMailboxWaitMs / 1000) +
                       " s: it is still starting, or it runs on another file system";
            return false;
        }
        QThread::msleep(20);
    }
}

bool HandOverToRunningInstance(int argc, char* argv[])
{
    IPC_TessalyPad_Thread channel(true);
    const std::string path = fileArgument(argc, argv);
    const auto show = [&] { return channel.showWindow(kShmIdApplication); };
    if (path.empty())
        return sendAndWaitUntilTaken(channel, show);
    // The running instance reads the path in its own working folder.
    const QString absolute = QFileInfo(QString::fromLocal8Bit(path.c_str())).absoluteFilePath();
    // Both requests share one slot: the import is written once the running
    // instance took the show request (or that one expired).
    if (!sendAndWaitUntilTaken(channel, show))
        MAINLOG("The running instance did not take the show request; the import request follows it");
    return sendAndWaitUntilTaken(channel, [&] { return channel.importProfile(kShmIdApplication, absolute); });
}

bool RunningInstanceLetGo(pid_t holder, int maxWaitMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Looked at without keeping either lock: the name only asked, the
        // file taken for a moment when free.
        platform::InstanceLock name;
        const bool nameHeld = name.acquire(platform::instanceLockName(), std::string()) ==
                                  platform::InstanceLock::Result::HeldElsewhere &&
                              (holder <= 0 || name.holderPid() == holder);
        bool fileHeld = false;
        if (!nameHeld) {
            platform::RuntimeFolderLock file;
            fileHeld = file.acquire(platform::userLockPath()) == platform::InstanceLock::Result::HeldElsewhere &&
                       (holder <= 0 || file.holderPid() == holder || file.holderPid() <= 0);
        }
        if (!nameHeld && !fileHeld)
            return true;
        if (!processAlive(holder) && holder > 0)
            return true;
        if (waited.elapsed() >= maxWaitMs)
            return false;
        QThread::msleep(20);
    }
}

namespace {

// The program's own log output: the debugger output (a copy on standard
// error) until the log file of the run is open. Until this start is known to
// run as the instance, only errors reach standard error: "--quit" and a start
// that hands over print nothing but what went wrong. Qt's messages go into
// the log too.
void startLogging()
{
    dbgsetstderrlevel(kDbgLevelError);
    dbgcommand("null");
    dbgcommand("syslog");
    PlatformLoggingHook();
    routeQtMessagesToLog();
}

// Names, version and desktop ties of the application, set before the
// application object exists.
void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Korvain"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly Pad"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kTessalyPadVersion));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The desktop ties the windows to the desktop entry "tessalypad.desktop".
    QGuiApplication::setDesktopFileName(QStringLiteral("tessalypad"));
    // No polling of the network configurations. The toolkit turns a
    // negative interval into a warning on standard error at every start; an
    // interval of some 24 days is as good as none and says nothing.
    qputenv("QT_BEARER_POLL_TIMEOUT", "2147483647");
    configureHighDpiScaling();
}

// Hands the quit request to the running instance; true once it took it.
bool askRunningInstanceToQuit()
{
    IPC_TessalyPad_Thread channel(true);
    return sendAndWaitUntilTaken(channel, [&] { return channel.quitSession(kShmIdApplication); });
}

// The window icon and the quit signals, once the application object exists.
void setUpApplication()
{
    QThread::currentThread()->setObjectName(QStringLiteral("UI Thread"));
    QIcon windowIcon;
    windowIcon.addFile(QStringLiteral(":/images/logo.png"));
    windowIcon.addFile(QStringLiteral(":/images/logo@2x.png"));
    QApplication::setWindowIcon(windowIcon);
    if (!platform::installQuitSignalHandlers([]() {
            MAINLOG("Quit signal received, shutting down");
            QCoreApplication::quit();
        }))
        MAINLOG("Could not install the quit signal handlers");
}

// Only the start that runs as the instance rotates the logs and bounds the
// log (its file, and its copy on standard error) by kLogFileSizeLimit. A
// start that gives way, or cannot tell, leaves the running instance's open
// log where it is and adds its lines to it. The running instance moves its
// log aside once more whenever it reaches its size limit.
void openLogFile(bool runsAsTheInstance)
{
    const std::string logsFolder = KTXApplicationInformation::GetLogsFolder();
    if (logsFolder.empty())
        return; // no folder for it: no log file (never one in the current folder)
    if (runsAsTheInstance)
        RotateLogs();
    dbgcommand(("logfile " + LogFilePath(logsFolder, 0)).c_str());
    if (runsAsTheInstance)
        dbgsetlogfilelimit(
            kLogFileSizeLimit, [](void*) { RotateLogs(); }, nullptr);
}

// The one box of a start that has no instance lock; it ends the start.
void showNoInstanceLockBox(const std::string& problem, bool noFolder)
{
    if (!noFolder) {
        showStyledMessageBox(
            QCoreApplication::translate("Startup", "Tessaly Pad cannot take its instance lock."),
            QCoreApplication::translate(
                "Startup", "Without the lock it cannot tell whether it runs already, and two instances would both "
                           "act on every key press, so it does not start.\n\n%1")
                .arg(QString::fromLocal8Bit(problem.c_str())),
            QCoreApplication::translate("Startup", "OK"), QString(), false, QString(), nullptr, false);
        return;
    }
    showStyledMessageBox(
        QCoreApplication::translate("Startup", "Tessaly Pad has no folder for its instance lock."),
        QCoreApplication::translate(
            "Startup", "Without the lock it cannot tell whether it runs already, and two instances would both act "
                       "on every key press, so it does not start.\n\n%1\n\nThe folder is $XDG_RUNTIME_DIR when "
                       "that is a folder of yours, else tessalypad/runtime in your cache folder ($XDG_CACHE_HOME, "
                       "else ~/.cache), which must be a folder of yours and not a link.")
            .arg(QString::fromLocal8Bit(problem.c_str())),
        QCoreApplication::translate("Startup", "OK"), QString(), false, QString(), nullptr, false);
}

void logArguments(int argc, char* argv[])
{
    if (argc >= 2) {
        MAINLOG("Arguments:");
        for (int i = 0; i < argc; ++i)
            MAINLOG("%s", argv[i]);
    }
}

// "--runinbk" starts without the window, except at the very first launch,
// which this notes in the settings.
bool startsHidden(int argc, char* argv[])
{
    bool startHidden = argumentIs(argc, argv, "--runinbk");
    QSettings launched(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication));
    if (!launched.value(QStringLiteral("hasBeenLaunchedBefore"), false).toBool()) {
        launched.setValue(QStringLiteral("hasBeenLaunchedBefore"), true);
        startHidden = false;
    }
    return startHidden;
}

void registerMetaTypes()
{
    qRegisterMetaType<KTXAction*>("KTXAction*");
    qRegisterMetaType<const KTXAction*>("const KTXAction*");
    KTXServiceInstance_RegisterMetaTypes();
}

// The profile settings brought up to date, the built-in plugins, the
// keypads, the sound board and the accounts.
void loadPluginsAndStartDevices()
{
    Settings::MigrateProfilesInfo();
    KTXPluginManager::GetInstance()->LoadPluginsInFolder(KTXApplicationInformation::GetBuiltinPluginsPath());
    KTXDeviceManager::GetInstance()->Start(deviceTypesForMask(kKTXFamilyAll));
    KTXSoundBoardManager::GetInstance()->Initialize();
    // The usage summary counts the keypads the program knows.
    KTXUsageTracking::instance()->SetDeviceIdsSource(
        []() { return KTXMultiDevicesModelManager::GetInstance()->GetDeviceUUIDs(); });
    AccountMgr::instance();
}

// A profile handed over by a second start is imported once the
// preferences dialog exists.
void acceptHandedOverProfiles(KTXTessalyPadApplication& app)
{
    IPC_TessalyPad_Thread::SetProfileImporter([&app](const QString& path) {
        if (!Preference::GetInstance())
            return false;
        app.ImportProfileFile(path);
        return true;
    });
}

// The window draws its own frame and title bar.
void styleMainWindow(MainWindow* window)
{
    window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setStyleSheet(QStringLiteral("QMainWindow {background: %1;}").arg(sheetColour(StyleColour::Window)));
    window->RestyleTitleBar();
}

void importFileArgument(int argc, char* argv[])
{
    const std::string importPath = fileArgument(argc, argv);
    if (!importPath.empty()) {
        MAINLOG("Importing: %s", importPath.c_str());
        Preference::ImportProfile(Preference::GetInstance(), importPath);
    }
}

// The device threads first, then the managers.
void shutDown(MainWindow* window)
{
    KTXDeviceManager::GetInstance()->Stop();
    MAINLOG("Shutdown: device manager stopped");
    KTXSoundBoardManager::GetInstance()->Shutdown();
    MAINLOG("Shutdown: sound board shut down");
    IPC_TessalyPad_Thread::SetProfileImporter(nullptr);
    delete window;
    MAINLOG("Shutdown: main window deleted");
    AccountMgr::DeleteInstance();
    MAINLOG("Shutdown: account manager deleted");
    // Only now: the account manager's services joined their workers, whose
    // requests may have run until then.
    curl_global_cleanup();
    MAINLOG("Shutdown: libcurl cleaned up");
    IPC_Thread::DeleteInstance();
    IPC_TessalyPad_Thread::DeleteInstance();
    MAINLOG("Shutdown: shared-memory channels deleted");
    SetForegroundWindowHook(nullptr);
}

// What this start found out about the instance lock before anything else:
// the lock's state and what goes with it, and a note about the runtime
// folder adopted.
struct InstanceCheck
{
    std::string runtimeNote;
    // The runtime folder this start adopted, before it took the running
    // instance's.
    std::string ownFolder;
    InstanceLockCheck lock;
};

InstanceCheck checkInstanceLock()
{
    InstanceCheck check;
    // Before anything asks for the runtime folder.
    check.runtimeNote = AdoptRuntimeFolder();
    check.ownFolder = platform::userRuntimeBaseFolder();
    check.lock = CheckInstanceLock();
    return check;
}

// What keeps a start without the instance lock from running, for the log.
std::string noInstanceLockText(const InstanceLockCheck& lock)
{
    return (lock.noFolder ? "no folder for the instance lock: " : "the instance lock cannot be had: ") + lock.problem;
}

// A quit request goes to the running instance, never into a folder that is
// not its own, and "--quit" ends once that instance took it and let go of
// its locks, so that a start right after it runs. With no instance running
// there is nothing to end.
int sendQuitRequest(const InstanceCheck& instance)
{
    if (instance.lock.state == InstanceLockState::Unavailable) {
        MAINERROR("Cannot ask a running instance to quit: %s", noInstanceLockText(instance.lock).c_str());
        return kNoInstanceLockExitCode;
    }
    if (instance.lock.state == InstanceLockState::Unreachable) {
        MAINERROR("Cannot ask the running instance to quit: %s", instance.lock.problem.c_str());
        return 1;
    }
    if (instance.lock.state == InstanceLockState::Held) {
        ReleaseInstanceLock();
        return 0;
    }
    std::string problem;
    if (instance.lock.starting && !WaitForRunningMailbox(instance.lock, &problem)) {
        MAINERROR("Cannot ask the running instance to quit: %s", problem.c_str());
        return 1;
    }
    if (!askRunningInstanceToQuit()) {
        MAINERROR("The running instance did not take the quit request: it may run on");
        return 1;
    }
    if (!RunningInstanceLetGo(instance.lock.holder, kQuitLetGoWaitMs)) {
        MAINERROR("The running instance took the quit request but still holds its instance lock after %d s",
                  kQuitLetGoWaitMs / 1000);
        return 1;
    }
    return 0;
}

// The log file of the run and its first lines.
void startLogFile(int argc, char* argv[], const InstanceCheck& instance)
{
    openLogFile(instance.lock.state == InstanceLockState::Held);
    logArguments(argc, argv);
    if (!instance.runtimeNote.empty())
        MAINNOTE("%s", instance.runtimeNote.c_str());
    if (!instance.lock.note.empty())
        dbgprintf_(kDbgLevelWarning, "TessalyPad", "", "main", "%s", instance.lock.note.c_str());
    if (instance.lock.state == InstanceLockState::Unavailable)
        MAINERROR("Not started: %s", noInstanceLockText(instance.lock).c_str());
}

// The libraries and registries that everything after them uses.
void initializeLibraries()
{
    OrvSQLiteConfigure();
    TPResources_Init();
    RegisterDeviceKinds();
}

// The toolkit never sees the user's arguments (the program reads its own
// from argv), only the program path and the X resource name, which becomes
// the instance part of the windows' WM_CLASS ("tessalypad"; the class part
// is the application name, "Tessaly Pad"). Kept as long as the application
// object, which keeps them.
struct ToolkitArguments
{
    ToolkitArguments(int programArgc, char* programArgv[])
        : argv{programArgc > 0 && programArgv[0] ? programArgv[0] : programName, nameOption, programName, nullptr}
    {
    }

    char programName[11] = "tessalypad";
    char nameOption[6] = "-name";
    char* argv[4];
    int argc = 3;
};

// The start that cannot take the instance lock shows why and ends.
int refuseWithoutInstanceLock(const InstanceCheck& instance, ToolkitRuntimeFolder& toolkitFolder)
{
    showNoInstanceLockBox(instance.lock.problem, instance.lock.noFolder);
    toolkitFolder.removeToolkitFolder();
    return kNoInstanceLockExitCode;
}

// What handOver answers when the running instance did not take the request
// but may be ending: the start looks at the lock again.
constexpr int kLookAgain = -1;

// Another instance runs: this start hands its request over and ends. The
// exit code tells the desktop's opener whether the request (an import, say)
// reached the running instance. The hand-over needs no application object,
// and so no display: a start from cron, ssh or a script hands over too. A
// request the instance did not take (it may be ending, after a quit) sends
// the start back to the lock, up to kHandOverRounds times.
int handOver(int argc, char* argv[], const InstanceCheck& instance, int round)
{
    MAINLOG("Another Tessaly Pad instance is running. Quit!");
    if (instance.lock.state == InstanceLockState::Unreachable && round > 0) {
        // Its mailbox went with the request it did not take.
        MAINLOG("No hand-over: %s", instance.lock.problem.c_str());
        MAINERROR("The running instance did not take the request");
        return 1;
    }
    if (instance.lock.state == InstanceLockState::Unreachable) {
        MAINERROR("Cannot hand the request to the running instance: %s", instance.lock.problem.c_str());
        return 1;
    }
    MAINLOG("The running instance uses the runtime folder %s", platform::userRuntimeBaseFolder().c_str());
    std::string problem;
    if (instance.lock.starting && !WaitForRunningMailbox(instance.lock, &problem)) {
        // An instance that lives on without a mailbox is not waited for
        // again; one that ended leaves the lock to this start.
        if (processAlive(instance.lock.holder)) {
            MAINERROR("Cannot hand the request to the running instance: %s", problem.c_str());
            return 1;
        }
        MAINLOG("No hand-over: %s", problem.c_str());
    } else if (HandOverToRunningInstance(argc, argv)) {
        return 0;
    }
    if (round + 1 < kHandOverRounds)
        return kLookAgain;
    MAINERROR("The running instance did not take the request");
    return 1;
}

// This start runs as the instance: the whole log on standard error from
// here on.
void startAsTheInstance(const QSettings& settings)
{
    dbgsetstderrlevel(kDbgLevelDebug);
    registerMetaTypes();
    MAINLOG("Using preferences from %s", settings.fileName().toUtf8().constData());
    Settings::RemoveSaveLeftovers();
    PlatformStartupHook();
}

// The main window, styled, and brought up unless the start is hidden.
MainWindow* showMainWindow(bool startHidden)
{
    MainWindow* window = mainWindowInstance(nullptr);
    styleMainWindow(window);
    if (!startHidden)
        window->bringWindowToFront();
    return window;
}

// Once the event loop has ended, a start may run: this instance takes no
// more requests (its channel goes first, so that it never takes one meant
// for the next instance), writes what it has still to save, and lets go of
// its locks before the long shutdown.
void letTheNextInstanceRun()
{
    IPC_TessalyPad_Thread::DeleteInstance();
    Settings::SaveNow();
    ReleaseInstanceLock();
    MAINLOG("Instance lock released");
}

int runEventLoop(KTXTessalyPadApplication& app, MainWindow* window)
{
    const int result = app.exec();
    MAINLOG("Event loop ended with %d", result);
    letTheNextInstanceRun();
    shutDown(window);
    return result;
}

} // namespace

int TessalyPadMain(int argc, char* argv[])
{
    // The environment the user started the program with, before the program
    // sets variables of its own for the toolkit and the web engine: every
    // program it starts gets this one (platform/ProgramStart.h).
    platform::keepUserEnvironment();
    // "--help", "--version" and words the program does not know end the
    // process before anything else runs.
    if (const std::optional<int> exitCode = HandleCommandLine(argc, argv))
        return *exitCode;
    startLogging();
    InstanceCheck instance = checkInstanceLock();
    if (IsQuitRequest(argc, argv))
        return sendQuitRequest(instance);
    startLogFile(argc, argv, instance);
    for (int round = 0; instance.lock.state == InstanceLockState::HeldElsewhere ||
                        instance.lock.state == InstanceLockState::Unreachable;
         ++round) {
        const int handedOver = handOver(argc, argv, instance, round);
        if (handedOver != kLookAgain)
            return handedOver;
        platform::keepRuntimeBaseFolder(instance.ownFolder);
        instance.lock = CheckInstanceLock();
        if (instance.lock.state == InstanceLockState::Held) {
            MAINLOG("The running instance has ended: this start runs as the instance");
            openLogFile(true);
        }
    }
    initializeLibraries();
    // The settings object of the run, kept until the end.
    QSettings settings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication));
    setApplicationIdentity();

    ToolkitArguments toolkitArguments(argc, argv);
    ToolkitRuntimeFolder toolkitFolder;
    ToolkitWithoutOpenGL withoutOpenGL;
    KTXTessalyPadApplication app(toolkitArguments.argc, toolkitArguments.argv, kToolkitVersion);
    withoutOpenGL.settle();
    // The user's XDG_RUNTIME_DIR back in the process's environment.
    toolkitFolder.giveBack();
    setUpApplication();
    if (instance.lock.state == InstanceLockState::Unavailable)
        return refuseWithoutInstanceLock(instance, toolkitFolder);
    const bool startHidden = startsHidden(argc, argv);

    startAsTheInstance(settings);
    prepareWebEngineSandbox();
    // The system side of the foreground-application watch, in place before
    // any profile bound to an application is loaded.
    X11ForegroundWindowHook foregroundHook;
    SetForegroundWindowHook(&foregroundHook);
    loadPluginsAndStartDevices();
    acceptHandedOverProfiles(app);
    MainWindow* window = showMainWindow(startHidden);
    // The main window made the mailbox: later starts hand over at once.
    NoteInstanceReady();
    Preference::CreateInstance(window);
    importFileArgument(argc, argv);
    return runEventLoop(app, window);
}
