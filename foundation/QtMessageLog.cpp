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

// The message as the log carries outside text: a backslash doubled, every
// control character (a line feed or carriage return among them, which would
// forge a line of their own on a terminal or in the file) as \xNN, the rest
// as UTF-8. Blanks and line ends around it go.
QByteArray escapedForLog(const QString& message)
{
    const QString trimmed = message.trimmed();
    QString escaped;
    escaped.reserve(trimmed.size());
    for (const QChar c : trimmed) {
        const ushort code = c.unicode();
        if (code == '\\')
            escaped += QLatin1String("\\\\");
        else if (code < 0x20 || (code >= 0x7f && code < 0xa0))
            escaped += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped.toUtf8();
}

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* category = context.category && std::strcmp(context.category, "default") != 0 ? context.category : "";
    // The function of a message is known only in debug builds of Qt, and
    // then as the compiler's long text: the tag and category say enough.
    dbgprintf_(logLevelOfQtMessage(type), "Qt", category, "", "%s", escapedForLog(message).constData());
}

} // namespace

void routeQtMessagesToLog()
{
    qInstallMessageHandler(&logQtMessage);
}
