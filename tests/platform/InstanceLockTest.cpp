// The instance lock: one holder per name, which tells later starts its
// runtime folder, released with its holder, never inherited by programs the
// holder starts, keyed by the user and not by the environment, and never
// taken over from another user's process.
#include "PlatformTestSupport.h"

#include "platform/InstanceLock.h"
#include "platform/ProgramStart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using platform::InstanceLock;

mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

// A lock name no other test process uses.
std::string uniqueName(const QTemporaryDir& folder)
{
    ScopedEnv key("TESSALYPAD_TEST_INSTANCE_KEY", folder.path().toUtf8().constData());
    return platform::instanceLockName();
}

TEST(InstanceLock, OneHolderPerNameTellsItsFolderUntilItLetsGo)
{
    QTemporaryDir folder;
    const std::string name = uniqueName(folder);
    InstanceLock first;
    InstanceLock second;
    EXPECT_EQ(first.acquire(name, "/run/user/first"), InstanceLock::Result::Held);
    EXPECT_EQ(first.acquire(name, "/run/user/first"), InstanceLock::Result::Held); // taking it again keeps it
    EXPECT_EQ(second.acquire(name, "/home/u/.cache/tessalypad/runtime"), InstanceLock::Result::HeldElsewhere);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.holderRuntimeFolder(), "/run/user/first");

    // Without a folder of its own a start only looks: it finds the holder,
    // and when there is none it takes nothing.
    InstanceLock looking;
    EXPECT_EQ(looking.acquire(name, ""), InstanceLock::Result::HeldElsewhere);
    EXPECT_EQ(looking.holderRuntimeFolder(), "/run/user/first");

    first.release();
    std::string problem;
    EXPECT_EQ(looking.acquire(name, "", &problem), InstanceLock::Result::Unavailable);
    EXPECT_FALSE(problem.empty());
    EXPECT_FALSE(looking.held());
    EXPECT_EQ(second.acquire(name, "/home/u/.cache/tessalypad/runtime"), InstanceLock::Result::Held);
    EXPECT_EQ(second.holderRuntimeFolder(), "");
    {
        InstanceLock third;
        EXPECT_EQ(third.acquire(name, "/run/user/third"), InstanceLock::Result::HeldElsewhere);
        EXPECT_EQ(third.holderRuntimeFolder(), "/home/u/.cache/tessalypad/runtime");
    }
    second.release();
    InstanceLock last;
    EXPECT_EQ(last.acquire(name, "/run/user/last"), InstanceLock::Result::Held);
}

// A program started by the holder (as open keys start them, detached) does
// not keep the lock's socket: it would hold the lock after the holder ended.
TEST(InstanceLock, ProgramsStartedByTheHolderDoNotInheritIt)
{
    QTemporaryDir folder;
    const std::string name = uniqueName(folder);
    InstanceLock lock;
    ASSERT_EQ(lock.acquire(name, folder.path().toStdString()), InstanceLock::Result::Held);

    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    const QString script = QStringLiteral("echo $$ > '%1.part' && mv '%1.part' '%1' && exec sleep 300").arg(pidFile);
    QString problem;
    ASSERT_TRUE(platform::startProgramDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, folder.path(),
                                               &problem))
        << problem.toStdString();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(pidFile); }));
    const pid_t child = pid_t(std::stol(readFile(pidFile.toStdString())));

    lock.release();
    InstanceLock next;
    EXPECT_EQ(next.acquire(name, "/run/user/next"), InstanceLock::Result::Held);
    ::kill(child, SIGKILL);
}

// The name holds the user id and, for tests only, a key; nothing else in
// the environment moves it.
TEST(InstanceLock, TheNameIsTheUsersWhateverTheEnvironment)
{
    const std::string own = "tessalypad-instance-" + std::to_string(getuid());
    {
        ScopedEnv key("TESSALYPAD_TEST_INSTANCE_KEY", nullptr);
        ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
        ScopedEnv home("HOME", "/nonexistent");
        EXPECT_EQ(platform::instanceLockName(), own);
        ScopedEnv otherRuntime("XDG_RUNTIME_DIR", "/run/user/0");
        ScopedEnv cache("XDG_CACHE_HOME", "/tmp");
        EXPECT_EQ(platform::instanceLockName(), own);
        ScopedEnv empty("TESSALYPAD_TEST_INSTANCE_KEY", "");
        EXPECT_EQ(platform::instanceLockName(), own);
    }
    std::string first;
    std::string second;
    {
        ScopedEnv key("TESSALYPAD_TEST_INSTANCE_KEY", "/tmp/suite-a");
        first = platform::instanceLockName();
    }
    {
        ScopedEnv key("TESSALYPAD_TEST_INSTANCE_KEY", "/tmp/suite-b");
        second = platform::instanceLockName();
    }
    EXPECT_EQ(first.rfind(own + "-test-", 0), 0u) << first;
    EXPECT_NE(first, second);
}

// Another user's process that took the name first (abstract names have no
// file mode) is neither taken for a running instance nor displaced: the
// start gets no lock, with a reason; and it learns nothing from the holder.
// Two users each have their own lock.
TEST(InstanceLock, AnotherUsersHolderIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir folder;
    const std::string name = uniqueName(folder);
    int squatter = -1;
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        EXPECT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(squatter, 4), 0);
    }));
    InstanceLock lock;
    std::string problem;
    EXPECT_EQ(lock.acquire(name, "/run/user/0", &problem), InstanceLock::Result::Unavailable);
    EXPECT_NE(problem.find("user 65534"), std::string::npos) << problem;
    EXPECT_EQ(lock.holderRuntimeFolder(), "");
    ::close(squatter);

    // Held by root, asked by another user: no answer; that user's own
    // instance has a lock of its own.
    ASSERT_EQ(lock.acquire(name, "/run/user/0"), InstanceLock::Result::Held);
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        InstanceLock asking;
        std::string refused;
        EXPECT_EQ(asking.acquire(name, "", &refused), InstanceLock::Result::Unavailable);
        EXPECT_EQ(asking.holderRuntimeFolder(), "");
        InstanceLock own;
        EXPECT_EQ(own.acquire(uniqueName(folder), "/run/user/65534"), InstanceLock::Result::Held);
    }));
}

// The program's folder is "Korvain/TessalyPad" in the runtime folder; both
// folders end up private to the user, also when they existed open to
// others.
TEST(InstanceLock, ProgramFolderLiesInPrivateRuntimeFolders)
{
    QTemporaryDir runtime;
    ScopedEnv environment("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData());
    ASSERT_TRUE(QDir().mkpath(runtime.filePath(QStringLiteral("Korvain"))));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.filePath(QStringLiteral("Korvain"))).constData(), 0755), 0);

    std::string problem;
    const std::string path = platform::programRuntimeFolder(&problem);
    EXPECT_EQ(QString::fromStdString(path), runtime.filePath(QStringLiteral("Korvain/TessalyPad"))) << problem;
    EXPECT_EQ(modeOf(runtime.filePath(QStringLiteral("Korvain"))), mode_t(0700));
    EXPECT_EQ(modeOf(runtime.filePath(QStringLiteral("Korvain/TessalyPad"))), mode_t(0700));

    // A file where a folder belongs: no folder, and a reason.
    QTemporaryDir other;
    writeFile(other.filePath(QStringLiteral("Korvain")).toStdString(), "");
    ScopedEnv blocked("XDG_RUNTIME_DIR", other.path().toUtf8().constData());
    problem.clear();
    EXPECT_TRUE(platform::programRuntimeFolder(&problem).empty());
    EXPECT_FALSE(problem.empty());
}

} // namespace
