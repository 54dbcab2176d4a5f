// The preferred profile of a keypad, which every switch to another profile
// sets: seen in memory at once and written to the settings file off the
// calling thread. A write held where it syncs the file holds up neither
// reads nor other changes; changes made during a write go out together in
// one more write; a write keeps what else the file holds and does not bring
// back a device removed before it; the new file is made beside the settings
// file, whatever the temporary folder, and is the one file synced to the
// disk, not under the settings file's lock, the lock that Qt's own saves
// take; a settings file that may not be written is left as it is; what is
// not written yet is written when the process ends; and the instance
// removes the new files that saves cut short left beside the settings file,
// and nothing else there.
#include "TestEnvironment.h"

#include "foundation/PreferredProfileWriter.h"
#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "platform/InstanceLock.h"
#include "support/TestChild.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Every sync to the disk in this process (Qt's included) is counted here,
// with whether the settings file's lock existed when it was made. A thread
// marked to pause waits at its syncs until the test lets it go on. Once
// gKillAtSync is set, the process is killed at its next sync.
namespace {
std::atomic<bool> gKillAtSync{false};
std::atomic<int> gDiskSyncs{0};
std::atomic<int> gDiskSyncsUnderLock{0};
std::atomic<const char*> gWatchedLock{nullptr};

thread_local bool tPauseSyncs = false;
std::mutex gPauseMutex;
std::condition_variable gPauseChanged;
bool gPaused = false;
bool gPauseReleased = false;

void countDiskSync()
{
    if (gKillAtSync)
        ::raise(SIGKILL);
    ++gDiskSyncs;
    const char* lock = gWatchedLock.load();
    if (lock && ::access(lock, F_OK) == 0)
        ++gDiskSyncsUnderLock;
    if (tPauseSyncs) {
        std::unique_lock<std::mutex> hold(gPauseMutex);
        gPaused = true;
        gPauseChanged.notify_all();
        gPauseChanged.wait(hold, [] { return gPauseReleased; });
    }
}
} // namespace

extern "C" int fdatasync(int fd)
{
    static const auto next = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    countDiskSync();
    return next(fd);
}

extern "C" int fsync(int fd)
{
    static const auto next = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    countDiskSync();
    return next(fd);
}

namespace {

// Runs a function on a thread of its own whose syncs to the disk wait
// until resume(); the object resumes them and joins the thread when it goes.
class PausedAtSync
{
public:
    explicit PausedAtSync(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> hold(gPauseMutex);
            gPaused = false;
            gPauseReleased = false;
        }
        mThread = std::thread([work = std::move(work)] {
            tPauseSyncs = true;
            work();
        });
    }
    ~PausedAtSync()
    {
        resume();
        mThread.join();
    }
    bool waitUntilPaused(int timeoutMs)
    {
        std::unique_lock<std::mutex> hold(gPauseMutex);
        return gPauseChanged.wait_for(hold, std::chrono::milliseconds(timeoutMs), [] { return gPaused; });
    }
    void resume()
    {
        std::lock_guard<std::mutex> hold(gPauseMutex);
        gPauseReleased = true;
        gPauseChanged.notify_all();
    }

private:
    std::thread mThread;
};

// Counts the syncs while it lives.
class DiskSyncs
{
public:
    explicit DiskSyncs(const QString& lockPath) : mLockPath(QFile::encodeName(lockPath))
    {
        gDiskSyncs = 0;
        gDiskSyncsUnderLock = 0;
        gWatchedLock = mLockPath.constData();
    }
    ~DiskSyncs() { gWatchedLock = nullptr; }
    int total() const { return gDiskSyncs; }
    int underLock() const { return gDiskSyncsUnderLock; }

private:
    const QByteArray mLockPath;
};

// Sets an environment variable while it lives.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : mName(name), mWasSet(qEnvironmentVariableIsSet(name)), mOld(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (mWasSet)
            qputenv(mName, mOld);
        else
            qunsetenv(mName);
    }

private:
    const char* mName;
    const bool mWasSet;
    const QByteArray mOld;
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
           file.write(content) == content.size();
}

const std::string kDeviceA = "@(1)[4617/1/A1B2]";
const std::string kDeviceB = "@(1)[4617/1/C3D4]";
constexpr int kDeadlineMs = 10000;

class PreferredProfileSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // What an earlier test left is written first, so that clearing the
        // store removes it from the file too.
        Settings_DiscardStoreForTesting();
        g_settings->clear();
        Settings_DiscardStoreForTesting();
        writesBefore = Settings_PreferredProfileWritesForTesting();
    }

    void TearDown() override { Settings_HoldPreferredProfileWritesForTesting(false); }

    static int writesSince(int before) { return Settings_PreferredProfileWritesForTesting() - before; }

    int writesBefore = 0;
};

