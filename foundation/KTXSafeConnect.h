// Checked signal connections and invocations by name: a refused connection
// or invocation writes one log line and the caller goes on.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <type_traits>
#include <utility>

class KTXSafeConnect
{
public:
    // Signature texts as SIGNAL() and SLOT() make them ("2timeout()",
    // "1onRoutineNextStep()"). With disconnectFirst the same connection is
    // removed first, so that it is never made twice.
    static QMetaObject::Connection Connect(const QObject* sender, const char* signal, const QObject* receiver,
                                           const char* method, Qt::ConnectionType type = Qt::AutoConnection,
                                           bool disconnectFirst = false);

    // Member-function signal and slot (or signal).
    template <typename Signal, typename Slot>
    static typename std::enable_if<QtPrivate::FunctionPointer<Slot>::IsPointerToMemberFunction,
                                   QMetaObject::Connection>::type
    Connect(const typename QtPrivate::FunctionPointer<Signal>::Object* sender, Signal signal,
            const typename QtPrivate::FunctionPointer<Slot>::Object* receiver, Slot slot,
            Qt::ConnectionType type = Qt::AutoConnection, bool disconnectFirst = false)
    {
        if (!sender || !receiver) {
            LogQString(QStringLiteral("SafeConnection failed"));
            return QMetaObject::Connection();
        }
        if (disconnectFirst)
            QObject::disconnect(sender, signal, receiver, slot);
        QMetaObject::Connection connection = QObject::connect(sender, signal, receiver, slot, type);
        if (!connection)
            LogQString(QStringLiteral("SafeConnection failed"));
        return connection;
    }

    // Member-function signal to a callable that runs in the context object's
    // thread and is disconnected when the context object is destroyed.
    template <typename Signal, typename Functor>
    static typename std::enable_if<!QtPrivate::FunctionPointer<Functor>::IsPointerToMemberFunction,
                                   QMetaObject::Connection>::type
    Connect(const typename QtPrivate::FunctionPointer<Signal>::Object* sender, Signal signal, const QObject* context,
            Functor functor, Qt::ConnectionType type = Qt::AutoConnection)
    {
        if (!sender || !context) {
            LogQString(QStringLiteral("SafeConnection failed"));
            return QMetaObject::Connection();
        }
        QMetaObject::Connection connection = QObject::connect(sender, signal, context, std::move(functor), type);
        if (!connection)
            LogQString(QStringLiteral("SafeConnection failed"));
        return connection;
    }

    // Member-function signal to a callable, with the sender as context
    // object (a direct connection).
    template <typename Signal, typename Functor>
    static typename std::enable_if<!QtPrivate::FunctionPointer<Functor>::IsPointerToMemberFunction,
                                   QMetaObject::Connection>::type
    Connect(const typename QtPrivate::FunctionPointer<Signal>::Object* sender, Signal signal, Functor functor)
    {
        return Connect(sender, signal, sender, std::move(functor), Qt::DirectConnection);
    }

    // The signature-text Connect with disconnect first.
    static QMetaObject::Connection Reconnect(const QObject* sender, const char* signal, const QObject* receiver,
                                             const char* method, Qt::ConnectionType type = Qt::AutoConnection);

    // Calls a method by name (a slot or Q_INVOKABLE) with Q_ARG arguments;
    // the automatic type queues the call when the target lives on another
    // thread. On failure (null target, no such method, wrong or unregistered
    // argument types) logs "SafeInvoke failed: " and the method name and
    // returns false.
    static bool SafeInvoke(QObject* target, const char* method, Qt::ConnectionType type,
                           QGenericArgument a0 = QGenericArgument(nullptr), QGenericArgument a1 = QGenericArgument(),
                           QGenericArgument a2 = QGenericArgument(), QGenericArgument a3 = QGenericArgument(),
                           QGenericArgument a4 = QGenericArgument(), QGenericArgument a5 = QGenericArgument(),
                           QGenericArgument a6 = QGenericArgument(), QGenericArgument a7 = QGenericArgument(),
                           QGenericArgument a8 = QGenericArgument(), QGenericArgument a9 = QGenericArgument());
    static bool SafeInvoke(QObject* target, const char* method, QGenericArgument a0 = QGenericArgument(nullptr),
                           QGenericArgument a1 = QGenericArgument(), QGenericArgument a2 = QGenericArgument(),
                           QGenericArgument a3 = QGenericArgument(), QGenericArgument a4 = QGenericArgument(),
                           QGenericArgument a5 = QGenericArgument(), QGenericArgument a6 = QGenericArgument(),
                           QGenericArgument a7 = QGenericArgument(), QGenericArgument a8 = QGenericArgument(),
                           QGenericArgument a9 = QGenericArgument());

    // Writes the text as one debug log line.
    static void LogQString(QString text);
};
