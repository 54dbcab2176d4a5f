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
#include <cstdlib>
#include <cstring>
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
// main window exists until it ends.
constexpr char kInstanceMailbox[] = "Korvain/TessalyPad/TESSALYPADINTERNALSHM";

// Why the runtime folder that the running instance named cannot be reached
// from here; empty when it is a folder of the user's that holds the
// instance's mailbox (an instance that has only just started has none yet,
// and a request it could not take in time anyway is not written). The instance may run on another file system (in a
// chroot, in another mount namespace), where the same path names another
// folder, or none.
std::string unreachableRunningFolder(const std::string& folder)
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
    const std::string mailbox = folder + "/" + kInstanceMailbox;
    if (lstat(mailbox.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid())
        return named + "holds no mailbox of the instance here" + elsewhere + ", or it has only just started";
    return std::string();
}

} // namespace

InstanceLockCheck CheckInstanceLock()
{
    // Held from the first call that takes them to the end of the process.
    static platform::InstanceLock lock;
    static platform::RuntimeFolderLock folderLock;
    InstanceLockCheck check;
    if (lock.held() || folderLock.held()) {
        check.state = InstanceLockState::Held;
        return check;
    }
    // The lock is taken only with a runtime folder to run in; without one it
    // is only looked at, so that a running instance is still found.
    std::string folderProblem;
    const std::string lockFile = platform::runtimeFolderLockPath(&folderProblem);
    const std::string folder = lockFile.empty() ? std::string() : platform::userRuntimeBaseFolder(&folderProblem);
    std::string folderLockProblem;
    if (!folder.empty() &&
        folderLock.acquire(lockFile, &folderLockProblem) == platform::InstanceLock::Result::HeldElsewhere) {
        // An instance runs with this very folder.
        check.state = InstanceLockState::HeldElsewhere;
        return check;
    }
    std::string reason;
    switch (lock.acquire(platform::instanceLockName(), folder, &reason)) {
    case platform::InstanceLock::Result::Held:
        check.state = InstanceLockState::Held;
        if (!folder.empty() && !folderLock.held())
            check.note = "The lock of the runtime folder cannot be had: " + folderLockProblem;
        return check;
    case platform::InstanceLock::Result::HeldElsewhere: {
        folderLock.release();
        // The running instance's mailbox lies in its runtime folder, which
        // this start's environment may not name (a shell without the
        // session's variables, `su` back to the user).
        const std::string& running = lock.holderRuntimeFolder();
        check.problem = unreachableRunningFolder(running);
        if (!check.problem.empty()) {
            check.state = InstanceLockState::Unreachable;
            return check;
        }
        if (running != folder)
            platform::keepRuntimeBaseFolder(running);
        check.state = InstanceLockState::HeldElsewhere;
        return check;
    }
    case platform::InstanceLock::Result::Blocked:
        // Another account can hold the name: the lock of the user's own
        // runtime folder, which no other account can reach, decides alone.
        if (folderLock.held()) {
            check.state = InstanceLockState::Held;
            check.note = reason + "; one instance runs per runtime folder, this one in " + folder;
            check.note[0] = char(std::toupper(static_cast<unsigned char>(check.note[0])));
            return check;
        }
        check.noFolder = folder.empty();
        check.problem = folder.empty() ? folderProblem + "; " + reason : reason + "; " + folderLockProblem;
        return check;
    case platform::InstanceLock::Result::Unavailable:
        break;
    }
    folderLock.release();
    check.noFolder = folder.empty();
    check.problem = folder.empty() ? folderProblem : reason;
    return check;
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

bool HandOverToRunningInstance(int argc, char* argv[])
{
    IPC_TessalyPad_Thread channel(true);
    QElapsedTimer sent;
    sent.start();
    channel.showWindow(kShmIdApplication);
    const std::string path = fileArgument(argc, argv);
    if (path.empty())
        return requestTaken(channel, sent);
    // The running instance reads the path in its own working folder.
    const QString absolute = QFileInfo(QString::fromLocal8Bit(path.c_str())).absoluteFilePath();
    // Both requests share one slot: the import waits until the running
    // instance took the show request (or that one expired).
    if (!channel.waitForFreeSlot(kHandOverSlotWaitMs))
        MAINLOG("The running instance did not take the show request; the import request replaces it");
    sent.restart();
    channel.importProfile(kShmIdApplication, absolute);
    return requestTaken(channel, sent);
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

void askRunningInstanceToQuit()
{
    IPC_TessalyPad_Thread channel(true);
    channel.quitSession(kShmIdApplication);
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
    InstanceLockCheck lock;
};

InstanceCheck checkInstanceLock()
{
    InstanceCheck check;
    // Before anything asks for the runtime folder.
    check.runtimeNote = AdoptRuntimeFolder();
    check.lock = CheckInstanceLock();
    return check;
}

// What keeps a start without the instance lock from running, for the log.
std::string noInstanceLockText(const InstanceLockCheck& lock)
{
    return (lock.noFolder ? "no folder for the instance lock: " : "the instance lock cannot be had: ") + lock.problem;
}

// A quit request is sent whether or not another instance runs, but never
// into a folder that is not the running instance's.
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
    askRunningInstanceToQuit();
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

// Another instance runs: this start hands its request over and ends. The
// exit code tells the desktop's opener whether the request (an import, say)
// reached the running instance. The hand-over needs no application object,
// and so no display: a start from cron, ssh or a script hands over too.
int handOverAndEnd(int argc, char* argv[], const InstanceCheck& instance)
{
    MAINLOG("Another Tessaly Pad instance is running. Quit!");
    if (instance.lock.state == InstanceLockState::Unreachable) {
        MAINERROR("Cannot hand the request to the running instance: %s", instance.lock.problem.c_str());
        return 1;
    }
    MAINLOG("The running instance uses the runtime folder %s", platform::userRuntimeBaseFolder().c_str());
    if (HandOverToRunningInstance(argc, argv))
        return 0;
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

int runEventLoop(KTXTessalyPadApplication& app, MainWindow* window)
{
    const int result = app.exec();
    MAINLOG("Event loop ended with %d", result);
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
    const InstanceCheck instance = checkInstanceLock();
    if (IsQuitRequest(argc, argv))
        return sendQuitRequest(instance);
    startLogFile(argc, argv, instance);
    if (instance.lock.state == InstanceLockState::HeldElsewhere ||
        instance.lock.state == InstanceLockState::Unreachable)
        return handOverAndEnd(argc, argv, instance);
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
    Preference::CreateInstance(window);
    importFileArgument(argc, argv);
    return runEventLoop(app, window);
}
