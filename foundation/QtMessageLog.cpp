/*
 * Passes each message that Qt gives the installed handler to dbgprintf_, with a level chosen from
 * its type and its text escaped by logSafeText. The handler keeps no state of its own; Qt calls it
 * on whichever thread logs the message.
 */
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

} // namespace

QByteArray logSafeText(const QString& text)
{
    const QString trimmed = text.trimmed();
    QString escaped;
    escaped.reserve(trimmed.size());
    for (const QChar c : trimmed) {
        const ushort code = c.unicode();
        // Doubling keeps the escapes unambiguous: a backslash typed before x0a comes out as \\x0a,
        // a real line feed as \x0a.
        if (code == '\\')
            escaped += QLatin1String("\\\\");
        else if (code < 0x20 || (code >= 0x7f && code < 0xa0))
            escaped += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped.toUtf8();
}

namespace {

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt may leave the category null, so that is tested before strcmp reads it.
    const char* category = context.category && std::strcmp(context.category, "default") != 0 ? context.category : "";
    // The function of a message is known only in debug builds of Qt, and
    // then as the compiler's long text: the tag and category say enough.
    dbgprintf_(logLevelOfQtMessage(type), "Qt", category, "", "%s", logSafeText(message).constData());
}

} // namespace

void routeQtMessagesToLog()
{
    qInstallMessageHandler(&logQtMessage);
}
