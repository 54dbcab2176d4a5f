// What one process of the program tells of another: whether a process it
// named has ended (a process id taken again by another process, or one of
// another process-id namespace, is never taken for it), whether two views
// name the same file, and the running instance as a waiting start watches it
// through its lock file.
#include "PlatformTestSupport.h"

#include "platform/InstanceWatch.h"
#include "platform/Process.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A process that has ended, as it was while it lived.
platform::ProcessIdentity endedProcess()
{
    int ready[2];
    if (::pipe(ready) != 0)
        return platform::ProcessIdentity();
    const pid_t child = ::fork();
    if (child == 0) {
        // Reads until the parent has read its start, then ends.
        char byte;
        ::close(ready[1]);
        const ssize_t got = ::read(ready[0], &byte, 1);
        ::_exit(got < 0 ? 1 : 0);
    }
    ::close(ready[0]);
    platform::ProcessIdentity identity = platform::thisProcess();
    identity.pid = child;
    identity.startTime = platform::processStartTime(child);
    ::close(ready[1]);
    ::waitpid(child, nullptr, 0);
    return identity;
}

} // namespace

TEST(InstanceWatch, AProcessEndedOnlyWhenThatCanBeTold)
{
    const platform::ProcessIdentity own = platform::thisProcess();
    ASSERT_TRUE(own.known());
    const platform::ProcessIdentity ended = endedProcess();
    ASSERT_TRUE(ended.known());
    struct Case
    {
        const char* name;
        platform::ProcessIdentity process;
        bool endedAnswer;
    };
    platform::ProcessIdentity reused = own;
    ++reused.startTime;
    platform::ProcessIdentity elsewhere = ended;
    ++elsewhere.pidNamespace;
    const std::vector<Case> cases = {
        {"this process", own, false},
        {"a process that ended", ended, true},
        {"its id taken by a process that started at another time", reused, true},
        {"a process of another process-id namespace", elsewhere, false},
        {"a process not known", platform::ProcessIdentity(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::processEnded(c.process), c.endedAnswer);
    }
}

TEST(InstanceWatch, AFileSeenByThisProcessIsTheSameFile)
{
    QTemporaryDir folder;
    const std::string one = folder.filePath(QStringLiteral("one")).toStdString();
    const std::string other = folder.filePath(QStringLiteral("other")).toStdString();
    writeFile(one, "one");
    writeFile(other, "one");
    EXPECT_TRUE(platform::sameFile(one, platform::pathSeenBy(::getpid(), one)));
    EXPECT_FALSE(platform::sameFile(one, other));
    EXPECT_FALSE(platform::sameFile(one, folder.filePath(QStringLiteral("none")).toStdString()));
}

// The running instance as its lock file tells it: it takes requests while
// the file names it and does not say that it is ending; it has let go once
// the file no longer names it.
TEST(InstanceWatch, FollowsTheRunningInstancesWordInItsLockFile)
{
    QTemporaryDir folder;
    const std::string lockFile = folder.filePath(QStringLiteral("instance.lock")).toStdString();
    const std::string named = "/run/user/0\n" + std::to_string(::getpid()) + "\nready\n";
    writeFile(lockFile, named);
    const platform::LockFileWord word = platform::readLockFileWord(lockFile);
    ASSERT_TRUE(word.said());
    platform::InstanceWatch watch(::getpid(), lockFile, word);
    EXPECT_TRUE(watch.holderLives());
    EXPECT_TRUE(watch.takesRequests());
    EXPECT_FALSE(watch.hasLetGo());

    writeFile(lockFile, named + "ending\n");
    watch.wait(0);
    EXPECT_FALSE(watch.takesRequests());
    EXPECT_FALSE(watch.hasLetGo());

    writeFile(lockFile, "");
    watch.wait(0);
    EXPECT_TRUE(watch.hasLetGo());
}
