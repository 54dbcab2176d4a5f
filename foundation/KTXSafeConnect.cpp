/*
 * Connecting by signature text and invoking by name both end in a Qt call whose refusal becomes a
 * log line and an empty or false result. Reconnect and the shorter SafeInvoke only fill in
 * arguments for the fuller forms.
 */
#include "foundation/KTXSafeConnect.h"

#include "foundation/DebugLog.h"

QMetaObject::Connection KTXSafeConnect::Connect(const QObject* sender, const char* signal, const QObject* receiver,
                                                const char* method, Qt::ConnectionType type, bool disconnectFirst)
{
    // A null signal or method would make the disconnect remove every
    // connection between the two objects: refuse it before anything.
    if (sender && receiver && signal && method) {
        // Removes every earlier copy of this connection: after two plain calls, a third with
        // disconnectFirst leaves one. If the connect below is then refused, none is left.
        if (disconnectFirst)
            QObject::disconnect(sender, signal, receiver, method);
        QMetaObject::Connection connection = QObject::connect(sender, signal, receiver, method, type);
        if (connection)
            return connection;
    }
    // Null pointers come here too: fromUtf8 makes them empty text, so the line can still be built.
    LogQString(QStringLiteral("SafeConnection failed: ") + QString::fromUtf8(signal) + QLatin1Char(' ') +
               QString::fromUtf8(method));
    return QMetaObject::Connection();
}

QMetaObject::Connection KTXSafeConnect::Reconnect(const QObject* sender, const char* signal, const QObject* receiver,
                                                  const char* method, Qt::ConnectionType type)
{
    return Connect(sender, signal, receiver, method, type, true);
}

bool KTXSafeConnect::SafeInvoke(QObject* target, const char* method, Qt::ConnectionType type, QGenericArgument a0,
                                QGenericArgument a1, QGenericArgument a2, QGenericArgument a3, QGenericArgument a4,
                                QGenericArgument a5, QGenericArgument a6, QGenericArgument a7, QGenericArgument a8,
                                QGenericArgument a9)
{
    // For a queued call, true means only that it was posted, not that the method ran. Its return
    // value is dropped.
    if (target && method && QMetaObject::invokeMethod(target, method, type, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9))
        return true;
    LogQString(QStringLiteral("SafeInvoke failed: ") + QString::fromUtf8(method));
    return false;
}

bool KTXSafeConnect::SafeInvoke(QObject* target, const char* method, QGenericArgument a0, QGenericArgument a1,
                                QGenericArgument a2, QGenericArgument a3, QGenericArgument a4, QGenericArgument a5,
                                QGenericArgument a6, QGenericArgument a7, QGenericArgument a8, QGenericArgument a9)
{
    return SafeInvoke(target, method, Qt::AutoConnection, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

void KTXSafeConnect::LogQString(QString text)
{
    // Passed as an argument, so that a percent sign in the text is not read as a format.
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXSafeConnect::LogQString", "%s", text.toUtf8().constData());
}
