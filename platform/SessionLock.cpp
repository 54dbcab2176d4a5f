/*
 * Keeps an atomic copy of a login session's LockedHint, fed by asynchronous D-Bus replies and
 * signals. start() asks for the session's object path, onSessionFound() subscribes and then
 * requests the current value, and both that reply and later signals end in setLocked(), which
 * emits only on a change. Errors in the connection, lookup, subscription or read go to fail(),
 * which ends the subscription and falls back to unlocked.
 */
#include "platform/SessionLock.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace platform {
namespace {

const char kService[] = "org.freedesktop.login1";
const char kManagerPath[] = "/org/freedesktop/login1";
const char kManagerInterface[] = "org.freedesktop.login1.Manager";
const char kSessionInterface[] = "org.freedesktop.login1.Session";
const char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
const char kLockedHint[] = "LockedHint";

// Strips one QDBusVariant layer if there is one, so that the caller's type check sees the value
// itself either way.
QVariant unwrap(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

SessionLockMonitor::SessionLockMonitor(const QDBusConnection& bus, QObject* parent) : QObject(parent), mBus(bus) {}

void SessionLockMonitor::start()
{
    if (!mBus.isConnected()) {
        fail(QStringLiteral("no D-Bus connection (%1)").arg(mBus.lastError().message()));
        return;
    }
    QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    if (sessionId.isEmpty())
        sessionId = QStringLiteral("auto");
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kManagerPath),
                                                       QLatin1String(kManagerInterface), QStringLiteral("GetSession"));
    call << sessionId;
    // The watcher is a child of this object: if the monitor is destroyed before the answer, the
    // watcher goes too and the slot is not called.
    auto* watcher = new QDBusPendingCallWatcher(mBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &SessionLockMonitor::onSessionFound);
}

void SessionLockMonitor::onSessionFound(QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    // The typed reply is also an error when the answer has another signature, so value() below is
    // used only on a real object path.
    QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        fail(QStringLiteral("the login manager knows no session for this process (%1)").arg(reply.error().message()));
        return;
    }
    // A non-empty path marks the session as found: onPropertiesChanged() drops signals without it,
    // and fail() disconnects only when it is set.
    mSessionPath = reply.value().path();
    // Subscribe before reading, so that no change falls between the two.
    if (!mBus.connect(QLatin1String(kService), mSessionPath, QLatin1String(kPropertiesInterface),
                      QStringLiteral("PropertiesChanged"), this,
                      SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)))) {
        fail(QStringLiteral("cannot follow the changes of session %1").arg(mSessionPath));
        return;
    }
    readLockedHint();
}

void SessionLockMonitor::readLockedHint()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), mSessionPath,
                                                       QLatin1String(kPropertiesInterface), QStringLiteral("Get"));
    call << QLatin1String(kSessionInterface) << QLatin1String(kLockedHint);
    auto* watcher = new QDBusPendingCallWatcher(mBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &SessionLockMonitor::onLockedHintRead);
}

void SessionLockMonitor::onLockedHintRead(QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    QDBusPendingReply<QDBusVariant> reply = *watcher;
    if (reply.isError()) {
        fail(
            QStringLiteral("cannot read the lock state of session %1 (%2)").arg(mSessionPath, reply.error().message()));
        return;
    }
    const QVariant value = reply.value().variant();
    // Checked before toBool(), which would convert other types too: the string "yes" would count
    // as locked.
    if (value.userType() != QMetaType::Bool) {
        fail(QStringLiteral("the lock state of session %1 is no boolean").arg(mSessionPath));
        return;
    }
    setLocked(value.toBool());
}

void SessionLockMonitor::onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                             const QStringList& invalidated)
{
    // The signal names the interface whose properties changed; those of other interfaces on the
    // same object are skipped.
    if (interfaceName != QLatin1String(kSessionInterface) || mSessionPath.isEmpty())
        return;
    const auto found = changed.constFind(QLatin1String(kLockedHint));
    if (found != changed.constEnd()) {
        const QVariant value = unwrap(found.value());
        if (value.userType() == QMetaType::Bool)
            setLocked(value.toBool());
        // A value of another type leaves the flag as it was, whereas onLockedHintRead() treats it
        // as a failure.
        return;
    }
    // Invalidated properties come by name only, without a value, so the new one has to be fetched.
    if (invalidated.contains(QLatin1String(kLockedHint)))
        readLockedHint();
}

void SessionLockMonitor::setLocked(bool locked)
{
    // exchange() returns the previous value: a first answer of false on the initial false emits
    // nothing.
    if (mLocked.exchange(locked) != locked)
        emit lockedChanged(locked);
}

void SessionLockMonitor::fail(const QString& reason)
{
    if (!mSessionPath.isEmpty()) {
        mBus.disconnect(QLatin1String(kService), mSessionPath, QLatin1String(kPropertiesInterface),
                        QStringLiteral("PropertiesChanged"), this,
                        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        mSessionPath.clear();
    }
    // Comes before unavailable(), so receivers of that signal already read isLocked() as false.
    setLocked(false);
    emit unavailable(reason);
}

} // namespace platform
