// The shared mailbox file: where it lies, who may reach it, its user count,
// its lock, and what it does with files it did not make.
#include "IpcTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// Two users of one file count 1, 2; the first to close leaves the file with
// count 1, the last one removes it.
TEST_F(SharedFile, LastUserRemovesTheFile)
{
    KTXSharedFileServer first(false, kKey, 100000);
    KTXSharedFileServer second(true, kKey, 100000);
    EXPECT_EQ(second.userCount(), 2);
    first.close();
    EXPECT_TRUE(QFile::exists(mailboxPath(kKey)));
    EXPECT_EQ(second.userCount(), 1);
    second.close();
    EXPECT_FALSE(QFile::exists(mailboxPath(kKey)));
}

// The program's own channels do not leave their file behind, whoever else
// counted on it; a second start's channel (keepFile) leaves it to them.
TEST_F(SharedFile, DestructorWithoutKeepFileRemovesTheFile)
{
    auto kept = std::make_unique<KTXSharedFileServer>(true, kKey, 100000);
    {
        KTXSharedFileServer transient(true, kKey, 100000);
    }
    EXPECT_TRUE(QFile::exists(mailboxPath(kKey)));
    {
        KTXSharedFileServer own(false, kKey, 100000);
    }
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
        {"runtime folder not a folder",
         [&] {
             placeFile(blocker, "x");
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(blocker));
         },
         "Could not create shared file folder"},
    };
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
        // Clean slate for the next case.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(mRuntime.path()));
        QFile::remove(path);
        QDir(path).removeRecursively();
        QFile::remove(blocker);
    }
}
