// The instance lock: one holder per name, which tells later starts its
// runtime folder (and no other user), released with its holder, never
// inherited by programs the holder starts, keyed by the user and not by the
// environment, never taken over from another user's process nor waited for
// without end; the lock of a runtime folder beside it.
#include "PlatformTestSupport.h"

#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "platform/InstanceLockTesting.h"
#include "platform/ProgramStart.h"
#include "support/TestChild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <future>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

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

socklen_t abstractAddress(const std::string& name, sockaddr_un* address)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path + 1, name.data(), name.size());
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Connects to the name as the lock's askers do, and reads what the holder
// sends until it closes the connection (at most 60 s); "(no connection)"
// or "(no end)" when that fails.
std::string readHolderAnswer(const std::string& name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    const socklen_t length = abstractAddress(name, &address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return "(no connection)";
    }
    std::string answer;
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        char buffer[256];
        const ssize_t got = ::poll(&readable, 1, 60000) == 1 ? ::read(fd, buffer, sizeof buffer) : -1;
        if (got <= 0) {
            ::close(fd);
            return got == 0 ? answer : "(no end)";
        }
        answer.append(buffer, size_t(got));
    }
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
    EXPECT_EQ(lock.acquire(name, "/run/user/0", &problem), InstanceLock::Result::Blocked);
    EXPECT_NE(problem.find("user 65534"), std::string::npos) << problem;
    EXPECT_EQ(lock.holderRuntimeFolder(), "");
    ::close(squatter);

    // Held by root, asked by another user: no answer; that user's own
    // instance has a lock of its own.
    ASSERT_EQ(lock.acquire(name, "/run/user/0"), InstanceLock::Result::Held);
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        InstanceLock asking;
        std::string refused;
        EXPECT_EQ(asking.acquire(name, "", &refused), InstanceLock::Result::Blocked);
        EXPECT_EQ(asking.holderRuntimeFolder(), "");
        InstanceLock own;
        EXPECT_EQ(own.acquire(uniqueName(folder), "/run/user/65534"), InstanceLock::Result::Held);
    }));
}

// The holder tells its runtime folder to the processes of its own user
// alone: another user's process that connects learns nothing, whatever it
// would do with the answer.
TEST(InstanceLock, TheHolderAnswersItsOwnUserAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir folder;
    const std::string name = uniqueName(folder);
    InstanceLock lock;
    ASSERT_EQ(lock.acquire(name, "/run/user/0"), InstanceLock::Result::Held);
    EXPECT_EQ(readHolderAnswer(name), "/run/user/0");
    std::string told = "(not asked)";
    ASSERT_TRUE(runAsOrdinaryUser([&] { told = readHolderAnswer(name); }));
    EXPECT_EQ(told, "");
}

// A process that holds the name and never takes a connection (its queue
// full: backlog 0 and one connection of its own) neither hangs a start nor
// a look for a running instance: both end within the answer time (10 s),
// the name counting as held by no instance of the user's.
TEST(InstanceLock, AHolderThatTakesNoConnectionsIsNotWaitedForWithoutEnd)
{
    QTemporaryDir folder;
    const std::string name = uniqueName(folder);
    sockaddr_un address;
    const socklen_t length = abstractAddress(name, &address);
    int squatter = -1;
    int queued = -1;
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(::listen(squatter, 0), 0);
        queued = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), length), 0);
    }));
    struct Outcome
    {
        InstanceLock::Result result;
        std::string problem;
    };
    const auto ask = [&](const std::string& runtimeFolder) {
        return std::async(std::launch::async, [&name, runtimeFolder] {
            InstanceLock lock;
            Outcome outcome{InstanceLock::Result::Held, std::string()};
            outcome.result = lock.acquire(name, runtimeFolder, &outcome.problem);
            return outcome;
        });
    };
    auto starting = ask("/run/user/0");
    auto looking = ask("");
    // Far beyond the bound; a wait without end is ended by closing the
    // squatter's socket, which lets every connection fail.
    const bool ended = starting.wait_for(std::chrono::seconds(120)) == std::future_status::ready &&
                       looking.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    ::close(squatter);
    ::close(queued);
    EXPECT_TRUE(ended);
    for (auto* pending : {&starting, &looking}) {
        const Outcome outcome = pending->get();
        EXPECT_EQ(outcome.result, InstanceLock::Result::Blocked);
        EXPECT_NE(outcome.problem.find("takes no connections"), std::string::npos) << outcome.problem;
    }
}

