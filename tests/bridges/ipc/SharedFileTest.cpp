// The shared mailbox file: where it lies, who may reach it, its user count,
// its lock, and what it does with files it did not make.
#include "IpcTestSupport.h"

#include "foundation/DebugLog.h"
#include "platform/Folders.h"
#include "support/QtMessageCapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kKey = QStringLiteral("TESTSHM");

mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(path.toUtf8().constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Whether somebody holds the file's lock (asked without waiting).
bool lockedByAnyone(const QString& path)
{
    const int fd = ::open(path.toUtf8().constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// How many descriptors of this process are open on the file at path.
int descriptorsOn(const QByteArray& path)
{
    struct stat target;
    if (::stat(path.constData(), &target) != 0)
        return 0;
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return 0;
    while (dirent* entry = ::readdir(folder)) {
        struct stat info;
        const std::string fd = std::string("/proc/self/fd/") + entry->d_name;
        if (entry->d_name[0] != '.' && ::stat(fd.c_str(), &info) == 0 && info.st_ino == target.st_ino &&
            info.st_dev == target.st_dev)
            ++count;
    }
    ::closedir(folder);
    return count;
}

// A file at the mailbox path with that content.
void placeFile(const QString& path, const QByteArray& content)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

using SharedFile = RuntimeFolderTest;

// The mailbox lies in the runtime folder under "Korvain/TessalyPad", open to
// the user alone, at the data size plus the 4-byte count.
TEST_F(SharedFile, LiesInThePrivateRuntimeFolderForTheUserAlone)
{
    KTXSharedFileServer mailbox(false, kKey, 100000);
    ASSERT_TRUE(mailbox.isCreated());
    EXPECT_EQ(mailbox.path(), mailboxPath(kKey));
    EXPECT_EQ(QFileInfo(mailbox.path()).size(), 100004);
    EXPECT_EQ(mailbox.size(), 100004);
    EXPECT_EQ(modeOf(mailbox.path()), mode_t(0600));
    EXPECT_EQ(modeOf(mRuntime.path() + "/Korvain"), mode_t(0700));
    EXPECT_EQ(modeOf(mRuntime.path() + "/Korvain/TessalyPad"), mode_t(0700));
    EXPECT_EQ(mailbox.userCount(), 1);
}

// Folders "Korvain" and "TessalyPad" that were there before, open to
// everyone, are made the user's alone; a "TessalyPad" that is a link to
// another folder is refused, and nothing is made through it.
TEST_F(SharedFile, ExistingFoldersAreMadePrivateAndALinkedOneIsRefused)
{
    const QString korvain = mRuntime.path() + "/Korvain";
    const QString tessaly = korvain + "/TessalyPad";
    ASSERT_TRUE(QDir().mkpath(tessaly));
    ASSERT_EQ(::chmod(korvain.toUtf8().constData(), 0777), 0);
    ASSERT_EQ(::chmod(tessaly.toUtf8().constData(), 0777), 0);
    {
        KTXSharedFileServer mailbox(false, kKey, 100000);
        EXPECT_TRUE(mailbox.isCreated());
        EXPECT_EQ(modeOf(korvain), mode_t(0700));
        EXPECT_EQ(modeOf(tessaly), mode_t(0700));
    }

    ASSERT_TRUE(QDir(tessaly).removeRecursively());
    const QString elsewhere = mRuntime.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, tessaly));
    LogCapture log;
    {
        KTXSharedFileServer mailbox(false, kKey, 100000);
        EXPECT_FALSE(mailbox.isCreated());
        EXPECT_TRUE(log.contains("Could not create shared file folder"));
    }
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QFile::remove(tessaly);
}

// Two users of one file count 1, 2; the first to close leaves the file with
// count 1, the last one removes it. The count each leaves is in the log
// (not on Qt's debug output, which reaches standard error).
TEST_F(SharedFile, LastUserRemovesTheFile)
{
    QtMessageCapture debug;
    LogCapture log;
    KTXSharedFileServer first(false, kKey, 100000);
    KTXSharedFileServer second(true, kKey, 100000);
    EXPECT_EQ(second.userCount(), 2);
    first.close();
    EXPECT_TRUE(QFile::exists(mailboxPath(kKey)));
    EXPECT_EQ(second.userCount(), 1);
    second.close();
    EXPECT_FALSE(QFile::exists(mailboxPath(kKey)));
    std::vector<std::string> counts;
    for (const LogCapture::Line& line : log.LinesOf("KTXSharedFileServer::close")) {
        if (line.message.rfind("Access count", 0) == 0)
            counts.push_back(line.message);
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"Access count: 1", "Access count: 0"}));
    EXPECT_TRUE(debug.lines().isEmpty()) << debug.lines().join('\n').toStdString();
}

