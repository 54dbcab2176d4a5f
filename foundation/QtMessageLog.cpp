#include "foundation/QtMessageLog.h"

#include "foundation/DebugLog.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstring>

namespace {

int logLevelOfQtMessage(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return kDbgLevelDebug;
    case QtInfoMsg:
        return kDbgLevelInfo;
    case QtWarningMsg:
        return kDbgLevelWarning;
    case QtCriticalMsg:
    case QtFatalMsg:
        return kDbgLevelError;
    }
    return kDbgLevelWarning;
}

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* category = context.category && std::strcmp(context.category, "default") != 0 ? context.category : "";
    QByteArray text = message.toUtf8();
    text.replace('\n', ' ');
    // The function of a message is known only in debug builds of Qt, and
    // then as the compiler's long text: the tag and category say enough.
    dbgprintf_(logLevelOfQtMessage(type), "Qt", category, "", "%s", text.trimmed().constData());
}

} // namespace

void routeQtMessagesToLog()
{
    qInstallMessageHandler(&logQtMessage);
}
