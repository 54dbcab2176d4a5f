// The session lock follower against a login manager of the test's own on a
// private message bus.
#include "PlatformTestSupport.h"

#include "platform/SessionLock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// GetSession hands out this path, serveLoginManager exports the session object on it, and
// changeLock sends its signal from it. The three must agree, or the monitor would ask and listen
// at different places.
const char kSessionPath[] = "/org/freedesktop/login1/session/_31";

class FakeLoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // Gets one entry per call, so comparing the whole list checks the number of calls as well as
    // the id.
    QStringList askedSessionIds;

public slots:
    QDBusObjectPath GetSession(const QString& sessionId)
    {
        askedSessionIds << sessionId;
        return QDBusObjectPath(QLatin1String(kSessionPath));
    }
};

class FakeSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)

public:
    // Writing this sends nothing on the bus; changeLock does the announcing.
    bool locked = false;
    bool lockedHint() const { return locked; }
};

class SessionLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        // With --nofork the daemon stays the process that QProcess started, so TearDown can end
        // it. unix:dir lets the daemon pick a socket name inside mDir, so the real address has to
        // be read from its output.
        mDaemon.start(daemon, {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + mDir.path()});
        ASSERT_TRUE(mDaemon.waitForStarted());
        QByteArray address;
        // The address may arrive in pieces; the newline marks it as complete.
        ASSERT_TRUE(waitUntil([&] {
            mDaemon.waitForReadyRead(50);
            address += mDaemon.readAllStandardOutput();
            return address.contains('\n');
        }));
        mAddress = QString::fromUtf8(address.trimmed());
        mService = QDBusConnection::connectToBus(mAddress, QStringLiteral("tp-fake-login-manager"));
        ASSERT_TRUE(mService.isConnected());
    }

    void TearDown() override
    {
        // Qt keeps connections by name, and connectToBus returns an existing one of that name.
        // Left in place, they would tie the next test to this test's dead bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("tp-fake-login-manager"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tp-lock-client"));
        mDaemon.terminate();
        if (!mDaemon.waitForFinished(3000))
            mDaemon.kill();
        mDaemon.waitForFinished();
    }

    QDBusConnection client() { return QDBusConnection::connectToBus(mAddress, QStringLiteral("tp-lock-client")); }

    void serveLoginManager()
    {
        // The objects are registered before the service name, so whoever sees the name appear can
        // already reach both.
        ASSERT_TRUE(mService.registerObject("/org/freedesktop/login1", &mManager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(mService.registerObject(kSessionPath, &mSession, QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(mService.registerService("org.freedesktop.login1"));
    }

    // Changes the lock state and announces it as the login manager does: with
    // the new value, or (invalidatedOnly) naming the property without it.
    void changeLock(bool locked, bool invalidatedOnly)
    {
        // Set before the signal goes out: with invalidatedOnly the new value is not in the
        // message, and a reader that asks for it must get the new one.
        mSession.locked = locked;
        // Built by hand because QtDBus sends no PropertiesChanged for exported properties.
        QDBusMessage signal =
            QDBusMessage::createSignal(kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
        QVariantMap changed;
        QStringList invalidated;
        if (invalidatedOnly)
            invalidated << "LockedHint";
        else
            changed.insert("LockedHint", locked);
        signal << QStringLiteral("org.freedesktop.login1.Session") << changed << invalidated;
        ASSERT_TRUE(mService.send(signal));
    }

    // Declared before mDaemon and so destroyed after it: the socket's directory outlasts the
    // process.
    QTemporaryDir mDir;
    QProcess mDaemon;
    QString mAddress;
    QDBusConnection mService{QString()};
    FakeLoginManager mManager;
    FakeSession mSession;
};

TEST_F(SessionLock, FollowsTheLockStateThroughChangeSignals)
{
    serveLoginManager();
    // Locked before the monitor starts, so this first state can't come from a change signal.
    mSession.locked = true;
    platform::SessionLockMonitor monitor(client());
    QSignalSpy changes(&monitor, &platform::SessionLockMonitor::lockedChanged);
    QSignalSpy failures(&monitor, &platform::SessionLockMonitor::unavailable);
    EXPECT_FALSE(monitor.isLocked());
    monitor.start();

    ASSERT_TRUE(waitUntil([&] { return monitor.isLocked(); }));
    // An unset and an empty variable both give "auto"; a value of "7" would be expected as "7".
    const QString sessionId =
        qEnvironmentVariableIsEmpty("XDG_SESSION_ID") ? QStringLiteral("auto") : qEnvironmentVariable("XDG_SESSION_ID");
    EXPECT_EQ(mManager.askedSessionIds, QStringList{sessionId});

    changeLock(false, false);
    EXPECT_TRUE(waitUntil([&] { return !monitor.isLocked(); }));
    changeLock(true, true);
    EXPECT_TRUE(waitUntil([&] { return monitor.isLocked(); }));
    changeLock(false, false);
    EXPECT_TRUE(waitUntil([&] { return !monitor.isLocked(); }));

    // The first change is the initial read (true), then one for each changeLock: false, true,
    // false. The size is asserted because at(i) needs four entries.
    ASSERT_EQ(changes.size(), 4);
    const bool expected[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(changes.at(i).at(0).toBool(), expected[i]) << i;
    EXPECT_EQ(failures.size(), 0);
}

TEST_F(SessionLock, CountsAsUnlockedWhenTheStateCannotBeHad)
{
    struct Case
    {
        const char* name;
        std::function<QDBusConnection()> bus;
    };
    // In the first case the bus works but nobody owns the login manager's name; in the second the
    // socket path does not exist, so the connection itself fails.
    const Case cases[] = {
        {"no login manager on the bus", [this] { return client(); }},
        {"no bus",
         [this] { return QDBusConnection::connectToBus("unix:path=" + mDir.filePath("none"), "tp-lock-no-bus"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SessionLockMonitor monitor(c.bus());
        QSignalSpy failures(&monitor, &platform::SessionLockMonitor::unavailable);
        monitor.start();
        EXPECT_TRUE(waitUntil([&] { return failures.size() == 1; }));
        EXPECT_FALSE(monitor.isLocked());
    }
    QDBusConnection::disconnectFromBus("tp-lock-no-bus");
}

} // namespace

#include "SessionLockTest.moc"