TEST_F(PreferredProfileSave, IsSeenAtOnceAndWrittenWithoutHoldingUpTheCaller)
{
    Settings::SetDeviceName(kDeviceA, "Desk");
    Settings::SetPreferredProfile(kDeviceA, "P-1");
    Settings_SavePreferredProfilesForTesting();
    ASSERT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-1");
    ASSERT_EQ(writesSince(writesBefore), 1);

    Settings_HoldPreferredProfileWritesForTesting(true);
    Settings::SetPreferredProfile(kDeviceA, "P-2");
    ASSERT_TRUE(Settings_WaitForHeldPreferredProfileWriteForTesting(kDeadlineMs));
    // The file waits for the disk; the store does not.
    EXPECT_EQ(Settings::GetPreferredProfile(kDeviceA), "P-2");
    EXPECT_EQ(Settings::GetDeviceName(kDeviceA), "Desk");
    Settings::SetDeviceBrightness(kDeviceA, 40);
    EXPECT_EQ(Settings::GetDeviceBrightness(kDeviceA), 40);
    EXPECT_EQ(g_settings->value("Devices")
                  .toMap()
                  .value(QString::fromStdString(kDeviceA))
                  .toMap()
                  .value("KTXProfilesInfo")
                  .toMap()
                  .value("KTXProfilesPreferred"),
              "P-2");
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-1");
    EXPECT_EQ(writesSince(writesBefore), 1);

    Settings_HoldPreferredProfileWritesForTesting(false);
    Settings_SavePreferredProfilesForTesting();
    EXPECT_EQ(writesSince(writesBefore), 2);
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-2");
    Settings_DiscardStoreForTesting();
    EXPECT_EQ(Settings::GetPreferredProfile(kDeviceA), "P-2");
    EXPECT_EQ(Settings::GetDeviceName(kDeviceA), "Desk");
    EXPECT_EQ(Settings::GetDeviceBrightness(kDeviceA), 40);
}

TEST_F(PreferredProfileSave, ChangesMadeDuringAWriteGoOutTogetherInOneMoreWrite)
{
    Settings_HoldPreferredProfileWritesForTesting(true);
    Settings::SetPreferredProfile(kDeviceA, "P-1");
    ASSERT_TRUE(Settings_WaitForHeldPreferredProfileWriteForTesting(kDeadlineMs));
    for (const char* uuid : {"P-2", "P-3", "P-4", "P-5"})
        Settings::SetPreferredProfile(kDeviceA, uuid);
    Settings::SetPreferredProfile(kDeviceB, "Q-1");
    Settings_HoldPreferredProfileWritesForTesting(false);
    Settings_SavePreferredProfilesForTesting();
    EXPECT_EQ(writesSince(writesBefore), 2);
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-5");
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceB), "Q-1");
}

// The write changes the file as it finds it: what another program saved
// into it meanwhile stays. A device removed before the write is not
// written back.
// An instance that is ending saves, before the next one starts, what it has
// not saved yet: a change that its event loop would have saved (none runs
// here) and a preferred profile that the writer would have saved after its
// quiet time, so that no save of its own comes after. Both are in the file
// when SaveNow returns, as another process reads it.
TEST_F(PreferredProfileSave, SaveNowWritesWhatIsStillToBeSavedBeforeItReturns)
{
    Settings::SetDeviceName(kDeviceA, "Desk");
    Settings::SetPreferredProfile(kDeviceA, "P-1");
    Settings::SaveNow();
    EXPECT_EQ(writesSince(writesBefore), 1);
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-1");
    QTemporaryDir readBack;
    ASSERT_TRUE(QFile::copy(g_settings->fileName(), readBack.filePath("copy.conf")));
    const QSettings copy(readBack.filePath("copy.conf"), QSettings::IniFormat);
    EXPECT_EQ(copy.value("Devices").toMap().value(QString::fromStdString(kDeviceA)).toMap().value("DeviceName"),
              "Desk");
}