// The file goes only with its last user, whatever keepFile says: Linux
// would remove a file that another process still maps.
TEST_F(SharedFile, FileGoesOnlyWithItsLastUser)
{
    auto first = std::make_unique<KTXSharedFileServer>(false, kKey, 100000);
    {
        KTXSharedFileServer own(false, kKey, 100000);
        EXPECT_EQ(own.userCount(), 2);
    }
    EXPECT_TRUE(QFile::exists(mailboxPath(kKey)));
    EXPECT_EQ(first->userCount(), 1);
    {
        KTXSharedFileServer kept(true, kKey, 100000);
    }
    EXPECT_TRUE(QFile::exists(mailboxPath(kKey)));
    first.reset();
    EXPECT_FALSE(QFile::exists(mailboxPath(kKey)));

    // A close that did not count (its create failed, or it closed before)
    // takes nobody off the count.
    KTXSharedFileServer other(true, kKey, 100000);
    KTXSharedFileServer last(true, kKey, 100000);
    other.close();
    other.close();
    EXPECT_EQ(last.userCount(), 1);
}

// Another user that holds the lock for good: lock gives up after 1000 ms
// with its message, and a close that cannot lock leaves count and file.
TEST_F(SharedFile, LockWaitsAtMostOneSecond)
{
    KTXSharedFileServer mailbox(false, kKey, 100000);
    KTXSharedFileServer other(true, kKey, 100000);
    const int holder = holdMailboxLock(mailbox.path());
    ASSERT_GE(holder, 0);

    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(mailbox.lock());
    EXPECT_GE(clock.elapsed(), KTXSharedFileServer::kLockWaitMs);
    EXPECT_LT(clock.elapsed(), KTXSharedFileServer::kLockWaitMs + 1000);
    EXPECT_FALSE(mailbox.isLocked());
    EXPECT_TRUE(log.contains("Could not acquire SharedFile due to"));

    mailbox.close();
    EXPECT_TRUE(log.contains("Could not leave SharedFile: the user count and the file stay"));
    EXPECT_EQ(other.userCount(), 2);
    EXPECT_TRUE(QFile::exists(mailboxPath(kKey)));

    // Given back, the lock is there at once.
    ::close(holder);
    clock.restart();
    EXPECT_TRUE(other.lock());
    EXPECT_LT(clock.elapsed(), 500);
    other.unlock();
}

// Another user holds the lock: a lock asked for without waiting, a file
// made that only tries the lock, and a wait cut short on another thread
// (a channel ending its poll thread) all return at once; the file made
// that way is counted in by a later create, and a cut lifted lets lock
// wait again.
TEST_F(SharedFile, LockNotWaitedForReturnsAtOnce)
{
    KTXSharedFileServer mailbox(false, kKey, 100000);
    const int holder = holdMailboxLock(mailbox.path());
    ASSERT_GE(holder, 0);

    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(mailbox.lock(0));
    KTXSharedFileServer late(true, kKey, 100000, 0);
    // Far below the wait it must not do, whatever the machine's load.
    EXPECT_LT(clock.elapsed(), KTXSharedFileServer::kLockWaitMs / 2);
    EXPECT_FALSE(mailbox.isLocked());
    EXPECT_FALSE(late.isCreated());
    EXPECT_FALSE(log.contains("Could not acquire SharedFile"));
    EXPECT_TRUE(log.contains("SharedFile is locked by another user: not counted in yet"));

    qint64 waited = -1;
    bool got = true;
    std::thread waiting([&] {
        QElapsedTimer own;
        own.start();
        got = mailbox.lock();
        waited = own.elapsed();
    });
    mailbox.CutLockWaits(true);
    waiting.join();
    EXPECT_FALSE(got);
    EXPECT_LT(waited, KTXSharedFileServer::kLockWaitMs / 2);
    EXPECT_TRUE(log.contains("another user holding the lock while waits are cut"));

    // The cut lifted, lock waits again, as long as asked.
    mailbox.CutLockWaits(false);
    clock.restart();
    EXPECT_FALSE(mailbox.lock(50));
    EXPECT_GE(clock.elapsed(), 50);
    EXPECT_TRUE(log.contains("another user holding the lock for more than 50 ms"));

    // Given back, the file made without waiting counts itself in.
    ::close(holder);
    ASSERT_TRUE(late.create(100000));
    EXPECT_EQ(late.userCount(), 2);
}

