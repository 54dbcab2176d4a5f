// The lock of the settings file at the start of the real program: a lock
// that another process holds never holds the start (its window maps while
// the lock is held, and the settings are saved once it is gone); a lock that
// a save killed before its lines left is removed, at once when it has
// stayed so for a while, else a few seconds later; a complete one that
// cannot be judged left behind (another machine's) stays at the start, and
// goes once a save of Qt's would take it for stale.
#include "ProgramFixture.h"

#include <QDateTime>
#include <QLockFile>
#include <QSysInfo>

#include <unistd.h>

class SettingsLock : public ProgramFixture
{
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(configFile()).path()));
    }

    QString lockPath() const { return configFile() + QStringLiteral(".lock"); }

    bool settingsSaved() const
    {
        QFile file(configFile());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("hasBeenLaunchedBefore=true");
    }
};

TEST_F(SettingsLock, ALockAnotherProcessHoldsNeverHoldsTheStart)
{
    QLockFile held(lockPath());
    ASSERT_TRUE(held.tryLock(0));
    QProcess& program = start({});
    ASSERT_TRUE(waitUntilRunning(program)) << log().constData();
    if (hasDisplay()) {
        EXPECT_TRUE(waitUntil([&] { return windowShown(program); }, kProgramWaitMs));
    }
    const QByteArray heldBack = "The settings are saved once the lock " + QFile::encodeName(lockPath()) + " is gone";
    EXPECT_TRUE(waitUntil([&] { return log().contains(heldBack); }, kProgramWaitMs)) << log().constData();
    // No save takes the lock while it is held.
    EXPECT_FALSE(settingsSaved());
    held.unlock();
    EXPECT_TRUE(waitUntil([&] { return settingsSaved(); }, kProgramWaitMs)) << log().constData();
    EXPECT_EQ(terminate(program), 0);
}

TEST_F(SettingsLock, ALockLeftByAKilledSaveGoesAndAnotherMachinesStaysAtTheStart)
{
    const QByteArray ownMachine = QByteArray::number(::getpid()) + "\ntessalypad\n" +
                                  QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
                                  QSysInfo::bootUniqueId() + '\n';
    struct Case
    {
        const char* name;
        QByteArray content;
        qint64 ageMs;
        const char* logged; // at the start
    };
    // Each goes in the end: the last two once they are old enough for a
    // save of the run (5 s without its lines, 30 s for a complete one),
    // which a loaded machine may reach before the start looks at them.
    const Case cases[] = {
        {"empty, a minute old", QByteArray(), 60000, "the lock of a save of the settings that was cut short"},
        {"its first two lines, a minute old",
         ownMachine.left(ownMachine.indexOf("\n", ownMachine.indexOf('\n') + 1) + 1), 60000,
         "the lock of a save of the settings that was cut short"},
        {"empty, just made", QByteArray(), 0, nullptr},
        {"another machine's", "4242\ntessalypad\nanother-host\n0123456789abcdef0123456789abcdef\nboot\n", 0,
         "the lock of a save on another machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile lock(lockPath());
            ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
            lock.write(c.content);
            lock.close();
            ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
            ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTimeUtc().addMSecs(-c.ageMs),
                                         QFileDevice::FileModificationTime));
        }
        QProcess& program = start({});
        ASSERT_TRUE(waitUntilRunning(program)) << log().constData();
        if (c.logged) {
            EXPECT_TRUE(log().contains(c.logged)) << log().constData();
        }
        EXPECT_TRUE(waitUntil([&] { return !QFile::exists(lockPath()) && settingsSaved(); }, kProgramWaitMs))
            << log().constData();
        EXPECT_EQ(terminate(program), 0);
        QFile::remove(lockPath());
        QFile::remove(configFile());
    }
}