TEST_F(PreferredProfileSave, AWriteKeepsWhatElseTheFileHolds)
{
    // No write puts its file in place before the other program's save, however
    // long the test takes to come to it (a write held meanwhile finds the
    // file changed and is made again).
    Settings_HoldPreferredProfileWritesForTesting(true);
    Settings::SetPreferredProfile(kDeviceA, "P-1");
    Settings::SetPreferredProfile(kDeviceB, "Q-1");
    Settings::RemoveDevice(kDeviceB);

    // Another program's save, in the file's place.
    const QString path = g_settings->fileName();
    QTemporaryDir scratch;
    const QString other = scratch.filePath("other.conf");
    {
        QSettings otherProgram(other, QSettings::IniFormat);
        otherProgram.setValue("streamlabs_obs_port", 59650);
        otherProgram.setValue("Devices",
                              QVariantMap{{QString::fromStdString(kDeviceA), QVariantMap{{"DeviceName", "Desk"}}}});
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_EQ(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);

    Settings_HoldPreferredProfileWritesForTesting(false);
    Settings_SavePreferredProfilesForTesting();
    EXPECT_EQ(writesSince(writesBefore), 1);
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-1");
    QTemporaryDir readBack;
    ASSERT_TRUE(QFile::copy(path, readBack.filePath("copy.conf")));
    const QSettings copy(readBack.filePath("copy.conf"), QSettings::IniFormat);
    EXPECT_EQ(copy.value("streamlabs_obs_port").toInt(), 59650);
    const QVariantMap devices = copy.value("Devices").toMap();
    EXPECT_EQ(devices.keys(), QStringList{QString::fromStdString(kDeviceA)});
    EXPECT_EQ(devices.value(QString::fromStdString(kDeviceA)).toMap().value("DeviceName").toString(), "Desk");
}

// The new file is the old one with its "Devices" line written anew: Qt
// reads from it what the old one held and the preferred profiles, whatever
// characters they hold and however the old file was laid out.
TEST_F(PreferredProfileSave, TheNewFileHoldsWhatTheOldOneHeldAndThePreferredProfiles)
{
    const std::string oddDevice = "@(1)[a,b=c;\"d\\e\x01\x7f\xc3\xa9 0]";
    const std::string oddProfile = " P\t0,=;\x02f\"\\\xe2\x82\xac ";
    const QString path = g_settings->fileName();
    QTemporaryDir scratch;
    const QString qtFile = scratch.filePath("qt.conf");
    {
        QSettings written(qtFile, QSettings::IniFormat);
        written.setValue("streamlabs_obs_port", 59650);
        written.setValue("Devices", QVariantMap{{"other", QVariantMap{{"DeviceName", "Side"}}}});
        written.setValue("Window/geometry", QByteArray("\x00\x01,="));
    }
    const struct
    {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"written by Qt", readAll(qtFile)},
        {"no general section, line ends CR LF", "[Window]\r\ngeometry=7\r\nname=\"a, b\"\r\n"},
        {"keys before the first section", "streamlabs_obs_port=59650\n[Window]\ngeometry=7"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings_DiscardStoreForTesting();
        ASSERT_TRUE(writeAll(path, c.content));
        ASSERT_TRUE(writeAll(scratch.filePath("before.conf"), c.content));
        const QSettings before(scratch.filePath("before.conf"), QSettings::IniFormat);
        const int writes = Settings_PreferredProfileWritesForTesting();

        Settings::SetPreferredProfile(oddDevice, oddProfile);
        Settings::SetPreferredProfile(kDeviceA, "P-1");
        Settings_SavePreferredProfilesForTesting();
        EXPECT_EQ(writesSince(writes), 1);
        EXPECT_EQ(Settings_PreferredProfileInFileForTesting(oddDevice), oddProfile);
        EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-1");
        ASSERT_TRUE(QFile::copy(path, scratch.filePath(QString("after-%1.conf").arg(writes))));
        const QSettings after(scratch.filePath(QString("after-%1.conf").arg(writes)), QSettings::IniFormat);
        for (const QString& key : before.allKeys())
            if (key != "Devices") {
                EXPECT_EQ(after.value(key), before.value(key)) << qPrintable(key);
            }
        QStringList keys = before.allKeys();
        if (!keys.contains("Devices"))
            keys.append("Devices");
        keys.sort();
        QStringList keysAfter = after.allKeys();
        keysAfter.sort();
        EXPECT_EQ(keysAfter, keys);
        EXPECT_EQ(after.value("Devices").toMap().value("other"), before.value("Devices").toMap().value("other"));
    }
}

// Neither a missing temporary folder nor the disk's slowness under the
// lock holds up a save: its one sync is of its new file, before the lock,
// and nothing is left beside the settings file.
TEST_F(PreferredProfileSave, ASaveSyncsOnlyItsNewFileBesideTheSettingsFileAndNotUnderTheLock)
{
    Settings::SetDeviceName(kDeviceA, "Desk");
    g_settings->sync();
    const QString path = g_settings->fileName();
    {
        const ScopedVariable noTemporaryFolder("TMPDIR", QFile::encodeName(testRootFolder() + "/missing"));
        const DiskSyncs syncs(path + ".lock");
        Settings::SetPreferredProfile(kDeviceA, "P-1");
        Settings_SavePreferredProfilesForTesting();
        EXPECT_EQ(syncs.total(), 1);
        EXPECT_EQ(syncs.underLock(), 0);
    }
    EXPECT_EQ(writesSince(writesBefore), 1);
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-1");
    EXPECT_EQ(Settings::GetDeviceName(kDeviceA), "Desk");
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QFileInfo(path).fileName()});
}

