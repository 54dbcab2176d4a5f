// The instance lock: one holder per lock file, released with its holder,
// never inherited by programs the holder starts, and only on a private file
// in private folders.
#include "PlatformTestSupport.h"

#include "platform/InstanceLock.h"
#include "platform/ProgramStart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using platform::InstanceLock;

mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

TEST(InstanceLock, OneHolderPerFileUntilItLetsGo)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("instance.lock")).toStdString();
    InstanceLock first;
    InstanceLock second;
    EXPECT_EQ(first.acquire(path), InstanceLock::Result::Held);
    EXPECT_EQ(first.acquire(path), InstanceLock::Result::Held); // taking it again keeps it
    EXPECT_EQ(second.acquire(path), InstanceLock::Result::HeldElsewhere);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(modeOf(QString::fromStdString(path)), mode_t(0600));

    first.release();
    EXPECT_EQ(second.acquire(path), InstanceLock::Result::Held);
    {
        InstanceLock third;
        EXPECT_EQ(third.acquire(path), InstanceLock::Result::HeldElsewhere);
    }
    second.release();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path))); // never deleted
    InstanceLock last;
    EXPECT_EQ(last.acquire(path), InstanceLock::Result::Held);
}

// A program started by the holder (as open keys start them, detached) does
// not hold the lock file open: it would keep the lock after the holder ended.
TEST(InstanceLock, ProgramsStartedByTheHolderDoNotInheritIt)
{
    QTemporaryDir folder;
    const QString lockPath = folder.filePath(QStringLiteral("instance.lock"));
    InstanceLock lock;
    ASSERT_EQ(lock.acquire(lockPath.toStdString()), InstanceLock::Result::Held);

    const QString listing = folder.filePath(QStringLiteral("fds"));
    const QString script = QStringLiteral("ls -l /proc/$$/fd > '%1.part' && mv '%1.part' '%1'").arg(listing);
    QString problem;
    ASSERT_TRUE(platform::startProgramDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, folder.path(),
                                               &problem))
        << problem.toStdString();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(listing); }));
    const std::string fds = readFile(listing.toStdString());
    EXPECT_NE(fds.find("fds.part"), std::string::npos) << fds; // the listing is real
    EXPECT_EQ(fds.find("instance.lock"), std::string::npos) << fds;
}

TEST(InstanceLock, OnlyARegularFileOfTheUserIsLocked)
{
    QTemporaryDir folder;
    std::string problem;
    InstanceLock lock;

    const QString target = folder.filePath(QStringLiteral("elsewhere"));
    writeFile(target.toStdString(), "");
    const QString link = folder.filePath(QStringLiteral("link.lock"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_EQ(lock.acquire(link.toStdString(), &problem), InstanceLock::Result::Unavailable);
    EXPECT_FALSE(problem.empty());

    const QString subfolder = folder.filePath(QStringLiteral("folder.lock"));
    ASSERT_TRUE(QDir().mkpath(subfolder));
    problem.clear();
    EXPECT_EQ(lock.acquire(subfolder.toStdString(), &problem), InstanceLock::Result::Unavailable);
    EXPECT_FALSE(problem.empty());

    problem.clear();
    EXPECT_EQ(lock.acquire(folder.filePath(QStringLiteral("missing/instance.lock")).toStdString(), &problem),
              InstanceLock::Result::Unavailable);
    EXPECT_FALSE(problem.empty());
    EXPECT_FALSE(lock.held());
}

// The lock lies beside the mailboxes, in "Korvain/TessalyPad" of the
// runtime folder; both folders end up private to the user, also when they
// existed open to others.
TEST(InstanceLock, PathLiesInPrivateRuntimeFolders)
{
    QTemporaryDir runtime;
    ScopedEnv environment("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData());
    ASSERT_TRUE(QDir().mkpath(runtime.filePath(QStringLiteral("Korvain"))));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.filePath(QStringLiteral("Korvain"))).constData(), 0755), 0);

    std::string problem;
    const std::string path = platform::instanceLockPath(&problem);
    EXPECT_EQ(QString::fromStdString(path), runtime.filePath(QStringLiteral("Korvain/TessalyPad/instance.lock")))
        << problem;
    EXPECT_EQ(modeOf(runtime.filePath(QStringLiteral("Korvain"))), mode_t(0700));
    EXPECT_EQ(modeOf(runtime.filePath(QStringLiteral("Korvain/TessalyPad"))), mode_t(0700));

    // A file where a folder belongs: no path, and a reason.
    QTemporaryDir other;
    writeFile(other.filePath(QStringLiteral("Korvain")).toStdString(), "");
    ScopedEnv blocked("XDG_RUNTIME_DIR", other.path().toUtf8().constData());
    problem.clear();
    EXPECT_TRUE(platform::instanceLockPath(&problem).empty());
    EXPECT_FALSE(problem.empty());
}

} // namespace