namespace {

// The size of a file at the moments the log lines holding a text were
// written (the log's callback runs on the writing thread, in the write).
class SizeAtLines
{
public:
    SizeAtLines(const QString& path, const std::string& text) : mPath(path), mText(text)
    {
        dbgcommand("null");
        dbgsetcallback(&SizeAtLines::receive, this);
        dbgcommand("callback");
    }
    ~SizeAtLines()
    {
        dbgcommand("nocallback");
        dbgsetcallback(nullptr, nullptr);
        dbgcommand("oslog");
    }
    SizeAtLines(const SizeAtLines&) = delete;
    SizeAtLines& operator=(const SizeAtLines&) = delete;

    std::vector<qint64> sizes()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mSizes;
    }

private:
    static void receive(void* self, int, const char* line, int length)
    {
        auto* sizes = static_cast<SizeAtLines*>(self);
        if (std::string(line, size_t(length)).find(sizes->mText) == std::string::npos)
            return;
        const qint64 size = QFileInfo(sizes->mPath).size();
        std::lock_guard<std::mutex> hold(sizes->mMutex);
        sizes->mSizes.push_back(size);
    }

    const QString mPath;
    const std::string mText;
    std::mutex mMutex;
    std::vector<qint64> mSizes;
};

} // namespace

// A file that another user shortened is grown back when the lock is taken,
// before anything reads it; the line that says so comes once it is done.
TEST_F(SharedFile, ShortenedFileIsGrownBackOnLock)
{
    KTXSharedFileServer mailbox(false, kKey, 100000);
    mailbox.data()[99999] = 'z';
    ASSERT_EQ(::truncate(QFile::encodeName(mailbox.path()).constData(), 10), 0);
    {
        SizeAtLines atLine(mailbox.path(), "SharedFile was shortened to 10 bytes, grown back to 100004");
        ASSERT_TRUE(mailbox.lock());
        EXPECT_EQ(atLine.sizes(), std::vector<qint64>{100004});
    }
    EXPECT_EQ(QFileInfo(mailbox.path()).size(), 100004);
    EXPECT_EQ(mailbox.data()[99999], '\0');
    mailbox.unlock();
    uchar header[4];
    EXPECT_TRUE(mailbox.peek(0, header, 4));
    EXPECT_FALSE(mailbox.peek(100002, header, 4));
}

// The last user removes the file between another's open and its lock: the
// latecomer opens the new file at the path and counts itself there.
TEST_F(SharedFile, CreateReopensAFileRemovedBeforeItsLock)
{
    auto first = std::make_unique<KTXSharedFileServer>(false, kKey, 100000);
    const QByteArray path = QFile::encodeName(mailboxPath(kKey));
    const int holder = holdMailboxLock(mailboxPath(kKey));
    ASSERT_GE(holder, 0);

    std::unique_ptr<KTXSharedFileServer> late;
    std::thread opening([&] { late = std::make_unique<KTXSharedFileServer>(true, kKey, 100000); });
    // The latecomer has the file open (three descriptors on it) and waits
    // for the lock.
    ASSERT_TRUE(waitUntil([&] { return descriptorsOn(path) >= 3; }, 10000));
    ASSERT_EQ(::unlink(path.constData()), 0);
    ::close(holder);
    opening.join();

    ASSERT_TRUE(late->isCreated());
    EXPECT_TRUE(QFile::exists(mailboxPath(kKey)));
    EXPECT_EQ(late->userCount(), 1);
    struct stat atPath;
    ASSERT_EQ(::stat(path.constData(), &atPath), 0);
    EXPECT_EQ(readFile(mailboxPath(kKey).toStdString()).size(), 100004u);
    first.reset();
    EXPECT_TRUE(QFile::exists(mailboxPath(kKey)));
    late.reset();
    EXPECT_FALSE(QFile::exists(mailboxPath(kKey)));
}

// A file left by an earlier run is taken over as it is; a shorter one is
// grown, with a message unless it was empty.
TEST_F(SharedFile, TakesOverOrGrowsAnExistingFile)
{
    struct Case
    {
        const char* name;
        int size;
        bool message;
    };
    for (const Case& c : {Case{"full size", 100004, false}, Case{"shorter", 5000, true}, Case{"empty", 0, false}}) {
        SCOPED_TRACE(c.name);
        QByteArray content(c.size, '\0');
        if (c.size > 0)
            content[0] = 'x';
        if (c.size == 100004)
            content[100000] = 3; // three users counted
        placeFile(mailboxPath(kKey), content);

        LogCapture log;
        {
            KTXSharedFileServer mailbox(true, kKey, 100000);
            ASSERT_TRUE(mailbox.isCreated());
            EXPECT_EQ(QFileInfo(mailbox.path()).size(), 100004);
            EXPECT_EQ(mailbox.data()[0], c.size > 0 ? 'x' : '\0');
            EXPECT_EQ(mailbox.userCount(), c.size == 100004 ? 4 : 1);
            EXPECT_EQ(log.contains("Opened SHF size is smaller than needed, resized to 100004"), c.message);
        }
        QFile::remove(mailboxPath(kKey));
    }
}

