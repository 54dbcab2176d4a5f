// The two sockets to the XSplit plugin, against the fake plugin program and
// against raw sockets where the plugin must misbehave.
#include "XSplitPeerProcess.h"

#include "bridges/xsplit/XSplitPluginIPCBaseTesting.h"
#include "bridges/xsplit/XSplitPluginIPCClient.h"
#include "platform/LocalSockets.h"
#include "platform/LocalSocketsTesting.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <mutex>
#include <string>
#include <vector>

namespace {

// What the two callbacks were told, in order.
class Recorder
{
public:
    void attach(XSplitPluginIPCBase& pipes) { pipes.setCallbacks(&Recorder::onConnection, &Recorder::onData, this); }

    std::vector<bool> connections()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mConnections;
    }
    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mMessages;
    }
    size_t connectionCount() { return connections().size(); }
    size_t messageCount() { return messages().size(); }
    bool lastConnection()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return !mConnections.empty() && mConnections.back();
    }

private:
    static void onConnection(XSplitPluginIPCBase*, bool connected, void* self)
    {
        auto* recorder = static_cast<Recorder*>(self);
        std::lock_guard<std::mutex> lock(recorder->mMutex);
        recorder->mConnections.push_back(connected);
    }
    static void onData(XSplitPluginIPCBase*, const uint8_t* bytes, uint32_t length, void* self)
    {
        auto* recorder = static_cast<Recorder*>(self);
        std::lock_guard<std::mutex> lock(recorder->mMutex);
        recorder->mMessages.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }

    std::mutex mMutex;
    std::vector<bool> mConnections;
    std::vector<std::string> mMessages;
};

std::string msg(const std::string& text)
{
    return text + std::string(1, '\0');
}

bool sendText(XSplitPluginIPCBase& pipes, const std::string& text)
{
    std::string message = msg(text);
    return pipes.send(message.data(), uint32_t(message.size()));
}

// The address of a Unix socket at the path (which fits).
sockaddr_un unixAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return address;
}

class XSplitPipesTest : public ::testing::Test
{
protected:
    void TearDown() override { platform::resetOwnUidForTesting(); }

    // Starts the peer and connects; both directions are up afterwards.
    void connectToPeer()
    {
        ASSERT_TRUE(peer.start());
        recorder.attach(pipes);
        ASSERT_TRUE(pipes.connect());
        ASSERT_TRUE(waitUntil([&] { return recorder.lastConnection(); }));
        ASSERT_TRUE(peer.waitForLine("accepted"));
        ASSERT_TRUE(peer.waitForLine("connected"));
    }

    PrivateRuntimeFolder runtime;
    XSplitPeerProcess peer;
    Recorder recorder;
    XSplitPluginIPCClient pipes;
    LogCapture log;
};

TEST_F(XSplitPipesTest, WithoutPluginConnectSucceedsQuietlyAndDisconnectReportsFalse)
{
    recorder.attach(pipes);
    ASSERT_TRUE(pipes.connect());

    struct stat info;
    const std::string path = runtime.file(kXSplitPluginClientPipeName);
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The connector waits for the plugin's socket; nothing may be reported.
    QThread::msleep(100);
    EXPECT_EQ(recorder.connectionCount(), 0u);
    EXPECT_FALSE(sendText(pipes, "hello"));
    EXPECT_FALSE(pipes.send(nullptr, 4));

    pipes.disconnect();
    EXPECT_EQ(recorder.connections(), std::vector<bool>{false});
    EXPECT_NE(lstat(path.c_str(), &info), 0) << "the socket file is removed";
}

