#include "app/Startup.h"

#include "actions/KTXAction.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "actions/soundboard/KTXSoundBoardManager.h"
#include "app/CommandLine.h"
#include "app/HandOver.h"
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
#include "platform/ProgramStart.h"
#include "platform/QuitSignals.h"
#include "platform/X11Desktop.h"
#include "preferences/Preference.h"
#include "profiles/KTXPluginManager.h"
#include "resources/TPResources.h"
#include "services/AccountMgr.h"
#include "services/base/KTXServiceInstance.h"
#include "updates/KTXUsageTracking.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QThread>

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
            QuitTheProgram("a quit signal");
        }))
        MAINLOG("Could not install the quit signal handlers");
}

// Only the start that runs as the instance copies its whole log on standard
// error from here on, rotates the logs and bounds the log (its file, and its
// copy on standard error) by kLogFileSizeLimit. A start that gives way, or
// cannot tell, leaves the running instance's open log where it is and adds
// its lines to it. The running instance moves its log aside once more
// whenever it reaches its size limit.
void openLogFile(bool runsAsTheInstance)
{
    if (runsAsTheInstance)
        dbgsetstderrlevel(kDbgLevelDebug);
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
    if (!Settings::GetHasBeenLaunchedBefore()) {
        Settings::SetHasBeenLaunchedBefore();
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
// preferences dialog exists. A copy that a start made for it in this
// instance's temporary folder goes once it is imported.
void acceptHandedOverProfiles(KTXTessalyPadApplication& app)
{
    IPC_TessalyPad_Thread::SetProfileImporter([&app](const QString& path) {
        if (!Preference::GetInstance())
            return false;
        app.ImportProfileFile(path);
        const std::string copy = HandedOverCopyFolder(path.toLocal8Bit().toStdString());
        std::string problem;
        if (!copy.empty() && !platform::removeTreeWithoutFollowingLinks(copy, &problem))
            MAINERROR("Could not remove the handed-over copy of the profile file: %s", problem.c_str());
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
    const std::string importPath = ProfileFileArgument(argc, argv);
    if (!importPath.empty()) {
        MAINLOG("Importing: %s", importPath.c_str());
        Preference::ImportProfile(Preference::GetInstance(), importPath);
    }
}

// The managers, once the keypads are closed (letTheNextInstanceRun).
void shutDown(MainWindow* window)
{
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

// The log file of the run and its first lines. The instance copies its
// whole log on standard error from here on, so that what it says of its
// lock reaches the user who started it.
void startLogFile(int argc, char* argv[], const KTXSingleInstance& instance)
{
    openLogFile(instance.check().state == InstanceLockState::Held);
    logArguments(argc, argv);
    if (!instance.runtimeNote().empty())
        MAINNOTE("%s", instance.runtimeNote().c_str());
    for (const std::string& note : instance.check().notes)
        dbgprintf_(kDbgLevelWarning, "TessalyPad", "", "main", "%s", note.c_str());
    if (instance.check().state == InstanceLockState::Unavailable)
        MAINERROR("Not started: %s", NoInstanceLockText(instance.check()).c_str());
}

// What the start said of its lock on standard error and in the log, told
// also where a user who started the program from the desktop sees it: in a
// message of the tray icon, or, where the desktop has no tray, in a box that
// waits for nothing.
void tellLockNotes(MainWindow* window, const KTXSingleInstance& instance)
{
    const std::vector<std::string>& notes = instance.check().notes;
    if (notes.empty())
        return;
    QStringList lines;
    for (const std::string& note : notes)
        lines << QString::fromLocal8Bit(note.c_str());
    const QString title = QCoreApplication::translate("Startup", "Tessaly Pad runs without its usual instance lock.");
    const QString text = lines.join(QLatin1Char('\n'));
    QSystemTrayIcon* tray = window->TrayIcon();
    if (tray && tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) {
        tray->showMessage(title, text, QSystemTrayIcon::Warning, 30000);
        return;
    }
    QMessageBox* box =
        createStyledMessageBox(title, text, QCoreApplication::translate("Startup", "OK"), QString(), false);
    box->setParent(window, box->windowFlags());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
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
int refuseWithoutInstanceLock(const InstanceLockCheck& lock, ToolkitRuntimeFolder& toolkitFolder)
{
    showNoInstanceLockBox(lock.problem, lock.noFolder);
    toolkitFolder.removeToolkitFolder();
    return kNoInstanceLockExitCode;
}

// Whether a start that does not run can show a box: the toolkit's X11
// platform (the program's, unless QT_QPA_PLATFORM names another) with an X
// server that answers. A start from cron, ssh or a script without a display
// says what went wrong on standard error and in the log alone.
bool boxCanBeShown()
{
    const QByteArray toolkitPlatform = qgetenv("QT_QPA_PLATFORM");
    return (toolkitPlatform.isEmpty() || toolkitPlatform.startsWith("xcb")) && platform::x11::displayAvailable();
}

// The one box of a start whose hand-over failed: a start from the desktop
// (the file manager's opener, the applications menu) has no terminal to
// read its standard error in. It ends the start with 1.
int tellTheFailedHandOver(const std::string& failure, ToolkitRuntimeFolder& toolkitFolder)
{
    showStyledMessageBox(QCoreApplication::translate("Startup", "Tessaly Pad could not hand your request to the "
                                                                "running instance."),
                         QCoreApplication::translate("Startup", "Tessaly Pad runs already, so this start hands its "
                                                                "request to it and ends, but that did not work:\n\n%1")
                             .arg(QString::fromLocal8Bit(failure.c_str())),
                         QCoreApplication::translate("Startup", "OK"), QString(), false, QString(), nullptr, false);
    toolkitFolder.removeToolkitFolder();
    return 1;
}

// This start runs as the instance (its log file is open, its whole log on
// standard error).
void startAsTheInstance(const QSettings& settings)
{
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

// The instance, from the moment its mailbox is made until its shutdown
// begins: QuitTheProgram's to tell that it is ending.
KTXSingleInstance* gRunningInstance = nullptr;
// The quit has begun: the instance takes no more requests.
bool gQuitBegun = false;

// The first step of every quit: this instance takes no more requests and
// says so (its name answers nothing, its lock file says "ending"), so that
// a start that meets it from now on takes its request back, waits for it to
// let go of its locks and runs; the imports it took before are carried out
// now, while the event loop still runs. Once per run.
void stopTakingRequests(const char* reason)
{
    if (gQuitBegun || !gRunningInstance)
        return;
    gQuitBegun = true;
    MAINLOG("Quitting (%s): this instance takes no more requests", reason);
    IPC_TessalyPad_Thread* channel = IPC_TessalyPad_Thread::GetInstance();
    channel->StopTakingRequests();
    gRunningInstance->noteEnding();
    channel->FinishTakenRequests();
}

// Once the event loop has ended, a start may run. This instance's channel
// goes, so that it never takes a request meant for the next instance. Its
// keypads are closed (their logo shown) and what it has still to save is
// written before it lets go of its locks, so that the next instance draws
// and reads after it; the rest of the shutdown comes after.
void letTheNextInstanceRun(KTXSingleInstance& instance)
{
    IPC_TessalyPad_Thread::DeleteInstance();
    KTXDeviceManager::GetInstance()->Stop();
    MAINLOG("Shutdown: device manager stopped");
    Settings::SaveNow();
    instance.letGoOfTheLocks();
    MAINLOG("Instance lock released");
}

int runEventLoop(KTXTessalyPadApplication& app, MainWindow* window, KTXSingleInstance& instance)
{
    // A quit that came before the event loop (through a box of the start,
    // which runs a loop of its own) ends the run before it.
    const int result = gQuitBegun ? 0 : app.exec();
    MAINLOG("Event loop ended with %d", result);
    // A loop ended by a quit that did not begin with QuitTheProgram.
    stopTakingRequests("the event loop ended");
    gRunningInstance = nullptr;
    letTheNextInstanceRun(instance);
    shutDown(window);
    return result;
}

} // namespace

void QuitTheProgram(const char* reason)
{
    stopTakingRequests(reason);
    QCoreApplication::quit();
}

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
    KTXSingleInstance instance;
    instance.attemptRegistration();
    KTXHandOver handOver(instance, argc, argv);
    if (IsQuitRequest(argc, argv))
        return handOver.quitTheRunningInstance();
    startLogFile(argc, argv, instance);
    const std::optional<int> handedOver = handOver.run();
    if (handedOver && (*handedOver == 0 || !boxCanBeShown()))
        return *handedOver;
    if (handOver.registeredLater()) {
        MAINLOG("The running instance has ended: this start runs as the instance");
        openLogFile(true);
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
    if (handedOver)
        return tellTheFailedHandOver(handOver.failure(), toolkitFolder);
    if (instance.check().state == InstanceLockState::Unavailable)
        return refuseWithoutInstanceLock(instance.check(), toolkitFolder);
    // The leftovers of a save cut short go before the first save of this
    // run (the first launch's mark, below).
    startAsTheInstance(settings);
    const bool startHidden = startsHidden(argc, argv);
    prepareWebEngineSandbox();
    // The system side of the foreground-application watch, in place before
    // any profile bound to an application is loaded.
    X11ForegroundWindowHook foregroundHook;
    SetForegroundWindowHook(&foregroundHook);
    loadPluginsAndStartDevices();
    acceptHandedOverProfiles(app);
    MainWindow* window = showMainWindow(startHidden);
    // The main window made the mailbox: later starts hand over at once.
    instance.noteReady();
    gRunningInstance = &instance;
    tellLockNotes(window, instance);
    Preference::CreateInstance(window);
    importFileArgument(argc, argv);
    return runEventLoop(app, window, instance);
}