// The lock excludes every other user of the file; close gives back a lock
// still held.
TEST_F(SharedFile, LockExcludesOthersAndCloseReleasesIt)
{
    KTXSharedFileServer mailbox(true, kKey, 100000);
    KTXSharedFileServer other(true, kKey, 100000);
    ASSERT_TRUE(mailbox.lock());
    EXPECT_TRUE(mailbox.isLocked());
    EXPECT_TRUE(lockedByAnyone(mailbox.path()));
    ASSERT_TRUE(mailbox.unlock());
    EXPECT_FALSE(lockedByAnyone(mailbox.path()));

    ASSERT_TRUE(other.lock());
    other.close();
    EXPECT_FALSE(other.isLocked());
    EXPECT_FALSE(lockedByAnyone(mailbox.path()));
    EXPECT_EQ(mailbox.userCount(), 1);
}

// Without a usable place for the file nothing is mapped: every operation
// logs and fails, and what lies at the path is left alone.
TEST_F(SharedFile, RefusesWhatIsNotAFileOfItsOwn)
{
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        const char* message;
    };
    const QString path = mailboxPath(kKey);
    const QString blocker = mRuntime.path() + "/plain-file";
    const QString cache = mRuntime.path() + "/cache";
    const QString elsewhere = mRuntime.path() + "/elsewhere";
    const QString machineFolder = QString::fromStdString(platform::userMachineFolderChoices().front());
    const std::vector<Case> cases = {
        {"folder at the path", [&] { ASSERT_TRUE(QDir().mkpath(path)); }, "Could not open SharedFile"},
        {"named pipe at the path",
         [&] {
             ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
             ASSERT_EQ(::mkfifo(path.toUtf8().constData(), 0600), 0);
         },
         "is not a regular file of the user"},
        {"symlink at the path",
         [&] {
             ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
             placeFile(blocker, "target");
             ASSERT_TRUE(QFile::link(blocker, path));
         },
         "Could not open SharedFile"},
        // An unusable XDG_RUNTIME_DIR gives way to the folder under the
        // cache folder, and that one to the user's folder on the machine;
        // with those links too, there is no place at all.
        {"runtime folder not a folder and its fallback a link",
         [&] {
             placeFile(blocker, "x");
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(blocker));
             ASSERT_TRUE(QDir().mkpath(cache));
             ASSERT_TRUE(QDir().mkpath(elsewhere));
             ASSERT_TRUE(QFile::link(elsewhere, cache + "/tessalypad"));
             qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
             ASSERT_TRUE(platform::removeTreeWithoutFollowingLinks(machineFolder.toStdString()));
             ASSERT_TRUE(QFile::link(elsewhere, machineFolder));
         },
         "Could not create shared file folder"},
    };
    const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME");
    const bool cacheWasSet = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        LogCapture log;
        {
            KTXSharedFileServer mailbox(false, kKey, 100000);
            EXPECT_FALSE(mailbox.isCreated());
            EXPECT_TRUE(log.contains(c.message));
            EXPECT_FALSE(mailbox.lock());
            EXPECT_TRUE(log.contains("Asked to lock SharedFile while not attached"));
            EXPECT_EQ(mailbox.data(), nullptr);
            EXPECT_FALSE(mailbox.create(100000));
        }
        QFileInfo left(path);
        if (QByteArray(c.name) == "folder at the path") {
            EXPECT_TRUE(left.isDir());
        }
        if (QByteArray(c.name) == "symlink at the path") {
            EXPECT_TRUE(left.isSymLink());
            EXPECT_EQ(readFile(blocker.toStdString()), "target");
        }
        if (QByteArray(c.name) == "runtime folder not a folder and its fallback a link") {
            EXPECT_EQ(readFile(blocker.toStdString()), "x");
            EXPECT_TRUE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        }
        // Clean slate for the next case.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(mRuntime.path()));
        if (cacheWasSet)
            qputenv("XDG_CACHE_HOME", cacheBefore);
        else
            qunsetenv("XDG_CACHE_HOME");
        QDir(cache).removeRecursively();
        QFile::remove(machineFolder);
        QDir(elsewhere).removeRecursively();
        QFile::remove(path);
        QDir(path).removeRecursively();
        QFile::remove(blocker);
    }
}