// The plugin's socket appears after the start, in the ways a plugin may make
// it: bound, made private and listened on in place, or listened on under
// another name and moved into place. With the retries an hour apart, only
// the folder's event can bring the connection; the other name's event
// before it makes the connector wait for nothing (its rest after events of
// other names is an hour here too, and begins only when they keep coming).
TEST_F(XSplitPipesTest, SocketThatAppearsLaterIsConnectedOnItsEvent)
{
    for (bool movedIn : {false, true}) {
        SCOPED_TRACE(movedIn ? "moved into place" : "made in place");
        Recorder seen;
        XSplitPluginIPCClient client;
        seen.attach(client);
        XSplitPluginIPCBaseTesting::SetRetryPeriods(client, 3600000, 3600000);
        XSplitPluginIPCBaseTesting::SetBusyFolderRest(client, 3600000);
        ASSERT_TRUE(client.connect());
        ASSERT_TRUE(waitUntil([&] { return client.connectAttempts() >= 1; }));

        const std::string path = runtime.file(kXSplitPluginServerPipeName);
        const std::string made = movedIn ? runtime.file("plugin-socket.tmp") : path;
        platform::LocalSocketFile file;
        std::string problem;
        int listener = platform::listenLocalSocket(made, &file, &problem);
        ASSERT_GE(listener, 0) << problem;
        if (movedIn) {
            ASSERT_EQ(rename(made.c_str(), path.c_str()), 0);
        }
        EXPECT_TRUE(waitUntil([&] { return seen.lastConnection(); }));
        int accepted = -1;
        EXPECT_TRUE(waitUntil([&] { return (accepted = platform::acceptLocalPeer(listener)) >= 0; }));

        client.disconnect();
        close(accepted);
        close(listener);
        unlink(path.c_str());
    }
}

