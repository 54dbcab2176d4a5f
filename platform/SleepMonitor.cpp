#include "platform/SleepMonitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace platform {
namespace {

const char kService[] = "org.freedesktop.login1";
const char kManagerPath[] = "/org/freedesktop/login1";
const char kManagerInterface[] = "org.freedesktop.login1.Manager";

} // namespace

SleepMonitor::SleepMonitor(const QDBusConnection& bus, QObject* parent) : QObject(parent), mBus(bus) {}

SleepMonitor::~SleepMonitor()
{
    if (mSubscribed)
        mBus.disconnect(QLatin1String(kService), QLatin1String(kManagerPath), QLatin1String(kManagerInterface),
                        QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    releaseInhibitor();
}

void SleepMonitor::start()
{
    if (!mBus.isConnected()) {
        emit unavailable(QStringLiteral("no D-Bus connection (%1)").arg(mBus.lastError().message()));
        return;
    }
    if (!mSubscribed) {
        mSubscribed =
            mBus.connect(QLatin1String(kService), QLatin1String(kManagerPath), QLatin1String(kManagerInterface),
                         QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
        if (!mSubscribed) {
            emit unavailable(QStringLiteral("cannot follow PrepareForSleep (%1)").arg(mBus.lastError().message()));
            return;
        }
    }
    takeInhibitor();
}

void SleepMonitor::takeInhibitor()
{
    if (mInhibitor.isValid())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kManagerPath),
                                                       QLatin1String(kManagerInterface), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Tessaly Pad") << QStringLiteral("Parking the keypads")
         << QStringLiteral("delay");
    auto* watcher = new QDBusPendingCallWatcher(mBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &SleepMonitor::onInhibitAnswered);
}

void SleepMonitor::onInhibitAnswered(QDBusPendingCallWatcher* watcher)
{
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    // The answer's message holds copies of the descriptor, and the login
    // manager counts the inhibitor as held while any copy is open: drop the
    // watcher's share now instead of at its deferred deletion, which a
    // nested event loop can put off.
    static_cast<QDBusPendingCall&>(*watcher) = QDBusPendingCall::fromCompletedCall(QDBusMessage());
    watcher->deleteLater();
    if (reply.isError()) {
        emit unavailable(
            QStringLiteral("the login manager refused a sleep inhibitor (%1)").arg(reply.error().message()));
        return;
    }
    // An answer that arrives while asleep or after one was taken is let go.
    if (mAsleep || mInhibitor.isValid())
        return;
    mInhibitor = reply.value();
    if (mInhibitor.isValid())
        emit inhibitorTaken();
}

void SleepMonitor::releaseInhibitor()
{
    // The login manager counts the inhibitor as released when the last copy
    // of its descriptor is closed; QDBusUnixFileDescriptor closes its own.
    mInhibitor = QDBusUnixFileDescriptor();
}

void SleepMonitor::onPrepareForSleep(bool start)
{
    if (start) {
        if (mAsleep)
            return;
        mAsleep = true;
        emit suspending();
        releaseInhibitor();
    } else {
        if (!mAsleep)
            return;
        mAsleep = false;
        takeInhibitor();
        emit resumed();
    }
}

} // namespace platform