// The writer takes the lock that Qt's own saves of the file take: a save of
// a settings object of the file, held at its sync to the disk (which it
// makes under its lock), keeps the writer waiting for the lock until it has
// put its file in place; the writer then writes from the file as that save
// left it.
TEST_F(PreferredProfileSave, AWriteWaitsForTheLockThatQtsOwnSaveHolds)
{
    Settings::SetDeviceName(kDeviceA, "Desk");
    g_settings->sync();
    const QString path = g_settings->fileName();
    Settings_HoldPreferredProfileWritesForTesting(true);
    Settings::SetPreferredProfile(kDeviceA, "P-1");
    ASSERT_TRUE(Settings_WaitForHeldPreferredProfileWriteForTesting(kDeadlineMs));
    const int lockWaitsBefore = Settings_PreferredProfileLockWaitsForTesting();
    // The settings objects of the file share their state under one mutex,
    // which the paused save holds: the store's own save requests run
    // first, so that none of them waits for it on this thread meanwhile.
    QCoreApplication::processEvents();
    {
        PausedAtSync qtSave([path] {
            QSettings other(path, QSettings::IniFormat);
            other.setValue("streamlabs_obs_port", 59650);
            other.sync();
        });
        ASSERT_TRUE(qtSave.waitUntilPaused(kDeadlineMs));
        Settings_HoldPreferredProfileWritesForTesting(false);
        EXPECT_TRUE(
            waitUntil([&] { return Settings_PreferredProfileLockWaitsForTesting() > lockWaitsBefore; }, kDeadlineMs));
        EXPECT_EQ(writesSince(writesBefore), 0);
    }
    Settings_SavePreferredProfilesForTesting();
    EXPECT_EQ(Settings_PreferredProfileInFileForTesting(kDeviceA), "P-1");
    QTemporaryDir readBack;
    ASSERT_TRUE(QFile::copy(path, readBack.filePath("copy.conf")));
    const QSettings copy(readBack.filePath("copy.conf"), QSettings::IniFormat);
    EXPECT_EQ(copy.value("streamlabs_obs_port").toInt(), 59650);
    EXPECT_EQ(Settings::GetDeviceName(kDeviceA), "Desk");
}

// What lies beside a settings file, each entry made as its kind says: the
// copies a person makes before trying something, a pipe, a link and a
// folder, the new file of a save of the previous release (".XXXXXX", as
// Qt's own saves name theirs: it cannot be told from a person's copy), and
// names near the writer's own form. Only what a save of the writer left
// goes.
enum class Kind
{
    File,
    Pipe,
    Link,
    Folder
};

struct Beside
{
    QString suffix; // after the settings file's name
    Kind kind;
};

const std::vector<Beside> kUsersEntries = {
    {".Backup", Kind::File},
    {".BACKUP", Kind::File},
    {".241217", Kind::File},
    {".bak001", Kind::File},
    {".Old123", Kind::File},
    {".backup", Kind::File},
    {".Ab12Cd", Kind::File},
    {".Pipe12", Kind::Pipe},
    {".tessalypad-save-Pipe12", Kind::Pipe},
    {".tessalypad-save-LinkAb", Kind::Link},
    {".tessalypad-save-Dir123", Kind::Folder},
    {".tessalypad-save-Ab12C", Kind::File},
    {".tessalypad-save-Ab12Cde", Kind::File},
    {".tessalypad-save-Ab-2Cd", Kind::File},
};

bool makeEntry(const QString& path, Kind kind, const QString& linkTarget)
{
    switch (kind) {
    case Kind::File:
        return writeAll(path, "mine");
    case Kind::Pipe:
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case Kind::Link:
        return QFile::link(linkTarget, path);
    case Kind::Folder:
        return QDir().mkdir(path);
    }
    return false;
}

