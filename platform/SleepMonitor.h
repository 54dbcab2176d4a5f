// Suspend and resume of the computer, followed through logind
// (org.freedesktop.login1.Manager's PrepareForSleep signal) over D-Bus.
//
// While it follows the login manager the monitor holds a "delay" inhibitor
// for sleep, so that the system waits until the program has done what it
// must before sleeping: suspending() is emitted on PrepareForSleep(true), and
// the inhibitor is released once every receiver connected directly has
// returned. After the wake-up (PrepareForSleep(false)) a new inhibitor is
// taken before resumed() is emitted. Without a bus or a login manager the
// monitor stays inert.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

namespace platform {

class SleepMonitor : public QObject
{
    Q_OBJECT

public:
    // The program passes the system bus; any bus that carries a login
    // manager works the same.
    explicit SleepMonitor(const QDBusConnection& bus, QObject* parent = nullptr);
    ~SleepMonitor() override;

    // Subscribes to PrepareForSleep and takes the first inhibitor; the
    // answers arrive through this object's thread's event loop.
    void start();

    // Whether a delay inhibitor is held now.
    bool holdsInhibitor() const { return mInhibitor.isValid(); }

signals:
    // The system is about to sleep; the inhibitor is released when the
    // receivers have returned.
    void suspending();
    // The system woke up.
    void resumed();
    // Suspend and resume cannot be followed (no bus, no login manager).
    void unavailable(const QString& reason);
    // A delay inhibitor was taken (for tests and the log).
    void inhibitorTaken();

private slots:
    void onPrepareForSleep(bool start);
    void onInhibitAnswered(QDBusPendingCallWatcher* watcher);

private:
    void takeInhibitor();
    void releaseInhibitor();

    QDBusConnection mBus;
    QDBusUnixFileDescriptor mInhibitor;
    bool mSubscribed = false;
    bool mAsleep = false;
};

} // namespace platform