// A plugin binds its socket before it listens: the connect that the bind's
// event brings is refused, and is tried again until the plugin listens
// (here the slow retry is an hour away).
TEST_F(XSplitPipesTest, RefusedConnectIsTriedAgainUntilThePluginListens)
{
    recorder.attach(pipes);
    XSplitPluginIPCBaseTesting::SetRetryPeriods(pipes, 3600000, 3600000);
    ASSERT_TRUE(pipes.connect());
    ASSERT_TRUE(waitUntil([&] { return pipes.connectAttempts() >= 1; }));

    const std::string path = runtime.file(kXSplitPluginServerPipeName);
    int plugin = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(plugin, 0);
    const sockaddr_un address = unixAddress(path);
    ASSERT_EQ(bind(plugin, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const int attemptsAtBind = pipes.connectAttempts();
    ASSERT_TRUE(waitUntil([&] { return pipes.connectAttempts() >= attemptsAtBind + 2; }))
        << "the bind is seen and the refused connect tried again";
    EXPECT_EQ(recorder.connectionCount(), 0u);

    ASSERT_EQ(listen(plugin, 4), 0);
    EXPECT_TRUE(waitUntil([&] { return recorder.lastConnection(); }));
    pipes.disconnect();
    close(plugin);
    unlink(path.c_str());
}

// A socket file that a crashed plugin left behind refuses for good: it is
// tried again only for a short while, then seldom. The upper bound holds
// however slowly the machine runs.
TEST_F(XSplitPipesTest, LeftOverSocketIsNotTriedOverAndOver)
{
    const std::string path = runtime.file(kXSplitPluginServerPipeName);
    int stale = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stale, 0);
    const sockaddr_un address = unixAddress(path);
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    constexpr int kWindowMs = 100;
    XSplitPluginIPCBaseTesting::SetRetryPeriods(pipes, kWindowMs, 3600000);
    recorder.attach(pipes);
    ASSERT_TRUE(pipes.connect());
    ASSERT_TRUE(waitUntil([&] { return pipes.connectAttempts() >= 1; }));
    QThread::msleep(5 * kWindowMs);
    EXPECT_LE(pipes.connectAttempts(), 1 + kWindowMs / XSplitPluginIPCBase::kRefusedRetryMs + 1);
    EXPECT_EQ(recorder.connectionCount(), 0u);
    pipes.disconnect();
    close(stale);
    unlink(path.c_str());
}

// A plugin may bind its socket long before it listens on it (its listen
// brings no event in the folder): a socket that still refuses after the
// short window is tried once in every slow retry period until it listens,
// and is then connected. Without a socket file nothing is tried and the
// connector sleeps: the folder's event brings the try. (No short window
// here, and a slow retry of 100 ms: every try after the bind's is a slow
// one.)
TEST_F(XSplitPipesTest, SocketThatRefusesLongIsTriedEverySlowRetryUntilItListens)
{
    constexpr int kSlowMs = 100;
    recorder.attach(pipes);
    XSplitPluginIPCBaseTesting::SetRetryPeriods(pipes, 0, kSlowMs);
    ASSERT_TRUE(pipes.connect());
    ASSERT_TRUE(waitUntil([&] { return pipes.connectAttempts() >= 1; }));
    const int attemptsWithout = pipes.connectAttempts();
    const int wakeupsWithout = XSplitPluginIPCBaseTesting::ConnectorWakeups(pipes);
    QThread::msleep(10 * kSlowMs);
    EXPECT_EQ(pipes.connectAttempts(), attemptsWithout) << "no socket file: no retry";
    EXPECT_EQ(XSplitPluginIPCBaseTesting::ConnectorWakeups(pipes), wakeupsWithout);

    const std::string path = runtime.file(kXSplitPluginServerPipeName);
    int plugin = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(plugin, 0);
    const sockaddr_un address = unixAddress(path);
    QElapsedTimer clock;
    clock.start();
    const int attemptsAtBind = pipes.connectAttempts();
    ASSERT_EQ(bind(plugin, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(waitUntil([&] { return pipes.connectAttempts() >= attemptsAtBind + 4; }))
        << "a socket that refuses is tried again past the window";
    const int attempts = pipes.connectAttempts() - attemptsAtBind;
    // The bind's try and one in each slow period since, however slowly the
    // machine runs.
    EXPECT_LE(attempts, 1 + int(clock.elapsed() / kSlowMs) + 1);
    EXPECT_EQ(recorder.connectionCount(), 0u);

    ASSERT_EQ(listen(plugin, 4), 0);
    EXPECT_TRUE(waitUntil([&] { return recorder.lastConnection(); }));
    pipes.disconnect();
    close(plugin);
    unlink(path.c_str());
}

// A stop wakes both threads from their waits, whether the connector waits
// for the plugin's socket to appear or for a connected plugin to go: it
// returns before it would give up waiting for a thread that sleeps on (and
// long before the slow retry, here an hour, would have come).
TEST_F(XSplitPipesTest, StopEndsBothThreadsAtOnce)
{
    constexpr int kRetryMs = 3600000;
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected" : "waiting for the plugin");
        Recorder seen;
        XSplitPluginIPCClient client;
        seen.attach(client);
        XSplitPluginIPCBaseTesting::SetRetryPeriods(client, kRetryMs, kRetryMs);
        platform::LocalSocketFile file;
        int listener = -1;
        if (connected) {
            listener = platform::listenLocalSocket(runtime.file(kXSplitPluginServerPipeName), &file);
            ASSERT_GE(listener, 0);
        }
        ASSERT_TRUE(client.connect());
        ASSERT_TRUE(waitUntil([&] { return client.connectAttempts() >= 1 && seen.lastConnection() == connected; }));

        QElapsedTimer timer;
        timer.start();
        client.disconnect();
        EXPECT_LT(timer.elapsed(), XSplitPluginIPCBase::kStopTimeoutMs);
        EXPECT_FALSE(seen.lastConnection());
        if (listener >= 0) {
            close(listener);
            platform::removeLocalSocketFile(file);
        }
    }
}

// A plugin whose process is ending can still have its listening socket
// open (the kernel closes a dying process's sockets one by one), and that
// socket takes a connection into its backlog which nobody will accept.
// Here the process that listened has ended and its socket lives on in a
// child it forked: the connect counts as refused and is tried again, and
// no connection is reported.
TEST_F(XSplitPipesTest, ListenerOfAnEndedProcessIsNotTaken)
{
    const std::string path = runtime.file(kXSplitPluginServerPipeName);
    const sockaddr_un address = unixAddress(path);
    int hold[2];
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    // Between fork and _exit only calls that are safe in the child of a
    // threaded process.
    const pid_t plugin = fork();
    ASSERT_GE(plugin, 0);
    if (plugin == 0) {
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 4) != 0)
            _exit(1);
        if (fork() == 0) {
            // Keeps the socket until the test closes its end of the pipe.
            close(hold[1]);
            char byte;
            while (read(hold[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        _exit(0);
    }
    close(hold[0]);
    // Ended, and left unreaped for the while of the test.
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, id_t(plugin), &ended, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(ended.si_status, 0);

    recorder.attach(pipes);
    XSplitPluginIPCBaseTesting::SetRetryPeriods(pipes, 3600000, 3600000);
    ASSERT_TRUE(pipes.connect());
    EXPECT_TRUE(waitUntil([&] { return pipes.connectAttempts() >= 3; })) << "refused and tried again";
    EXPECT_EQ(recorder.connectionCount(), 0u);

    pipes.disconnect();
    close(hold[1]);
    waitpid(plugin, nullptr, 0);
    unlink(path.c_str());
}

// The runtime folder is shared with other programs: the files they keep
// making, moving and changing there wake the connector twice, and then once
// in each rest (its end, when it reads what was queued meanwhile); the
// plugin's socket that appears among them is connected at the end of a
// rest. The upper bound holds however slowly the machine runs.
TEST_F(XSplitPipesTest, OtherProgramsFilesWakeTheConnectorOnceInEachRest)
{
    constexpr int kRestMs = 200;
    recorder.attach(pipes);
    XSplitPluginIPCBaseTesting::SetRetryPeriods(pipes, 3600000, 3600000);
    XSplitPluginIPCBaseTesting::SetBusyFolderRest(pipes, kRestMs);
    ASSERT_TRUE(pipes.connect());
    ASSERT_TRUE(waitUntil([&] { return pipes.connectAttempts() >= 1; }));

    QElapsedTimer clock;
    clock.start();
    const int wakeupsBefore = XSplitPluginIPCBaseTesting::ConnectorWakeups(pipes);
    platform::LocalSocketFile file;
    int listener = -1;
    for (int i = 0; i < 300; ++i) {
        const std::string name = runtime.file(("other-" + std::to_string(i)).c_str());
        writeFile(name + ".tmp", "x");
        ASSERT_EQ(rename((name + ".tmp").c_str(), name.c_str()), 0);
        ASSERT_EQ(chmod(name.c_str(), 0644), 0);
        writeFile(name, "changed");
        if (i == 150) {
            listener = platform::listenLocalSocket(runtime.file(kXSplitPluginServerPipeName), &file);
            ASSERT_GE(listener, 0);
        }
    }
    ASSERT_TRUE(waitUntil([&] { return recorder.lastConnection(); }));
    const int wakeups = XSplitPluginIPCBaseTesting::ConnectorWakeups(pipes) - wakeupsBefore;
    // Two before the first rest, one per rest begun, and a refused try
    // while the plugin's socket was not listened on yet.
    EXPECT_LE(wakeups, 2 + int(clock.elapsed() / kRestMs + 1) + 2);
    pipes.disconnect();
    close(listener);
    platform::removeLocalSocketFile(file);
}

// The two threads carry names of their own while they run.
TEST_F(XSplitPipesTest, ThreadsAreNamed)
{
    auto threadNames = [] {
        std::vector<std::string> names;
        for (const QString& id : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            std::string name = readFile("/proc/self/task/" + id.toStdString() + "/comm");
            if (!name.empty() && name.back() == '\n')
                name.pop_back();
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    auto count = [](const std::vector<std::string>& names, const std::string& name) {
        return std::count(names.begin(), names.end(), name);
    };
    ASSERT_TRUE(pipes.connect());
    EXPECT_TRUE(waitUntil([&] {
        const std::vector<std::string> names = threadNames();
        return count(names, "ORV XSplit read") == 1 && count(names, "ORV XSplit conn") == 1;
    }));
    pipes.disconnect();
    const std::vector<std::string> names = threadNames();
    EXPECT_EQ(count(names, "ORV XSplit read") + count(names, "ORV XSplit conn"), 0);
}

TEST_F(XSplitPipesTest, NullNamesAreRefused)
{
    EXPECT_FALSE(pipes.createServerPipe(nullptr));
    EXPECT_FALSE(pipes.connectClient(nullptr));
}

TEST_F(XSplitPipesTest, MessagesTravelWholeWhateverTheWritesAre)
{
    connectToPeer();

    // Echoed by the peer: send, through the peer, back to the data callback.
    ASSERT_TRUE(sendText(pipes, "getActiveScene@@@@@"));
    ASSERT_TRUE(waitUntil([&] { return recorder.messageCount() == 1; }));

    peer.command("two first second");
    peer.command("split 3 a message written three bytes at a time");
    ASSERT_TRUE(waitUntil([&] { return recorder.messageCount() == 4; }));
    EXPECT_EQ(recorder.messages(), (std::vector<std::string>{msg("getActiveScene@@@@@"), msg("first"), msg("second"),
                                                             msg("a message written three bytes at a time")}));
    EXPECT_EQ(recorder.connections(), std::vector<bool>{true});
}

TEST_F(XSplitPipesTest, OversizedMessagesAreDroppedAndTheStreamResynchronises)
{
    connectToPeer();
    struct Case
    {
        int size; // with the NUL
        bool delivered;
    };
    const Case cases[] = {{512000, true}, {512001, false}, {1048576, false}};
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        peer.command("big " + std::to_string(c.size));
        peer.command("send after");
        expected += c.delivered ? 2 : 1;
        ASSERT_TRUE(waitUntil([&] { return recorder.messageCount() == expected; }));
        std::vector<std::string> messages = recorder.messages();
        EXPECT_EQ(messages.back(), msg("after"));
        if (c.delivered) {
            EXPECT_EQ(messages[messages.size() - 2], std::string(size_t(c.size) - 1, 'x') + '\0');
        }
    }
    EXPECT_TRUE(log.contains("Dropped a message of 512001 bytes"));
    EXPECT_TRUE(log.contains("Dropped a message of 1048576 bytes"));
}

TEST_F(XSplitPipesTest, PluginThatClosesReportsFalseOnceAndTrueWhenBack)
{
    connectToPeer();
    peer.command("close");
    ASSERT_TRUE(waitUntil([&] { return recorder.connectionCount() >= 2; }));
    EXPECT_EQ(recorder.connections(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(sendText(pipes, "lost"));

    peer.command("reopen");
    ASSERT_TRUE(waitUntil([&] { return recorder.connectionCount() >= 3; }));
    ASSERT_TRUE(peer.waitForLine("connected", 2));
    ASSERT_TRUE(sendText(pipes, "again"));
    ASSERT_TRUE(waitUntil([&] { return recorder.messageCount() == 1; }));
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{msg("again")});
    // No second false came in between.
    EXPECT_EQ(recorder.connections(), (std::vector<bool>{true, false, true}));
}

// The plugin's process ends with half a message written. Its sockets close
// one by one; the report that it is gone is the one the test waits for, and
// the program must not have reached its listening socket again meanwhile.
TEST_F(XSplitPipesTest, PluginKilledInMidMessageLosesOnlyThatHalf)
{
    connectToPeer();
    peer.command("half abcdefghijklmnop");
    ASSERT_TRUE(peer.waitForExit());
    ASSERT_TRUE(waitUntil([&] { return recorder.connectionCount() >= 2; }));
    EXPECT_EQ(recorder.connections(), (std::vector<bool>{true, false}));

    XSplitPeerProcess restarted;
    ASSERT_TRUE(restarted.start());
    ASSERT_TRUE(waitUntil([&] { return recorder.connectionCount() >= 3; }));
    ASSERT_TRUE(restarted.waitForLine("connected"));
    restarted.command("send next");
    ASSERT_TRUE(sendText(pipes, "echoed"));
    ASSERT_TRUE(waitUntil([&] { return recorder.messageCount() == 2; }));
    std::vector<std::string> messages = recorder.messages();
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{msg("echoed"), msg("next")}));
    EXPECT_EQ(recorder.connections(), (std::vector<bool>{true, false, true}));
}

TEST_F(XSplitPipesTest, PeersOfAnotherUserAreRefusedBothWays)
{
    platform::setOwnUidForTesting(getuid() + 1);
    ASSERT_TRUE(peer.start());
    recorder.attach(pipes);
    ASSERT_TRUE(pipes.connect());
    // The connector reaches the peer's socket and the peer reaches ours;
    // both are closed again after the uid check.
    ASSERT_TRUE(waitUntil([&] {
        return log.contains("Cannot connect to the XSplit plugin") && log.contains("Refused a connection to");
    }));
    EXPECT_TRUE(log.contains("runs as user " + std::to_string(getuid()) + ", not as " + std::to_string(getuid() + 1)));
    EXPECT_EQ(recorder.connectionCount(), 0u);
    EXPECT_FALSE(sendText(pipes, "secret"));

    // The same peer is taken once the check accepts it again.
    platform::resetOwnUidForTesting();
    ASSERT_TRUE(waitUntil([&] { return recorder.lastConnection(); }));
}

TEST_F(XSplitPipesTest, OnePluginAtATime)
{
    connectToPeer();
    std::string problem;
    int second = platform::connectLocalSocket(runtime.file(kXSplitPluginClientPipeName), &problem);
    ASSERT_GE(second, 0) << problem;
    char byte;
    ASSERT_TRUE(waitUntil([&] { return recv(second, &byte, 1, MSG_DONTWAIT) == 0; })) << "closed by the program";
    close(second);
    EXPECT_TRUE(waitUntil([&] { return log.contains("a plugin is connected already"); }));

    ASSERT_TRUE(sendText(pipes, "still served"));
    ASSERT_TRUE(waitUntil([&] { return recorder.messageCount() == 1; }));
}

// A plugin that accepts the connection and never reads: send gives up after
// its time-out, and a vanished plugin gives false, not SIGPIPE.
TEST_F(XSplitPipesTest, PluginThatNeverReadsCannotHangSend)
{
    platform::LocalSocketFile file;
    std::string problem;
    int listener = platform::listenLocalSocket(runtime.file(kXSplitPluginServerPipeName), &file, &problem);
    ASSERT_GE(listener, 0) << problem;
    recorder.attach(pipes);
    ASSERT_TRUE(pipes.connect());
    ASSERT_TRUE(waitUntil([&] { return recorder.lastConnection(); }));
    int accepted = -1;
    ASSERT_TRUE(waitUntil([&] { return (accepted = platform::acceptLocalPeer(listener)) >= 0; }));

    const std::string block(64 * 1024, 'x');
    QElapsedTimer timer;
    timer.start();
    bool sent = true;
    for (int i = 0; i < 1000 && sent; ++i)
        sent = sendText(pipes, block);
    EXPECT_FALSE(sent);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(log.contains("XSplitPluginIPCBase::send"));

    // The stream was cut: the connection is dropped and opened again.
    ASSERT_TRUE(waitUntil([&] { return recorder.connectionCount() >= 3; }));
    EXPECT_EQ(recorder.connections()[1], false);
    int again = -1;
    ASSERT_TRUE(waitUntil([&] { return (again = platform::acceptLocalPeer(listener)) >= 0; }));

    close(again);
    close(accepted);
    close(listener);
    platform::removeLocalSocketFile(file);
    EXPECT_FALSE(sendText(pipes, "to nobody"));
}

TEST_F(XSplitPipesTest, WhatLiesAtTheSocketPathDecides)
{
    const std::string path = runtime.file(kXSplitPluginClientPipeName);
    recorder.attach(pipes);

    // A regular file, a folder and a symlink stay untouched.
    writeFile(path, "keep me");
    EXPECT_FALSE(pipes.connect());
    EXPECT_EQ(readFile(path), "keep me");
    EXPECT_TRUE(log.contains("a file that is not a socket is in the way"));
    unlink(path.c_str());

    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_FALSE(pipes.connect());
    rmdir(path.c_str());

    const std::string target = runtime.file("target");
    writeFile(target, "target");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    EXPECT_FALSE(pipes.connect());
    EXPECT_EQ(readFile(target), "target");
    unlink(path.c_str());

    // A live socket of another program is left alone.
    platform::LocalSocketFile live;
    int listener = platform::listenLocalSocket(path, &live);
    ASSERT_GE(listener, 0);
    EXPECT_FALSE(pipes.connect());
    EXPECT_TRUE(log.contains("another program listens on this socket"));
    close(listener);

    // The same socket with nobody listening is what a crash leaves: taken over.
    EXPECT_TRUE(pipes.connect());
    EXPECT_EQ(pipes.serverPath(), path);
    pipes.disconnect();
    EXPECT_EQ(recorder.connectionCount(), 1u) << "only the disconnect reports";
}

TEST_F(XSplitPipesTest, RuntimeFolderTooLongForASocketAddress)
{
    std::string folder = runtime.path();
    while (folder.size() < 120) {
        folder += "/deeper-folder";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    ScopedEnv longRuntime("XDG_RUNTIME_DIR", folder.c_str());
    EXPECT_FALSE(pipes.connect());
    EXPECT_TRUE(log.contains("too long for a socket address"));
}

} // namespace