// Whether path is still the entry of that kind made by makeEntry.
bool entryIsAsMade(const QString& path, Kind kind)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    switch (kind) {
    case Kind::File:
        return S_ISREG(status.st_mode) && readAll(path) == "mine";
    case Kind::Pipe:
        return S_ISFIFO(status.st_mode);
    case Kind::Link:
        return S_ISLNK(status.st_mode);
    case Kind::Folder:
        return S_ISDIR(status.st_mode);
    }
    return false;
}

void removeEntry(const QString& path, Kind kind)
{
    if (kind == Kind::Folder)
        QDir().rmdir(path);
    else
        ::unlink(QFile::encodeName(path).constData());
}

// The name of the new file that a save of the preferred profiles makes
// beside the settings file, seen while the save is held before it takes the
// settings file's place; the save then ends.
QString aSavesNewFile(const QString& settingsFile)
{
    const QString settingsName = QFileInfo(settingsFile).fileName();
    const QDir folder = QFileInfo(settingsFile).dir();
    Settings_HoldPreferredProfileWritesForTesting(true);
    Settings::SetPreferredProfile(kDeviceA, "P-" + QUuid::createUuid().toString().toStdString());
    QStringList made;
    if (Settings_WaitForHeldPreferredProfileWriteForTesting(kDeadlineMs)) {
        made = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        made.removeAll(settingsName);
        made.removeAll(settingsName + ".lock");
    }
    Settings_HoldPreferredProfileWritesForTesting(false);
    Settings_SavePreferredProfilesForTesting();
    return made.size() == 1 ? made.first() : QString();
}

// A kill during a save leaves its new file beside the settings file (the
// settings file may be a link, as into a folder of dotfiles: the new files
// lie beside the file it leads to). The process that holds the instance
// lock removes it, and nothing else that lies there: not the settings file,
// not a person's copy, whatever its name, nor a link, pipe or folder named
// as a save's new file. Without the lock (another instance runs, and may be
// saving) nothing goes.
TEST_F(PreferredProfileSave, TheInstanceRemovesOnlyTheNewFilesOfItsSavesCutShort)
{
    Settings::SetDeviceName(kDeviceA, "Desk");
    g_settings->sync();
    const QString path = g_settings->fileName();
    QTemporaryDir dotfiles;
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("outside");
    ASSERT_TRUE(writeAll(outside, "mine"));
    platform::InstanceLock lock;

    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "settings file a link" : "settings file a file");
        QString settingsFile = path;
        if (linked) {
            settingsFile = dotfiles.filePath("tessalypad.conf");
            ASSERT_TRUE(QFile::rename(path, settingsFile));
            ASSERT_TRUE(QFile::link(settingsFile, path));
        }
        const QDir folder = QFileInfo(settingsFile).dir();
        const QString leftover = aSavesNewFile(settingsFile);
        ASSERT_FALSE(leftover.isEmpty());
        ASSERT_FALSE(QFileInfo::exists(folder.filePath(leftover)));
        // As a kill during the save leaves it.
        ASSERT_TRUE(writeAll(folder.filePath(leftover), "[General]\n"));
        for (const Beside& entry : kUsersEntries)
            ASSERT_TRUE(makeEntry(settingsFile + entry.suffix, entry.kind, outside)) << qPrintable(entry.suffix);

        EXPECT_EQ(Settings::RemoveSaveLeftovers(), 0);
        EXPECT_TRUE(QFileInfo::exists(folder.filePath(leftover)));

        ASSERT_EQ(lock.acquire(platform::instanceLockName(), testRootFolder().toStdString()),
                  platform::InstanceLock::Result::Held);
        {
            LogCapture log;
            EXPECT_EQ(Settings::RemoveSaveLeftovers(), 1);
            EXPECT_TRUE(log.contains(qPrintable(folder.filePath(leftover))));
        }
        lock.release();
        EXPECT_FALSE(QFileInfo::exists(folder.filePath(leftover)));
        for (const Beside& entry : kUsersEntries)
            EXPECT_TRUE(entryIsAsMade(settingsFile + entry.suffix, entry.kind)) << qPrintable(entry.suffix);
        EXPECT_EQ(readAll(outside), "mine");
        EXPECT_EQ(linked, QFileInfo(path).isSymLink());
        EXPECT_EQ(Settings::GetDeviceName(kDeviceA), "Desk");
        Settings_DiscardStoreForTesting();
        EXPECT_EQ(Settings::GetDeviceName(kDeviceA), "Desk");

        for (const Beside& entry : kUsersEntries)
            removeEntry(settingsFile + entry.suffix, entry.kind);
        if (linked) {
            ASSERT_TRUE(QFile::remove(path));
            ASSERT_TRUE(QFile::rename(settingsFile, path));
        }
    }
}

