// Process entry of Tessaly Pad.
#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/Settings.h"
#include "foundation/Version.h"
#include "foundation/orv/OrvFile.h"
#include "platform/QuitSignals.h"

#include <QApplication>
#include <QSettings>
#include <QThread>

#include <string>

ORV_DBG_MODULE("MainWindow")

namespace {

std::string logFilePath(const std::string& folder, int number)
{
    return folder + "/TessalyPad" + std::to_string(number) + ".log";
}

} // namespace

// Keeps the logs of the last ten runs: "TessalyPad0.log" (the current run)
// to "TessalyPad9.log" (the oldest, dropped at the next start).
void RotateLogs()
{
    const std::string folder = KTXApplicationInformation::GetLogsFolder();
    if (folder.empty())
        return;
    const std::string oldest = logFilePath(folder, 9);
    if (OrvFile_FileExists(oldest) && !OrvFile_DeleteFile(oldest))
        KTXLOG("Failed to delete the old logs file %s", oldest.c_str());
    for (int number = 8; number >= 0; --number) {
        const std::string from = logFilePath(folder, number);
        const std::string to = logFilePath(folder, number + 1);
        if (OrvFile_FileExists(from) && !OrvFile_Rename(from, to))
            KTXLOG("Failed to rename the old logs file %s to %s", from.c_str(), to.c_str());
    }
}

int main(int argc, char* argv[])
{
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

    QApplication app(argc, argv);
    QThread::currentThread()->setObjectName(QStringLiteral("UI Thread"));

    RotateLogs();
    dbgcommand(("logfile " + logFilePath(KTXApplicationInformation::GetLogsFolder(), 0)).c_str());

    if (argc >= 2) {
        KTXLOG("Arguments:");
        for (int i = 0; i < argc; ++i)
            KTXLOG("%s", argv[i]);
    }

    if (!platform::installQuitSignalHandlers([]() {
            KTXLOG("Quit signal received, shutting down");
            QCoreApplication::quit();
        }))
        KTXLOG("Could not install the quit signal handlers");

    const int result = app.exec();
    KTXLOG("Event loop ended with %d", result);
    return result;
}
