// The lock state of the user's login session, followed through logind
// (org.freedesktop.login1) over D-Bus.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

class QDBusPendingCallWatcher;

namespace platform {

// Follows the "LockedHint" property of this process's session ("auto", or
// $XDG_SESSION_ID when set): one lookup at start, then logind's change
// signals keep the value current, so isLocked() never waits on the bus.
// Until the first answer arrives, and whenever logind cannot be asked, the
// session counts as not locked.
class SessionLockMonitor : public QObject
{
    Q_OBJECT

public:
    // The program passes the system bus; any other bus that carries a login
    // manager works the same.
    explicit SessionLockMonitor(const QDBusConnection& bus, QObject* parent = nullptr);

    // Looks the session up and starts following it. The answers arrive
    // through this object's thread's event loop.
    void start();

    // Readable from any thread.
    bool isLocked() const { return mLocked.load(); }

signals:
    void lockedChanged(bool locked);
    // The lock state cannot be followed (no bus, no login manager, no
    // session); the session counts as not locked from now on.
    void unavailable(const QString& reason);

private slots:
    void onPropertiesChanged(const QString& interfaceName, const QVariantMap& changed, const QStringList& invalidated);
    void onSessionFound(QDBusPendingCallWatcher* watcher);
    void onLockedHintRead(QDBusPendingCallWatcher* watcher);

private:
    void readLockedHint();
    void setLocked(bool locked);
    void fail(const QString& reason);

    QDBusConnection mBus;
    QString mSessionPath;
    std::atomic<bool> mLocked{false};
};

} // namespace platform