// A save of the settings killed while it holds the settings file's lock:
// Qt's save takes the lock and syncs it to the disk before it writes the
// file, and the kill comes at that sync.
TP_TEST_CHILD(KillASaveThatHoldsTheLock)
{
    if (argc < 2)
        return 2;
    qputenv("XDG_CONFIG_HOME", argv[1]);
    g_settings->setValue(QStringLiteral("streamlabs_obs_port"), 59650);
    gKillAtSync = true;
    g_settings->sync();
    return 3;
}

// The lines of a lock file, and back.
QList<QByteArray> linesOf(const QByteArray& content)
{
    QList<QByteArray> lines = content.split('\n');
    lines.removeLast();
    return lines;
}

QByteArray withLine(const QByteArray& content, int index, const QByteArray& line)
{
    QList<QByteArray> lines = linesOf(content);
    lines[index] = line;
    return lines.join('\n') + '\n';
}

// What may lie at the settings file's lock when the instance starts. The
// lock a killed save left goes, as a lock of this program whose holder
// cannot hold it any more: its process is gone or runs another program, its
// boot is over, or its process id is the starting instance's own (a run
// before it in a process namespace of its own gets the same id); and so
// does a lock cut short before its lines (nothing, or the start of them)
// once it has stayed so for a few seconds, unless someone holds its
// flock(). Nothing else goes: a lock that a save of this process holds, a
// lock just made, another program's or another machine's lock, a file of
// another form, a link or a folder. Whoever starts the program, root or an
// ordinary user.
TEST(SettingsFileLock, TheInstanceRemovesOnlyTheLockOfASaveThatAKillCutShort)
{
    QTemporaryDir killedIn;
    const TestChildResult killed =
        runTestChild("KillASaveThatHoldsTheLock", QProcessEnvironment::systemEnvironment(), {killedIn.path()});
    ASSERT_FALSE(killed.finished) << killed.output.constData();
    const QByteArray left = readAll(killedIn.filePath("Korvain Systems GmbH/TessalyPad.conf.lock"));
    ASSERT_EQ(linesOf(left).size(), 5) << left.constData();

    const QByteArray ownPid = QByteArray::number(qint64(::getpid()));
    const bool initSeen = !QFile::symLinkTarget(QStringLiteral("/proc/1/exe")).isEmpty();
    enum class Made
    {
        File,
        HeldHere,
        FlockedHere, // made and flock()ed, its lines not written yet
        Link,
        Folder
    };
    // The first lines of the killed save's lock, as a kill right after
    // them leaves it.
    const auto firstLines = [&](int count) {
        int end = 0;
        for (int line = 0; line < count; ++line)
            end = left.indexOf('\n', end) + 1;
        return left.left(end);
    };
    const struct
    {
        const char* what;
        Made made;
        QByteArray content;
        bool removed;
        bool whenInitSeen;
        int ageMs; // since it was last written
    } cases[] = {
        {"left by the killed save", Made::File, left, true, false, 0},
        {"this process's id", Made::File, withLine(left, 0, ownPid), true, false, 0},
        {"a boot that is over", Made::File, withLine(withLine(left, 0, "1"), 4, "an-earlier-boot"), true, false, 0},
        {"a process id that runs another program", Made::File, withLine(left, 0, "1"), true, true, 0},
        {"held by a save of this process", Made::HeldHere, QByteArray(), false, false, 0},
        {"another program's", Made::File, withLine(left, 1, "otherprogram"), false, false, 0},
        {"another machine's", Made::File,
         withLine(withLine(left, 2, "elsewhere"), 3, "0123456789abcdef0123456789abcdef"), false, false, 0},
        {"empty, just made", Made::File, QByteArray(), false, false, 0},
        {"empty for 10 s", Made::File, QByteArray(), true, false, 10000},
        {"its first line for 10 s", Made::File, firstLines(1), true, false, 10000},
        {"half its first line for 10 s", Made::File, left.left(2), true, false, 10000},
        {"its first two lines for 10 s", Made::File, firstLines(2), true, false, 10000},
        {"empty and flock()ed for 10 s", Made::FlockedHere, QByteArray(), false, false, 10000},
        {"of another form", Made::File, "mine", false, false, 0},
        {"of another form for 10 s", Made::File, "mine", false, false, 10000},
        {"a link to the killed save's lock", Made::Link, left, false, false, 0},
        {"a folder", Made::Folder, QByteArray(), false, false, 0},
    };
    for (const bool ordinaryUser : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (ordinaryUser ? " (an ordinary user)" : " (the test's user)"));
            QTemporaryDir folder;
            if (ordinaryUser) {
                ASSERT_EQ(::chown(QFile::encodeName(folder.path()).constData(), ordinaryUserId(), ordinaryUserId()), 0);
            }
            const QString settingsFile = folder.filePath("TessalyPad.conf");
            const QString lockFile = settingsFile + ".lock";
            const QString elsewhere = killedIn.filePath("elsewhere.lock");
            std::unique_ptr<QLockFile> heldHere;
            int flocked = -1;
            switch (c.made) {
            case Made::File:
                ASSERT_TRUE(writeAll(lockFile, c.content));
                break;
            case Made::HeldHere:
                heldHere = std::make_unique<QLockFile>(lockFile);
                ASSERT_TRUE(heldHere->tryLock());
                break;
            case Made::FlockedHere:
                flocked = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                ASSERT_EQ(::flock(flocked, LOCK_EX | LOCK_NB), 0);
                break;
            case Made::Link:
                ASSERT_TRUE(writeAll(elsewhere, c.content));
                ASSERT_TRUE(QFile::link(elsewhere, lockFile));
                break;
            case Made::Folder:
                ASSERT_TRUE(QDir().mkdir(lockFile));
                break;
            }
            if (c.ageMs > 0) {
                QFile written(lockFile);
                ASSERT_TRUE(written.open(QIODevice::ReadOnly));
                ASSERT_TRUE(written.setFileTime(QDateTime::currentDateTimeUtc().addMSecs(-c.ageMs),
                                                QFileDevice::FileModificationTime));
            }
            const bool removed = c.removed && (!c.whenInitSeen || (initSeen && !ordinaryUser));
            int count = -1;
            LogCapture log;
            const auto remove = [&] { count = PreferredProfileWriter::RemoveLeftovers(settingsFile); };
            if (ordinaryUser)
                ASSERT_TRUE(runAsOrdinaryUser(remove));
            else
                remove();
            EXPECT_EQ(count, removed ? 1 : 0);
            EXPECT_EQ(QFileInfo::exists(lockFile) || QFileInfo(lockFile).isSymLink(), !removed);
            EXPECT_TRUE(log.contains(qPrintable(lockFile)));
            if (c.made == Made::File && !removed) {
                EXPECT_EQ(readAll(lockFile), c.content);
            }
            if (c.made == Made::Link) {
                EXPECT_EQ(readAll(elsewhere), c.content);
            }
            if (heldHere) {
                heldHere->unlock();
                EXPECT_FALSE(QFileInfo::exists(lockFile));
            }
            if (flocked >= 0) {
                ::close(flocked);
                QFile::remove(lockFile);
            }
            QFile::remove(elsewhere);
            QDir().rmdir(lockFile);
        }
    }
}

