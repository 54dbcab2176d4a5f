// Process entry of Tessaly Pad.
#include "actions/KTXMultiDevicesModelManager.h"
#include "actions/soundboard/KTXSoundBoardManager.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "device/KTXDeviceManager.h"
#include "device/KTXDeviceRegistry.h"
#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/Settings.h"
#include "foundation/Version.h"
#include "foundation/orv/OrvSQLite.h"
#include "gui/ForegroundWatch.h"
#include "gui/HighDpiScaling.h"
#include "platform/QuitSignals.h"
#include "profiles/KTXPluginManager.h"
#include "resources/TPResources.h"
#include "updates/KTXUsageTracking.h"

#include <QApplication>
#include <QSettings>
#include <QThread>

#include <string>

ORV_DBG_MODULE("MainWindow")

int main(int argc, char* argv[])
{
    OrvSQLiteConfigure();
    TPResources_Init();
    RegisterDeviceKinds();

    // The settings object of the run, kept until main returns.
    QSettings settings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication));

    dbgcommand("null");
    dbgcommand("syslog");
    PlatformLoggingHook();

    QCoreApplication::setOrganizationName(QStringLiteral("Korvain"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly Pad"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kTessalyPadVersion));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    qputenv("QT_BEARER_POLL_TIMEOUT", "-1");
    configureHighDpiScaling();

    QApplication app(argc, argv);
    QThread::currentThread()->setObjectName(QStringLiteral("UI Thread"));

    if (!platform::installQuitSignalHandlers([]() {
            KTXLOG("Quit signal received, shutting down");
            QCoreApplication::quit();
        }))
        KTXLOG("Could not install the quit signal handlers");

    RotateLogs();
    dbgcommand(("logfile " + LogFilePath(KTXApplicationInformation::GetLogsFolder(), 0)).c_str());

    if (argc >= 2) {
        KTXLOG("Arguments:");
        for (int i = 0; i < argc; ++i)
            KTXLOG("%s", argv[i]);
    }

    if (IsAnotherInstanceRunning()) {
        KTXLOG("Another Tessaly Pad instance is running. Quit!");
        return -1;
    }

    KTXLOG("Using preferences from %s", settings.fileName().toUtf8().constData());
    PlatformStartupHook();
    // The system side of the foreground-application watch, in place before
    // any profile bound to an application is loaded.
    X11ForegroundWindowHook foregroundHook;
    SetForegroundWindowHook(&foregroundHook);
    Settings::MigrateProfilesInfo();
    KTXPluginManager::GetInstance()->LoadPluginsInFolder(KTXApplicationInformation::GetBuiltinPluginsPath());
    KTXDeviceManager::GetInstance()->Start(deviceTypesForMask(kKTXFamilyAll));
    KTXSoundBoardManager::GetInstance()->Initialize();
    // The usage summary counts the keypads the program knows.
    KTXUsageTracking::instance()->SetDeviceIdsSource(
        []() { return KTXMultiDevicesModelManager::GetInstance()->GetDeviceUUIDs(); });

    // The main window, frameless with its own title bar; shown unless the
    // program starts in the tray.
    MainWindow* window = mainWindowInstance(nullptr);
    window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->RestyleTitleBar();
    if (!(argc >= 2 && std::string(argv[1]) == "--runinbk"))
        window->bringWindowToFront();

    const int result = app.exec();
    KTXLOG("Event loop ended with %d", result);
    delete window;
    KTXDeviceManager::GetInstance()->Stop();
    KTXSoundBoardManager::GetInstance()->Shutdown();
    SetForegroundWindowHook(nullptr);
    return result;
}