// A process of the user's own that holds the name but does not answer
// (stopped, frozen, overloaded: here one that never takes the connection
// from its queue) is never taken for a stranger: the start learns that the
// user's instance does not answer, and which process it is.
TEST(InstanceLock, AStalledHolderOfTheUsersOwnIsNoStranger)
{
    QTemporaryDir folder;
    const std::string name = uniqueName(folder);
    sockaddr_un address;
    const socklen_t length = abstractAddress(name, &address);
    const int stalled = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(stalled, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(stalled, 4), 0);
    for (const std::string& runtimeFolder : {std::string("/run/user/second"), std::string()}) {
        SCOPED_TRACE(runtimeFolder);
        InstanceLock lock;
        std::string problem;
        EXPECT_EQ(lock.acquire(name, runtimeFolder, &problem), InstanceLock::Result::Stalled);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(lock.holderPid(), ::getpid());
        EXPECT_NE(problem.find("does not answer"), std::string::npos) << problem;
    }
    ::close(stalled);
}

} // namespace

// Run as a child of its own (argument 1: the lock's name): the holder,
// without a descriptor for a waiting connection, pauses rather than spins,
// and answers it once descriptors are free again. Exit code 0 when so.
TP_TEST_CHILD(InstanceLockWithoutDescriptors)
{
    if (argc < 2)
        return 2;
    InstanceLock lock;
    if (lock.acquire(argv[1], "/run/user/without-descriptors") != InstanceLock::Result::Held)
        return 3;
    const int asker = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 256;
    if (asker < 0 || asker >= 200 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 4;
    // Every descriptor taken.
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    sockaddr_un address;
    const socklen_t length = abstractAddress(argv[1], &address);
    if (errno != EMFILE || ::connect(asker, reinterpret_cast<sockaddr*>(&address), length) != 0)
        return 5;
    // The holder's time while no answer can come: a spinning holder takes
    // a processor for itself, a pausing one a few wake-ups.
    timespec before{};
    timespec after{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    pollfd readable{asker, POLLIN, 0};
    const int early = ::poll(&readable, 1, 2000);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double used = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
    for (int fd : taken)
        ::close(fd);
    std::string answer;
    char buffer[256];
    for (ssize_t got; ::poll(&readable, 1, 60000) == 1 && (got = ::read(asker, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, size_t(got));
    std::printf("processor time without descriptors: %.3f s; answer: %s\n", used, answer.c_str());
    return early == 0 && used < 0.2 && answer == "/run/user/without-descriptors" ? 0 : 1;
}

namespace {

TEST(InstanceLock, WithoutDescriptorsTheHolderPausesAndAnswersLater)
{
    QTemporaryDir folder;
    const TestChildResult child =
        runTestChild("InstanceLockWithoutDescriptors", QProcessEnvironment::systemEnvironment(),
                     {QString::fromStdString(uniqueName(folder))}, 240000);
    EXPECT_TRUE(child.finished);
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
}

// Of two locks of one runtime folder's lock file one holds it, until it
// lets go; a link at the path is refused, not followed. The cases run with
// an ordinary user's rights (for root: user 65534).
TEST(InstanceLock, TheLockFileHasOneHolder)
{
    QTemporaryDir folder;
    ASSERT_EQ(::chown(QFile::encodeName(folder.path()).constData(), ordinaryUserId(), gid_t(-1)), 0);
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        const std::string path = folder.filePath(QStringLiteral("instance.lock")).toStdString();
        platform::InstanceLockFile first;
        platform::InstanceLockFile second;
        EXPECT_EQ(first.acquire(path), InstanceLock::Result::Held);
        EXPECT_EQ(second.acquire(path), InstanceLock::Result::HeldElsewhere);
        EXPECT_EQ(modeOf(folder.filePath(QStringLiteral("instance.lock"))), mode_t(0600));
        first.release();
        EXPECT_EQ(second.acquire(path), InstanceLock::Result::Held);

        const std::string link = folder.filePath(QStringLiteral("linked.lock")).toStdString();
        ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
        platform::InstanceLockFile linked;
        std::string problem;
        EXPECT_EQ(linked.acquire(link, &problem), InstanceLock::Result::Unavailable);
        EXPECT_FALSE(problem.empty());
        second.release();

        // The holder's word for later starts: its runtime folder and process,
        // and whether it is ready.
        platform::InstanceLockFile holder;
        platform::InstanceLockFile later;
        ASSERT_EQ(holder.acquire(path, nullptr, "/run/user/holder"), InstanceLock::Result::Held);
        EXPECT_EQ(later.acquire(path), InstanceLock::Result::HeldElsewhere);
        EXPECT_EQ(later.holderRuntimeFolder(), "/run/user/holder");
        EXPECT_EQ(later.holderPid(), ::getpid());
        EXPECT_FALSE(later.holderReady());
        holder.noteReady();
        EXPECT_EQ(later.acquire(path), InstanceLock::Result::HeldElsewhere);
        EXPECT_TRUE(later.holderReady());
        holder.release();
    }));

    // The user's lock file keeps other instances away (in a folder of the
    // user's that the test key names).
    QTemporaryDir keyFolder;
    ScopedEnv key("TESSALYPAD_TEST_INSTANCE_KEY", keyFolder.path().toUtf8().constData());
    ASSERT_EQ(QFileInfo(QString::fromStdString(platform::userLockPath())).path(), keyFolder.path());
    platform::InstanceLockFile own;
    EXPECT_FALSE(platform::holdsInstanceLock());
    ASSERT_EQ(own.acquire(platform::userLockPath()), InstanceLock::Result::Held);
    EXPECT_TRUE(platform::holdsInstanceLock());
    own.release();
    EXPECT_FALSE(platform::holdsInstanceLock());
}

// The word in the lock file always comes from the process that holds it: a
// holder that lets go clears its word, and whoever takes the lock next
// (also a start that only looks, and writes nothing) clears what a killed
// holder left, so that a later start never reads another's stale "ready".
TEST(InstanceLock, TheLockFilesWordIsThatOfItsHolderAlone)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("instance.lock")).toStdString();
    const std::string stale = "/run/user/gone\n" + std::to_string(::getpid()) + "\nready\n";
    struct Case
    {
        const char* name;
        std::function<void()> leave; // what the last holder leaves
        bool lookerTakesIt;          // a start that writes nothing holds it next, else a bare flock
    };
    const std::vector<Case> cases = {
        {"a holder that let go",
         [&] {
             platform::InstanceLockFile gone;
             ASSERT_EQ(gone.acquire(path, nullptr, "/run/user/gone"), InstanceLock::Result::Held);
             gone.noteReady();
         },
         false},
        {"a killed holder, then a start that writes nothing", [&] { writeFile(path, stale); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.leave();
        platform::InstanceLockFile looker;
        const int bare = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (c.lookerTakesIt)
            ASSERT_EQ(looker.acquire(path), InstanceLock::Result::Held);
        else
            ASSERT_EQ(::flock(bare, LOCK_EX | LOCK_NB), 0);
        platform::InstanceLockFile later;
        EXPECT_EQ(later.acquire(path), InstanceLock::Result::HeldElsewhere);
        EXPECT_EQ(later.holderRuntimeFolder(), "");
        EXPECT_EQ(later.holderPid(), 0);
        EXPECT_FALSE(later.holderReady());
        looker.release();
        ::close(bare);
    }
}

// The user's lock file is found from the user id and the machine, as the
// name is: the home folder of the password database, whatever HOME and the
// XDG variables say. User 65534's home, /nonexistent, cannot hold it: the
// file then lies in a folder that the user alone reaches on this machine
// (/run/user/<uid>/tessalypad when that folder is the user's, else
// /tmp/tessalypad-<uid>; here in the test's own folders), and the reason is
// given. A fallback folder that another account made first is refused.
TEST(InstanceLock, TheUsersLockFileIsTheUsersWhateverTheEnvironment)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a user whose home the password database names";
    QTemporaryDir home;
    QTemporaryDir fallbacks;
    const std::string runUser = fallbacks.filePath(QStringLiteral("run-user")).toStdString();
    const std::string temporary = fallbacks.filePath(QStringLiteral("tmp")).toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(fallbacks.path()).constData(), 0755), 0);
    ASSERT_EQ(::mkdir(runUser.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(temporary.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);
    platform::setLockFileFallbackFoldersForTesting(runUser, temporary);
    ScopedEnv key("TESSALYPAD_TEST_INSTANCE_KEY", nullptr);
    ScopedEnv homeVariable("HOME", home.path().toUtf8().constData());
    ScopedEnv cache("XDG_CACHE_HOME", home.path().toUtf8().constData());
    ScopedEnv runtime("XDG_RUNTIME_DIR", home.path().toUtf8().constData());
    const std::string name = "tessalypad-instance-65534-" + platform::machineIdentity() + ".lock";
    const std::string inTemporary = temporary + "/tessalypad-65534";
    const std::string inRunUser = runUser + "/65534/tessalypad";
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        std::string folder; // empty: no lock file
    };
    const std::vector<Case> cases = {
        {"no runtime folder of the user's", [] {}, inTemporary},
        {"the user's runtime folder",
         [&] {
             const std::string own = runUser + "/65534";
             ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
             ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
         },
         inRunUser},
        {"a fallback folder another account made first",
         [&] {
             ASSERT_TRUE(platform::removeTreeWithoutFollowingLinks(runUser + "/65534"));
             ASSERT_TRUE(platform::removeTreeWithoutFollowingLinks(inTemporary));
             ASSERT_EQ(::mkdir(inTemporary.c_str(), 0700), 0);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        platform::UserLockFile file;
        std::string problem;
        ASSERT_TRUE(runAsOrdinaryUser([&] { file = platform::userLockFile(&problem); }));
        if (c.folder.empty()) {
            EXPECT_EQ(file.path, "");
            EXPECT_NE(problem.find("/nonexistent/.cache"), std::string::npos) << problem;
            EXPECT_NE(problem.find(inTemporary + ": belongs to another user"), std::string::npos) << problem;
            continue;
        }
        EXPECT_EQ(file.path, c.folder + "/" + name) << problem;
        EXPECT_NE(file.passedOver.find("/nonexistent/.cache"), std::string::npos) << file.passedOver;
        EXPECT_NE(file.passedOver.find("; the lock file is " + file.path), std::string::npos) << file.passedOver;
        struct stat info;
        ASSERT_EQ(::lstat(c.folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_mode & 07777, mode_t(0700));
    }
    platform::setLockFileFallbackFoldersForTesting(std::string(), std::string());
    EXPECT_TRUE(QDir(home.path()).isEmpty());
}

} // namespace

namespace {

int childFailures = 0;

void childCheck(bool holds, const std::string& what)
{
    if (holds)
        return;
    ++childFailures;
    std::printf("failed: %s\n", what.c_str());
}

// A mount namespace of this process's own (for an ordinary user, in a user
// namespace of its own that maps the user to itself). False when the system
// does not let this process make one.
bool ownMountNamespace()
{
    if (geteuid() == 0)
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    writeFile("/proc/self/setgroups", "deny");
    writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    return ::getuid() == uid && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// In a mount namespace of this child's own, an empty private file system
// over the home folder the password database names: its path, or "" where
// the child cannot have one.
std::string emptyHomeOfThisNamespace()
{
    if (!ownMountNamespace())
        return std::string();
    const passwd* user = ::getpwuid(::getuid());
    if (!user || !user->pw_dir || user->pw_dir[0] != '/' || std::string(user->pw_dir) == "/")
        return std::string();
    const std::string home = user->pw_dir;
    if (::mount("tessalypad-test", home.c_str(), "tmpfs", 0, "mode=0700") != 0)
        return std::string();
    return home;
}

} // namespace

// Run as a child of its own: the user's lock file in the home folder that
// the password database names (a private tmpfs over it, in a mount
// namespace of the child's own, with a machine id of its own over
// /etc/machine-id), whatever HOME and the XDG variables say; and where that
// home's cache cannot hold it (a read-only cache, a cache that links into
// a folder that is not the user's), in the runtime folder /run/user/<uid>
// (here the child's own). Exit code 0 when all holds, 77 when the child
// cannot have a mount namespace.
TP_TEST_CHILD(UsersLockFileInTheHomeFolder)
{
    const std::string home = emptyHomeOfThisNamespace();
    if (home.empty())
        return 77;
    writeFile(home + "/machine-id", "Test-Machine 42\n");
    childCheck(::mount((home + "/machine-id").c_str(), "/etc/machine-id", nullptr, MS_BIND, nullptr) == 0,
               "machine id bound");
    childCheck(platform::machineIdentity() == "Test-Machine42", "machine identity " + platform::machineIdentity());
    const std::string runUser = home + "/run-user";
    ::mkdir(runUser.c_str(), 0755);
    const std::string ownRunUser = runUser + "/" + std::to_string(::getuid());
    ::mkdir(ownRunUser.c_str(), 0700);
    platform::setLockFileFallbackFoldersForTesting(runUser, home + "/tmp");
    ::unsetenv("TESSALYPAD_TEST_INSTANCE_KEY");
    ::setenv("HOME", "/nonexistent-home", 1);
    ::setenv("XDG_CACHE_HOME", "/nonexistent-cache", 1);
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime", 1);
    const std::string name = "tessalypad-instance-" + std::to_string(::getuid()) + "-Test-Machine42.lock";
    const std::string cache = home + "/.cache";

    // The home folder's cache holds it: made private, locked once.
    {
        std::string problem;
        const platform::UserLockFile file = platform::userLockFile(&problem);
        childCheck(file.path == cache + "/tessalypad/" + name, "path " + file.path + " (" + problem + ")");
        childCheck(file.passedOver.empty(), "passed over: " + file.passedOver);
        platform::InstanceLockFile holder;
        platform::InstanceLockFile later;
        childCheck(holder.acquire(file.path, &problem, "/run/user/holder") == InstanceLock::Result::Held,
                   "held: " + problem);
        childCheck(later.acquire(file.path) == InstanceLock::Result::HeldElsewhere, "held elsewhere");
        childCheck(later.holderRuntimeFolder() == "/run/user/holder", "the holder's word");
        childCheck(platform::holdsInstanceLock(), "holds the instance lock");
        childCheck(modeOf(QString::fromStdString(cache)) == 0700, "cache folder 0700");
        childCheck(modeOf(QString::fromStdString(cache + "/tessalypad")) == 0700, "lock folder 0700");
        childCheck(modeOf(QString::fromStdString(file.path)) == 0600, "lock file 0600");
        holder.release();
        childCheck(!platform::holdsInstanceLock(), "lets go");
    }

    // Where the cache cannot hold it, the user's runtime folder does, and
    // the reason is given.
    struct Case
    {
        const char* name;
        std::function<bool()> prepare;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a read-only cache",
         [&] {
             return platform::removeTreeWithoutFollowingLinks(cache) && ::mkdir(cache.c_str(), 0700) == 0 &&
                    ::mount("tessalypad-test", cache.c_str(), "tmpfs", MS_RDONLY, "mode=0700") == 0;
         },
         "Read-only file system"},
        {"a cache that links into a folder that is not the user's",
         [&] {
             ::umount(cache.c_str());
             const std::string foreign = ::geteuid() == 0 ? home + "/foreign" : std::string("/usr");
             if (::geteuid() == 0 && (::mkdir(foreign.c_str(), 0777) != 0 || ::chmod(foreign.c_str(), 0777) != 0 ||
                                      ::chown(foreign.c_str(), 65534, 65534) != 0))
                 return false;
             return platform::removeTreeWithoutFollowingLinks(cache) && ::symlink(foreign.c_str(), cache.c_str()) == 0;
         },
         ::geteuid() == 0 ? "belongs to another user" : "/usr/tessalypad"},
    };
    for (const Case& c : cases) {
        if (!c.prepare()) {
            childCheck(false, std::string("prepared: ") + c.name);
            continue;
        }
        std::string problem;
        const platform::UserLockFile file = platform::userLockFile(&problem);
        childCheck(file.path == ownRunUser + "/tessalypad/" + name,
                   std::string(c.name) + ": path " + file.path + " (" + problem + ")");
        childCheck(file.passedOver.find(c.reason) != std::string::npos,
                   std::string(c.name) + ": passed over: " + file.passedOver);
        platform::InstanceLockFile holder;
        childCheck(holder.acquire(file.path) == InstanceLock::Result::Held, std::string(c.name) + ": held");
        childCheck(modeOf(QString::fromStdString(ownRunUser + "/tessalypad")) == 0700,
                   std::string(c.name) + ": folder 0700");
    }
    if (::geteuid() == 0)
        childCheck(QDir(QString::fromStdString(home + "/foreign")).isEmpty(), "nothing made in the foreign folder");
    return childFailures == 0 ? 0 : 1;
}

namespace {

// Runs the named child in a process of its own: its failures are the
// case's, and its exit code 77 (what it needs cannot be had here) skips the
// case with the reason given.
void runNamespaceChild(const char* name, const QStringList& arguments, const char* skipReason)
{
    const TestChildResult child = runTestChild(name, QProcessEnvironment::systemEnvironment(), arguments, 120000);
    ASSERT_TRUE(child.finished) << child.output.constData();
    if (child.exitCode == 77)
        GTEST_SKIP() << skipReason;
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
}

TEST(InstanceLock, TheUsersLockFileLiesInTheHomeFolderThePasswordDatabaseNames)
{
    runNamespaceChild("UsersLockFileInTheHomeFolder", {},
                      "no mount namespace with a tmpfs over the home folder the password database names (as "
                      "root: unshare(CLONE_NEWNS); otherwise: unprivileged user namespaces, and that folder exists)");
}

// The program's folder is "Korvain/TessalyPad" in the runtime folder; both
// folders end up private to the user, also when they existed open to
// others. The cases run with an ordinary user's rights (for root: user
// 65534), for whom a folder's own mode counts.
TEST(InstanceLock, ProgramFolderLiesInPrivateRuntimeFolders)
{
    QTemporaryDir runtime;
    ASSERT_EQ(::chown(QFile::encodeName(runtime.path()).constData(), ordinaryUserId(), gid_t(-1)), 0);
    ScopedEnv environment("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData());
    const QString own = runtime.filePath(QStringLiteral("Korvain/TessalyPad"));
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        ASSERT_TRUE(QDir().mkpath(runtime.filePath(QStringLiteral("Korvain"))));
        ASSERT_EQ(::chmod(QFile::encodeName(runtime.filePath(QStringLiteral("Korvain"))).constData(), 0755), 0);

        std::string problem;
        const std::string path = platform::programRuntimeFolder(&problem);
        EXPECT_EQ(QString::fromStdString(path), own) << problem;
        EXPECT_EQ(modeOf(runtime.filePath(QStringLiteral("Korvain"))), mode_t(0700));
        EXPECT_EQ(modeOf(own), mode_t(0700));

        // A folder of the user's that the user may not write to, search or
        // read gets the owner's rights back: it holds the mailboxes.
        for (const mode_t mode : {mode_t(0500), mode_t(0000), mode_t(0300)}) {
            SCOPED_TRACE(mode);
            ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), mode), 0);
            problem.clear();
            EXPECT_EQ(platform::programRuntimeFolder(&problem), path) << problem;
            EXPECT_EQ(modeOf(own), mode_t(0700));
        }
    }));

    // A file where a folder belongs: no folder, and a reason.
    QTemporaryDir other;
    writeFile(other.filePath(QStringLiteral("Korvain")).toStdString(), "");
    ScopedEnv blocked("XDG_RUNTIME_DIR", other.path().toUtf8().constData());
    std::string problem;
    EXPECT_TRUE(platform::programRuntimeFolder(&problem).empty());
    EXPECT_FALSE(problem.empty());
}