// During the run, a save waits for no lock: NoLockInTheWay answers at once
// whether a save would have the lock now, and removes first what a save
// that is over left: a lock whose process is gone, one that Qt's own saves
// take for stale by its age, and one cut short before its lines a few
// seconds ago, when no one holds its flock(). A lock another process holds
// (here this one), a fresh lock of another machine or one cut short just
// now, a link and a folder stay in the way.
TEST(SettingsFileLock, DuringTheRunALockIsInTheWayUnlessItsSaveIsOver)
{
    QTemporaryDir killedIn;
    const TestChildResult killed =
        runTestChild("KillASaveThatHoldsTheLock", QProcessEnvironment::systemEnvironment(), {killedIn.path()});
    ASSERT_FALSE(killed.finished) << killed.output.constData();
    const QByteArray left = readAll(killedIn.filePath("Korvain Systems GmbH/TessalyPad.conf.lock"));
    ASSERT_EQ(linesOf(left).size(), 5) << left.constData();
    const QByteArray otherMachine = withLine(withLine(left, 2, "elsewhere"), 3, "0123456789abcdef0123456789abcdef");
    const QByteArray running = withLine(otherMachine, 0, QByteArray::number(qint64(::getpid())));
    enum class Made
    {
        Nothing,
        File,
        HeldHere,
        Link,
        Folder
    };
    const struct
    {
        const char* what;
        Made made;
        QByteArray content;
        int ageMs;
        bool inTheWay; // else: nothing there in the end
    } cases[] = {
        {"none", Made::Nothing, QByteArray(), 0, false},
        {"left by the killed save", Made::File, left, 0, false},
        {"another machine's, just made", Made::File, otherMachine, 0, true},
        {"another machine's, 31 s old", Made::File, otherMachine, 31000, false},
        {"a running process's elsewhere, 31 s old", Made::File, running, 31000, false},
        {"empty, just made", Made::File, QByteArray(), 0, true},
        {"empty for 10 s", Made::File, QByteArray(), 10000, false},
        {"its first line for 10 s", Made::File, left.left(left.indexOf('\n') + 1), 10000, false},
        {"held by another save", Made::HeldHere, QByteArray(), 31000, true},
        {"a link", Made::Link, left, 31000, true},
        {"a folder", Made::Folder, QByteArray(), 31000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString settingsFile = folder.filePath("TessalyPad.conf");
        const QString lockFile = settingsFile + ".lock";
        std::unique_ptr<QLockFile> heldHere;
        switch (c.made) {
        case Made::Nothing:
            break;
        case Made::File:
            ASSERT_TRUE(writeAll(lockFile, c.content));
            break;
        case Made::HeldHere:
            heldHere = std::make_unique<QLockFile>(lockFile);
            ASSERT_TRUE(heldHere->tryLock());
            break;
        case Made::Link:
            ASSERT_TRUE(QFile::link(killedIn.filePath("Korvain Systems GmbH/TessalyPad.conf.lock"), lockFile));
            break;
        case Made::Folder:
            ASSERT_TRUE(QDir().mkdir(lockFile));
            break;
        }
        if (c.ageMs > 0 && (c.made == Made::File || c.made == Made::HeldHere)) {
            QFile written(lockFile);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            ASSERT_TRUE(written.setFileTime(QDateTime::currentDateTimeUtc().addMSecs(-c.ageMs),
                                            QFileDevice::FileModificationTime));
        }
        QString why;
        EXPECT_EQ(PreferredProfileWriter::NoLockInTheWay(settingsFile, &why), !c.inTheWay);
        EXPECT_EQ(why.isEmpty(), !c.inTheWay) << qPrintable(why);
        EXPECT_EQ(QFileInfo::exists(lockFile) || QFileInfo(lockFile).isSymLink(), c.inTheWay);
        if (heldHere)
            heldHere->unlock();
        QDir().rmdir(lockFile);
    }
}

// Root writes any file: the child gives up that right first, so that a
// read-only file is one for it too.
void dropTheRightToWriteAnyFile()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    syscall(SYS_capset, &header, data);
}

