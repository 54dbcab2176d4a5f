// Process entry of Tessaly Pad.
#include "foundation/DebugLog.h"
#include "foundation/Version.h"
#include "platform/QuitSignals.h"

#include <QApplication>
#include <QThread>

ORV_DBG_MODULE("MainWindow")

int main(int argc, char* argv[])
{
    dbgcommand("null");
    dbgcommand("syslog");

    QCoreApplication::setOrganizationName(QStringLiteral("Korvain"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly Pad"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kTessalyPadVersion));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    qputenv("QT_BEARER_POLL_TIMEOUT", "-1");

    QApplication app(argc, argv);
    QThread::currentThread()->setObjectName(QStringLiteral("UI Thread"));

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