// An instance that is ending answers later starts nothing: a start that
// asks waits until the name is free and takes it then, rather than hand
// anything over to it.
TEST(InstanceLock, AStartWaitsForAnEndingHolderToLetGo)
{
    QTemporaryDir folder;
    const std::string name = uniqueName(folder);
    InstanceLock ending;
    ASSERT_EQ(ending.acquire(name, "/run/user/ending"), InstanceLock::Result::Held);
    EXPECT_EQ(readHolderAnswer(name), "/run/user/ending");
    ending.noteEnding();
    EXPECT_EQ(readHolderAnswer(name), "");

    auto next = std::async(std::launch::async, [&name] {
        InstanceLock lock;
        const InstanceLock::Result result = lock.acquire(name, "/run/user/next");
        return result == InstanceLock::Result::Held && lock.held();
    });
    // Not before the ending holder lets go (a start that did not wait would
    // have its answer at once).
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    ending.release();
    EXPECT_TRUE(next.get());
}

} // namespace

// Run as a child of its own, in a mount namespace of its own with a private
// tmpfs over the home folder that the password database names (and the
// folders /run/user and /tmp of the lock files in it): one lock per user
// and machine wherever the user's lock file lies at each start. The cache
// is read-only (no file can be made there) and there is no /run/user/<uid>
// when the first instance takes the lock, in /tmp/tessalypad-<uid>; later
// starts meet it, with its word, once /run/user/<uid> has come and once the
// cache can be written again. With the fallback another account's (here a
// link that another account could have put there) and the cache read-only,
// the home folder alone keeps a second instance away. Without a folder to
// lock (a home folder others may read, no private folder in its cache),
// the holder takes every lock file it can have, and a start that finds a
// newer folder meets it all the same. Exit code 0 when all holds, 77 when
// the child cannot have a mount namespace.
TP_TEST_CHILD(UsersLockWhereverItsFileLies)
{
    const std::string home = emptyHomeOfThisNamespace();
    if (home.empty())
        return 77;
    const std::string runUser = home + "/run-user";
    const std::string temporary = home + "/tmp";
    const std::string ownRunUser = runUser + "/" + std::to_string(::getuid());
    const std::string cache = home + "/.cache";
    ::mkdir(runUser.c_str(), 0755);
    ::mkdir(temporary.c_str(), 01777);
    ::chmod(temporary.c_str(), 01777);
    ::mkdir(cache.c_str(), 0700);
    platform::setLockFileFallbackFoldersForTesting(runUser, temporary);
    ::unsetenv("TESSALYPAD_TEST_INSTANCE_KEY");
    const auto readOnlyCache = [&](bool readOnly) {
        if (readOnly)
            return ::mount("tessalypad-test", cache.c_str(), "tmpfs", MS_RDONLY, "mode=0700") == 0;
        return ::umount(cache.c_str()) == 0;
    };
    const auto start = [](std::string* problem = nullptr) {
        std::string error;
        const platform::UserLockFile file = platform::userLockFile(&error);
        if (problem)
            *problem = error + file.passedOver;
        return file.path;
    };
    const std::string inTemporary = temporary + "/tessalypad-" + std::to_string(::getuid());

    childCheck(readOnlyCache(true), "read-only cache");
    platform::InstanceLockFile first;
    const std::string firstPath = start();
    childCheck(firstPath.rfind(inTemporary + "/", 0) == 0, "the first in /tmp: " + firstPath);
    childCheck(first.acquire(firstPath, nullptr, "/run/first") == InstanceLock::Result::Held, "first held");
    first.noteReady();
    struct Later
    {
        const char* name;
        std::function<bool()> change;
        const char* folder; // where the later start's own file lies
    };
    const std::vector<Later> laters = {
        {"/run/user/<uid> came", [&] { return ::mkdir(ownRunUser.c_str(), 0700) == 0; }, "/run-user/"},
        {"the cache can be written again", [&] { return readOnlyCache(false); }, "/.cache/tessalypad/"},
    };
    for (const Later& later : laters) {
        childCheck(later.change(), std::string(later.name) + ": changed");
        const std::string path = start();
        childCheck(path.find(later.folder) != std::string::npos, std::string(later.name) + ": path " + path);
        platform::InstanceLockFile second;
        childCheck(second.acquire(path, nullptr, "/run/second") == InstanceLock::Result::HeldElsewhere,
                   std::string(later.name) + ": held elsewhere");
        childCheck(second.holderRuntimeFolder() == "/run/first" && second.holderReady(),
                   std::string(later.name) + ": the first one's word from " + path);
        childCheck(platform::readLockFileWord(path).runtimeFolder == "/run/first",
                   std::string(later.name) + ": the word read through " + path);
    }
    // Once the first lets go, a later start runs, and says so where any
    // start reads.
    first.release();
    {
        platform::InstanceLockFile next;
        childCheck(next.acquire(start(), nullptr, "/run/next") == InstanceLock::Result::Held, "next held");
        childCheck(platform::readLockFileWord(firstPath).runtimeFolder == "/run/next", "the next one's word");
    }
    childCheck(!platform::readLockFileWord(firstPath).said(), "no word once it let go");

    // Another account's fallback, a read-only cache, no /run/user/<uid>.
    childCheck(readOnlyCache(true), "read-only cache again");
    childCheck(platform::removeTreeWithoutFollowingLinks(ownRunUser), "/run/user/<uid> gone");
    childCheck(platform::removeTreeWithoutFollowingLinks(inTemporary), "fallback removed");
    childCheck(::symlink(home.c_str(), inTemporary.c_str()) == 0, "fallback squatted");
    {
        std::string told;
        const std::string path = start(&told);
        childCheck(!path.empty() &&
                       told.find("the lock file cannot be had: only the lock of " + home) != std::string::npos,
                   "the home folder alone: " + path + " (" + told + ")");
        platform::InstanceLockFile holder;
        platform::InstanceLockFile second;
        childCheck(holder.acquire(path, nullptr, "/run/holder") == InstanceLock::Result::Held, "home held");
        childCheck(platform::holdsInstanceLock(), "holds the instance lock");
        childCheck(second.acquire(start(), nullptr, "/run/second") == InstanceLock::Result::HeldElsewhere,
                   "home held elsewhere");
    }

    // No folder to lock: every lock file the user can have.
    childCheck(::chmod(home.c_str(), 0755) == 0 && ::unlink(inTemporary.c_str()) == 0, "a home others may read");
    platform::InstanceLockFile onTemporary;
    const std::string temporaryPath = start();
    childCheck(temporaryPath.rfind(inTemporary + "/", 0) == 0, "in /tmp: " + temporaryPath);
    childCheck(onTemporary.acquire(temporaryPath, nullptr, "/run/temporary") == InstanceLock::Result::Held,
               "held in /tmp");
    childCheck(::mkdir(ownRunUser.c_str(), 0700) == 0, "/run/user/<uid> came again");
    platform::InstanceLockFile later;
    const std::string laterPath = start();
    childCheck(laterPath.find("/run-user/") != std::string::npos, "later in /run/user: " + laterPath);
    childCheck(later.acquire(laterPath, nullptr, "/run/later") == InstanceLock::Result::HeldElsewhere &&
                   later.holderRuntimeFolder() == "/run/temporary",
               "the one in /tmp met");
    onTemporary.release();
    childCheck(later.acquire(laterPath, nullptr, "/run/later") == InstanceLock::Result::Held, "later held");
    platform::InstanceLockFile third;
    childCheck(third.acquire(temporaryPath, nullptr, "/run/third") == InstanceLock::Result::HeldElsewhere &&
                   third.holderRuntimeFolder() == "/run/later",
               "the later one met in /tmp too");
    return childFailures == 0 ? 0 : 1;
}