TP_TEST_CHILD(SaveIntoAReadOnlySettingsFile)
{
    if (argc < 2)
        return 2;
    qputenv("XDG_CONFIG_HOME", argv[1]);
    dropTheRightToWriteAnyFile();
    const QString path = g_settings->fileName();
    const QByteArray content = "[General]\nstreamlabs_obs_port=59650\n";
    if (!writeAll(path, content) || !QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser))
        return 3;
    LogCapture log;
    Settings::SetPreferredProfile(kDeviceA, "P-1");
    Settings_SavePreferredProfilesForTesting();
    if (readAll(path) != content)
        return 4;
    if (!log.contains("may not be written"))
        return 5;
    return 0;
}

// As Qt's own saves, the writer leaves a settings file that the user made
// read-only as it is, and says why.
TEST(PreferredProfileReadOnly, AReadOnlySettingsFileIsNotReplaced)
{
    QTemporaryDir folder;
    const TestChildResult result =
        runTestChild("SaveIntoAReadOnlySettingsFile", QProcessEnvironment::systemEnvironment(), {folder.path()});
    ASSERT_TRUE(result.finished) << result.output.constData();
    EXPECT_EQ(result.exitCode, 0) << result.output.constData();
}

TP_TEST_CHILD(SetAPreferredProfileAndEnd)
{
    if (argc < 2)
        return 2;
    qputenv("XDG_CONFIG_HOME", argv[1]);
    Settings::SetPreferredProfile(kDeviceA, "P-end");
    return 0;
}

// The process ends well within the time the store waits for quiet.
TEST(PreferredProfileAtTheEnd, WhatIsNotWrittenYetIsWrittenWhenTheProcessEnds)
{
    QTemporaryDir folder;
    const TestChildResult result =
        runTestChild("SetAPreferredProfileAndEnd", QProcessEnvironment::systemEnvironment(), {folder.path()});
    ASSERT_TRUE(result.finished) << result.output.constData();
    EXPECT_EQ(result.exitCode, 0) << result.output.constData();
    const QSettings file(folder.filePath("Korvain Systems GmbH/TessalyPad.conf"), QSettings::IniFormat);
    EXPECT_EQ(file.value("Devices")
                  .toMap()
                  .value(QString::fromStdString(kDeviceA))
                  .toMap()
                  .value("KTXProfilesInfo")
                  .toMap()
                  .value("KTXProfilesPreferred")
                  .toString(),
              "P-end");
}

} // namespace