// Run as a child of its own (argument 1: a folder), in a mount namespace of
// its own with a small tmpfs over the folder, which the child fills: the
// word of the user's lock file is written in place over the last one, so a
// full file system never leaves a holder without its word, and a later
// start reads that word whole (nothing of a longer word before it, such as
// its "ready"). A file that never held a word gets none on a full file
// system. Exit code 0 when all holds, 77 when the
// child cannot have a mount namespace.
TP_TEST_CHILD(LockFileWordOnAFullFileSystem)
{
    if (argc < 2 || !ownMountNamespace())
        return 77;
    const std::string folder = argv[1];
    if (::mount("tessalypad-test", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        return 77;
    const std::string path = folder + "/instance.lock";
    {
        platform::InstanceLockFile earlier;
        childCheck(earlier.acquire(path, nullptr, "/run/user/earlier/with/a/long/runtime/folder") ==
                       InstanceLock::Result::Held,
                   "earlier held");
        earlier.noteReady();
        childCheck(platform::readLockFileWord(path).ready, "earlier ready");
    }
    childCheck(!platform::readLockFileWord(path).said(), "nothing said once the earlier let go");
    // The file system filled up.
    const int filler = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    childCheck(errno == ENOSPC, std::string("full: ") + std::strerror(errno));
    ::close(filler);

    platform::InstanceLockFile holder;
    childCheck(holder.acquire(path, nullptr, "/run/user/1000") == InstanceLock::Result::Held, "held");
    platform::LockFileWord word = platform::readLockFileWord(path);
    childCheck(word.runtimeFolder == "/run/user/1000" && word.pid == ::getpid() && !word.ready,
               "its word alone: " + readFile(path));
    holder.noteReady();
    holder.noteEnding();
    word = platform::readLockFileWord(path);
    childCheck(word.ready && word.ending, "ready and ending noted: " + readFile(path));
    platform::InstanceLockFile later;
    childCheck(later.acquire(path) == InstanceLock::Result::HeldElsewhere &&
                   later.holderRuntimeFolder() == "/run/user/1000",
               "a later start reads it");

    // A file that never held a word has no storage for one: it says
    // nothing, and is held all the same.
    platform::InstanceLockFile fresh;
    childCheck(fresh.acquire(folder + "/fresh.lock", nullptr, "/run/user/1000") == InstanceLock::Result::Held &&
                   !platform::readLockFileWord(folder + "/fresh.lock").said(),
               "a new file held without its word");
    return childFailures == 0 ? 0 : 1;
}

namespace {

TEST(InstanceLock, OneLockPerUserAndMachineWhereverItsFileLies)
{
    runNamespaceChild("UsersLockWhereverItsFileLies", {},
                      "this system lets the test make no mount namespace (as root: unshare(CLONE_NEWNS); "
                      "otherwise: unprivileged user namespaces), or the user has no home folder");
}

TEST(InstanceLock, AFullFileSystemLeavesTheHolderItsWord)
{
    QTemporaryDir folder;
    runNamespaceChild("LockFileWordOnAFullFileSystem", {folder.path()},
                      "this system lets the test make no mount namespace with a small file system (as root: "
                      "unshare(CLONE_NEWNS); otherwise: unprivileged user namespaces)");
}

} // namespace
