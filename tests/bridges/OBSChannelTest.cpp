// The OBS channel against the fake plugin, a program of its own: every
// request reaches it byte for byte, its answers reach receivers on the GUI
// thread by their signature texts, bad answers are logged and freed, and a
// plugin that ignores the mailbox, holds its lock, dies in mid-answer or
// shortens the file does not stop the channel.
#include "bridges/ipc/IPC_PollClock.h"
#include "bridges/ipc/IPC_TessalyPad_Thread.h"
#include "bridges/ipc/IPC_Thread_BaseTesting.h"
#include "bridges/obs/IPC_Thread.h"
#include "bridges/obs/OBS_Sync.h"
#include "foundation/KTXSafeConnect.h"
#include "peers/obs/ObsPeerProcess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QVariant>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the list signals and the relay deliver on the GUI thread.
class Receiver : public QObject
{
    Q_OBJECT

public:
    struct Call
    {
        QString name;
        QVariantList args;
        bool onGuiThread;
        QString relayCollection; // the relay's collection when it ran
    };
    std::vector<Call> calls;

    std::vector<Call> named(const QString& name) const
    {
        std::vector<Call> found;
        for (const Call& call : calls)
            if (call.name == name)
                found.push_back(call);
        return found;
    }

public slots:
    void onOBS_SCListUpdate(QStringList list, QString current) { add("SCList", {list, current}); }
    void onOBS_SceneListUpdate(QStringList list, QString selected) { add("SceneList", {list, selected}); }
    void onOBS_SourceListUpdate(QStringList scenes, QStringList sources, QStringList ids, QString error)
    {
        add("SourceList", {scenes, sources, ids, error});
    }
    void sceneChagned(QString collection, QString scene) { add("scene", {collection, scene}); }
    void sourceStateChagned(bool mixer, QString collection, QString scene, QString source, QString id, int visible)
    {
        add("source", {mixer, collection, scene, source, id, visible});
    }
    void started() { add("started", {}); }
    void terminated() { add("terminated", {}); }

private:
    void add(const QString& name, const QVariantList& args)
    {
        calls.push_back({name, args, QThread::currentThread() == qApp->thread(),
                         OBS_Sync::GetInstance()->currentSceneCollection()});
    }
};

// The slot as another process sees it: its header fields, the user count
// at the end of the file (-1 when the file does not hold it) and whether
// its lock is free.
struct SlotView
{
    qint32 recId = -1;
    quint64 cmdId = 0;
    qint32 userCount = -1;
    bool lockFree = false;
};

SlotView viewSlot(const QString& path)
{
    SlotView view;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return view;
    view.lockFree = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    uchar header[56] = {};
    if (::pread(fd, header, sizeof header, 0) == ssize_t(sizeof header)) {
        view.recId = qFromLittleEndian<qint32>(header);
        view.cmdId = qFromLittleEndian<quint64>(header + 48);
    }
    uchar count[4];
    if (::pread(fd, count, sizeof count, IPC_Thread_Base::kDataSize) == ssize_t(sizeof count))
        view.userCount = qFromLittleEndian<qint32>(count);
    ::close(fd);
    return view;
}

// Takes the mailbox's lock as the plugin does, through a file description
// of its own, waiting for it; with create set the file is made (mode 0600)
// when missing. The descriptor, which holds the lock until it is closed; -1
// when the file cannot be opened or locked.
int holdMailboxLock(const QString& path, bool create = false)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The peer's line for a request taken from the program.
std::string taken(int cmd, const ObsPayload& payload)
{
    const QByteArray bytes = payload.bytes();
    return "take rec=0 cmd=" + std::to_string(cmd) + " sender=1 ttl=1500 size=" + std::to_string(bytes.size()) +
           " pad=0000000000000000 payload=" + bytes.toHex().toStdString();
}

class OBSChannel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IPC_Thread_BaseTesting::SetPollDivisor(1.0);
        channel = IPC_Thread::GetInstance();
        channel->start(5);
        ASSERT_TRUE(peer.start());
        connectReceiver();
    }
    void TearDown() override
    {
        IPC_Thread::DeleteInstance();
        peer.kill();
        // The relay outlives the test: back to "running, idle".
        OBS_Sync::GetInstance()->onNotify({QStringLiteral("obs_terminated")});
        OBS_Sync::GetInstance()->onNotify({QStringLiteral("obs_started")});
        IPC_Thread_BaseTesting::SetPollDivisor(1.0);
        IPC_Thread_BaseTesting::SetRestIntervalMs(IPC_Thread_Base::kRestIntervalMs);
    }

    void connectReceiver()
    {
        OBS_Sync* relay = OBS_Sync::GetInstance();
        KTXSafeConnect::Connect(channel, SIGNAL(onOBS_SCListUpdate(QStringList, QString)), &receiver,
                                SLOT(onOBS_SCListUpdate(QStringList, QString)));
        KTXSafeConnect::Connect(channel, SIGNAL(onOBS_SceneListUpdate(QStringList, QString)), &receiver,
                                SLOT(onOBS_SceneListUpdate(QStringList, QString)));
        KTXSafeConnect::Connect(channel, SIGNAL(onOBS_SourceListUpdate(QStringList, QStringList, QStringList, QString)),
                                &receiver,
                                SLOT(onOBS_SourceListUpdate(QStringList, QStringList, QStringList, QString)));
        KTXSafeConnect::Connect(relay, SIGNAL(sceneChagned(QString, QString)), &receiver,
                                SLOT(sceneChagned(QString, QString)));
        KTXSafeConnect::Connect(relay, SIGNAL(sourceStateChagned(bool, QString, QString, QString, QString, int)),
                                &receiver, SLOT(sourceStateChagned(bool, QString, QString, QString, QString, int)));
        KTXSafeConnect::Connect(relay, SIGNAL(OBS_Started()), &receiver, SLOT(started()));
        KTXSafeConnect::Connect(relay, SIGNAL(OBS_Terminated()), &receiver, SLOT(terminated()));
    }

    // Waits until the receiver got `count` calls in all.
    bool waitForCalls(size_t count)
    {
        return waitUntil([&] { return receiver.calls.size() >= count; });
    }

    // A scene list with a name of its own, to mark a point in the stream of
    // answers: everything the plugin sent before it has been handed on.
    void sendMarker(const QString& name)
    {
        peer.send(2, 0, ObsPayload().count(1).text(name).flag(true));
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& call : receiver.named("SceneList"))
                if (call.args[1].toString() == name)
                    return true;
            return false;
        }));
    }

    ObsRuntimeFolder runtime;
    ObsPeerProcess peer;
    IPC_Thread* channel = nullptr;
    Receiver receiver;
};

} // namespace

// Every request, from the GUI thread or another one, reaches the plugin as
// recorded here: addressed to 0, from 1, living 1500 ms, zero padding, the
// arguments in Qt 5.9's big-endian data stream. A request lives from when
// it is made, queued or not: each is made once the one before was taken.
TEST_F(OBSChannel, RequestsReachThePluginByteForByte)
{
    const QString collection = QStringLiteral("Live ü");
    const QString scene = QStringLiteral("Intro");
    const QString source = QStringLiteral("Cam");
    const QString id = QStringLiteral("v4l2_input");
    OBS_Sync* relay = OBS_Sync::GetInstance();
    struct Request
    {
        bool onWorker;
        std::function<void()> make;
        std::string taken;
    };
    // Half on the GUI thread, half on a worker.
    const Request requests[] = {
        {false, [&] { channel->reqSCList(); }, taken(1, ObsPayload())},
        {false, [&] { channel->reqScenesList(collection); }, taken(2, ObsPayload().text(collection))},
        {false, [&] { channel->RequestSourcesList(collection, scene); },
         taken(3, ObsPayload().text(collection).text(scene))},
        {false, [&] { channel->reqSourceListOfAll(collection); }, taken(4, ObsPayload().text(collection))},
        {false, [&] { relay->reqCurrentCollectionAndSceneName(false); }, taken(5, ObsPayload())},
        {false, [&] { relay->reqSourceState(true, collection, scene, source, id); },
         taken(6, ObsPayload().flag(true).text(collection).text(scene).text(source).text(id))},
        {true, [&] { IPC_Thread::GetInstance()->selectOBSSceneCollection(collection); },
         taken(7, ObsPayload().text(collection))},
        {true, [&] { IPC_Thread::GetInstance()->selectOBSScene(collection, scene); },
         taken(8, ObsPayload().text(collection).text(scene))},
        {true, [&] { IPC_Thread::GetInstance()->toggleOBSSource(false, collection, scene, source, id); },
         taken(9, ObsPayload().flag(false).text(collection).text(scene).text(source).text(id))},
        {true, [&] { IPC_Thread::GetInstance()->toggleOBSStream(); }, taken(14, ObsPayload().raw(QByteArray(4, '\0')))},
        {true, [&] { IPC_Thread::GetInstance()->toggleOBSRecord(); }, taken(15, ObsPayload().raw(QByteArray(4, '\0')))},
    };
    std::vector<std::string> expected;
    for (const Request& request : requests) {
        if (request.onWorker)
            std::thread(request.make).join();
        else
            request.make();
        expected.push_back(request.taken);
        ASSERT_EQ(peer.waitForTakes(expected.size()), expected);
    }
}

// The answers 1 to 6 and 12 reach receivers on the GUI thread: the lists by
// the channel's signals, the state by the relay's; the collection list sets
// the relay's collection before its signal arrives.
TEST_F(OBSChannel, AnswersReachTheGuiThread)
{
    const QStringList collections = {QStringLiteral("A"), QStringLiteral("Bé")};
    peer.send(1, 0, ObsPayload().count(2).texts(collections).text("Bé"));
    peer.send(2, 0, ObsPayload().count(3).text("One").flag(false).text("Two").flag(true).text("Three").flag(false));
    peer.send(3, 0, ObsPayload().text("").count(2).texts({"One", "Cam", "v4l2_input", "Two", "Mic", "pulse"}));
    peer.send(4, 0, ObsPayload().text("no such collection").count(1).texts({"S", "src", "id"}));
    peer.send(5, 0, ObsPayload().count(0).text("Bé").text("Two"));
    peer.send(6, 0, ObsPayload().count(0).texts({"1", "Bé", "Two", "Mic", "wasapi_input_capture", "1"}));
    peer.send(12, 0, ObsPayload().count(1).text("obs_started"));
    ASSERT_TRUE(waitForCalls(7));

    const auto& calls = receiver.calls;
    for (const auto& call : calls)
        EXPECT_TRUE(call.onGuiThread) << call.name.toStdString();
    EXPECT_EQ(calls[0].name, "SCList");
    EXPECT_EQ(calls[0].args, (QVariantList{collections, QStringLiteral("Bé")}));
    EXPECT_EQ(calls[0].relayCollection, QStringLiteral("Bé"));
    EXPECT_EQ(calls[1].args, (QVariantList{QStringList{"One", "Two", "Three"}, QStringLiteral("Two")}));
    EXPECT_EQ(calls[2].args, (QVariantList{QStringList{"One", "Two"}, QStringList{"Cam", "Mic"},
                                           QStringList{"v4l2_input", "pulse"}, QString("")}));
    EXPECT_EQ(calls[3].args, (QVariantList{QStringList{"S"}, QStringList{"src"}, QStringList{"id"},
                                           QStringLiteral("no such collection")}));
    EXPECT_EQ(calls[4].name, "scene");
    EXPECT_EQ(calls[4].args, (QVariantList{QStringLiteral("Bé"), QStringLiteral("Two")}));
    EXPECT_EQ(calls[5].name, "source");
    EXPECT_EQ(calls[5].args, (QVariantList{true, QStringLiteral("Bé"), QStringLiteral("Two"), QStringLiteral("Mic"),
                                           QStringLiteral("wasapi_input_capture"), 1}));
    EXPECT_EQ(calls[6].name, "started");
    EXPECT_EQ(OBS_Sync::GetInstance()->currentSceneCollection(), QStringLiteral("Bé"));
    EXPECT_TRUE(waitUntil([&] { return viewSlot(runtime.mailbox()).recId == kShmIdNobody; }));
}

// The answers' edge cases, each followed by a marker so that anything it
// handed on has arrived.
TEST_F(OBSChannel, AnswerTables)
{
    struct Case
    {
        const char* name;
        unsigned long long cmd;
        int sender;
        ObsPayload payload;
        QString signal; // what the receiver gets ("" for nothing)
        QVariantList args;
        const char* log; // a log line it leaves (nullptr for none)
    };
    const std::vector<Case> cases = {
        {"no scene selected",
         2,
         0,
         ObsPayload().count(2).text("A").flag(false).text("B").flag(false),
         "SceneList",
         {QStringList{"A", "B"}, QString("")},
         nullptr},
        {"two scenes selected",
         2,
         0,
         ObsPayload().count(2).text("A").flag(true).text("B").flag(true),
         "SceneList",
         {QStringList{"A", "B"}, QStringLiteral("B")},
         nullptr},
        {"no sources",
         3,
         0,
         ObsPayload().text("Scene not found").count(0),
         "SourceList",
         {QStringList(), QStringList(), QStringList(), QStringLiteral("Scene not found")},
         nullptr},
        {"visible not a number",
         6,
         0,
         ObsPayload().count(0).texts({"0", "C", "S", "Src", "id", "x"}),
         "source",
         {false, "C", "S", "Src", "id", 0},
         nullptr},
        {"notification from the program's side",
         12,
         1,
         ObsPayload().count(1).text("obs_started"),
         "",
         {},
         "Notification from ID 1 dropped"},
        {"unsupported 7", 7, 0, ObsPayload(), "", {}, "Err: not support cmd: 7"},
        {"unsupported 10", 10, 0, ObsPayload(), "", {}, "Err: not support cmd: 10"},
        {"unknown", 99, 0, ObsPayload(), "", {}, "Err: unknow cmd: 99"},
        {"wider than 32 bits",
         0x10000000CULL,
         0,
         ObsPayload().count(1).text("obs_started"),
         "",
         {},
         "Err: unknow cmd: 4294967308"},
        {"count without entries", 1, 0, ObsPayload().count(65535), "", {}, "Error: truncated payload of command 1"},
        {"scene without its flag",
         2,
         0,
         ObsPayload().count(1).text("A"),
         "",
         {},
         "Error: truncated payload of command 2"},
        {"sources cut short",
         4,
         0,
         ObsPayload().text("").count(2).texts({"S", "src", "id", "S2"}),
         "",
         {},
         "Error: truncated payload of command 4"},
        {"state with five texts",
         6,
         0,
         ObsPayload().count(0).texts({"1", "C", "S", "Src", "id"}),
         "",
         {},
         "Error: truncated payload of command 6"},
        {"notification cut in a text",
         12,
         0,
         ObsPayload().count(1).raw(QByteArray("\0\0\0\x10\0a", 6)),
         "",
         {},
         "Error: truncated payload of command 12"},
        {"empty current scene", 5, 0, ObsPayload(), "", {}, "Error: truncated payload of command 5"},
    };
    int marker = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.calls.clear();
        LogCapture log;
        peer.send(c.cmd, c.sender, c.payload);
        const QString mark = QStringLiteral("marker %1").arg(++marker);
        sendMarker(mark);
        const auto& calls = receiver.calls;
        if (c.signal.isEmpty()) {
            ASSERT_EQ(calls.size(), 1u);
        } else {
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0].name, c.signal);
            EXPECT_EQ(calls[0].args, c.args);
        }
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log));
        }
        EXPECT_TRUE(waitUntil([&] { return viewSlot(runtime.mailbox()).recId == kShmIdNobody; }));
    }
}

// Raw bytes from the plugin: a record to the program whose size has no
// room in the slot, and one from the future, are logged and freed; the
// channel goes on.
TEST_F(OBSChannel, HostileHeadersAreFreed)
{
    struct Case
    {
        const char* name;
        qint64 size;
        qint64 createdOffsetMs;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"size beyond the slot", 99945, 0, "Error: bad record size 99945 from ID 0"},
        {"negative size", -1, 0, "Error: bad record size -1 from ID 0"},
        {"created in the future", 0, 3600000, "skip expired cmd, form id 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray header(56, '\0');
        uchar* at = reinterpret_cast<uchar*>(header.data());
        qToLittleEndian<qint32>(kShmIdApplication, at + 0);
        qToLittleEndian<qint64>(c.size, at + 8);
        qToLittleEndian<qint32>(kShmIdObsPlugin, at + 16);
        qToLittleEndian<qint64>(QDateTime::currentMSecsSinceEpoch() + c.createdOffsetMs, at + 32);
        qToLittleEndian<quint64>(1500, at + 40);
        qToLittleEndian<quint64>(2, at + 48);
        LogCapture log;
        peer.command("raw 0 " + header.toHex().toStdString());
        ASSERT_TRUE(peer.waitForLine("done raw", int(&c - &cases[0]) + 1));
        ASSERT_TRUE(waitUntil([&] { return log.contains(c.log); }));
        // The channel's thread logs before it frees the slot.
        EXPECT_TRUE(waitUntil([&] { return viewSlot(runtime.mailbox()).recId == kShmIdNobody; }));
    }
    EXPECT_TRUE(receiver.calls.empty());
    channel->reqSCList();
    EXPECT_EQ(peer.waitForTakes(1), std::vector<std::string>{taken(1, ObsPayload())});
}

// OBS not running: the plugin takes nothing; each record expires after
// 1500 ms and the queue moves on. Once the plugin takes records again, new
// requests reach it.
TEST_F(OBSChannel, UntakenRequestsExpireAndTheQueueMovesOn)
{
    peer.command("mode ignore");
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    channel->reqSCList();
    channel->reqScenesList(QStringLiteral("A"));
    ASSERT_TRUE(waitUntil([&] { return channel->QueuedCount() == 0; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return viewSlot(runtime.mailbox()).recId == kShmIdNobody; }, 10000));
    EXPECT_GE(clock.elapsed(), 1400);
    EXPECT_TRUE(log.contains("Warning: Skipping expired command from ID 1"));

    peer.command("mode free");
    channel->reqScenesList(QStringLiteral("B"));
    const auto takes = peer.waitForTakes(1);
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0], taken(2, ObsPayload().text("B")));
}

// A plugin that dies in the middle of its answer: its lock comes free, the
// half answer is freed, and a restarted plugin is served again.
TEST_F(OBSChannel, PluginDyingInMidAnswerFreesTheSlot)
{
    peer.command("mode answer");
    peer.reply(1, 1, ObsPayload().count(3).texts({"First", "Second", "Third"}).text("First"));
    peer.command("killmid");
    channel->reqSCList();
    ASSERT_TRUE(peer.waitForLine("killing"));
    ASSERT_TRUE(peer.waitForExit());
    ASSERT_TRUE(waitUntil([&] {
        const SlotView view = viewSlot(runtime.mailbox());
        return view.lockFree && view.recId == kShmIdNobody;
    }));

    ObsPeerProcess restarted;
    ASSERT_TRUE(restarted.start());
    restarted.command("mode answer");
    restarted.reply(1, 1, ObsPayload().count(1).text("Again").text("Again"));
    channel->reqSCList();
    const QVariantList again{QStringList{"Again"}, QStringLiteral("Again")};
    EXPECT_TRUE(waitUntil([&] {
        const auto lists = receiver.named("SCList");
        return !lists.empty() && lists.back().args == again;
    }));
}

// A plugin that holds the lock for good: the poll gives up (after 1000 ms)
// with its log line and tries again; stopping the channel does not wait for
// the poll's wait, and the shutdown returns while the plugin still holds
// the lock.
TEST_F(OBSChannel, PluginHoldingTheLockDoesNotBlockShutdown)
{
    LogCapture log;
    peer.command("hold 60000");
    ASSERT_TRUE(waitUntil([&] { return !viewSlot(runtime.mailbox()).lockFree; }));
    channel->reqSCList();
    ASSERT_TRUE(waitUntil([&] { return log.contains("Could not acquire SharedFile due to"); }));
    QElapsedTimer stopping;
    stopping.start();
    channel->stop();
    EXPECT_LT(stopping.elapsed(), 100) << "stopping the channel waited for the plugin's lock";
    IPC_Thread::DeleteInstance();
    EXPECT_FALSE(viewSlot(runtime.mailbox()).lockFree) << "the shutdown waited for the plugin";
    // The plugin still maps the file and the count could not be lowered:
    // the file stays.
    EXPECT_TRUE(QFile::exists(runtime.mailbox()));
}

// A plugin that holds the lock while requests are made on the GUI thread:
// each request returns at once (the poll thread alone waits for the lock,
// without keeping the GUI thread out of the outgoing list), and requests
// reach the plugin again once it lets go.
TEST_F(OBSChannel, PluginHoldingTheLockNeverHoldsUpTheGuiThread)
{
    peer.command("mode free");
    // The plugin's lock, held through a file description of its own.
    const int held = holdMailboxLock(runtime.mailbox());
    ASSERT_GE(held, 0);
    qint64 longest = 0;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer call;
        call.start();
        channel->reqScenesList(QString::number(i));
        longest = std::max(longest, call.elapsed());
        // The poll thread meets the lock in between.
        waitUntil([] { return false; }, 100);
    }
    EXPECT_LT(longest, 100) << "a request waited for the file lock";
    ::flock(held, LOCK_UN);
    ::close(held);
    // A request lives 1500 ms from when it is made: those still alive go
    // out.
    EXPECT_FALSE(peer.waitForTakes(1).empty());
}

// A plugin that holds the lock of the mailbox file it has just made while
// the program makes and starts its channel: both return at once; the poll
// thread meets the lock, and once the plugin lets go it counts the channel
// in and frees the new file's slot, and requests go out.
TEST_F(OBSChannel, MakingAndStartingNeverWaitForThePluginsLock)
{
    // Neither channel nor plugin: the file went with its last user.
    IPC_Thread::DeleteInstance();
    peer.command("quit");
    ASSERT_TRUE(peer.waitForLine("bye"));
    ASSERT_TRUE(peer.waitForExit());
    ASSERT_FALSE(QFile::exists(runtime.mailbox()));

    // The plugin's new file, its lock held through a file description of
    // its own.
    const int held = holdMailboxLock(runtime.mailbox(), true);
    ASSERT_GE(held, 0);
    LogCapture log;
    QElapsedTimer call;
    call.start();
    channel = IPC_Thread::GetInstance();
    channel->SetDeviceConnected(true);
    EXPECT_LT(call.elapsed(), 100) << "making and starting the channel waited for the plugin's lock";
    EXPECT_TRUE(channel->IsThreadRunning());
    ASSERT_TRUE(waitUntil([&] { return log.contains("Could not acquire SharedFile due to"); }));
    ::flock(held, LOCK_UN);
    ::close(held);

    EXPECT_TRUE(waitUntil([&] {
        const SlotView view = viewSlot(runtime.mailbox());
        return view.userCount == 1 && view.recId == kShmIdNobody;
    }));
    ASSERT_TRUE(peer.start());
    channel->reqSCList();
    EXPECT_EQ(peer.waitForTakes(1), std::vector<std::string>{taken(1, ObsPayload())});
}

// A plugin that shortens the file: the channel grows it back before it
// reads it, and requests go on.
TEST_F(OBSChannel, ShortenedFileIsGrownBack)
{
    LogCapture log;
    peer.command("shorten 16");
    ASSERT_TRUE(peer.waitForLine("done shorten"));
    ASSERT_TRUE(waitUntil([&] { return QFile(runtime.mailbox()).size() == 100004; }));
    EXPECT_TRUE(waitUntil([&] { return log.contains("SharedFile was shortened to 16 bytes, grown back to 100004"); }));
    // The header was cut away: a slot of zero bytes counts as free.
    channel->reqSCList();
    EXPECT_EQ(peer.waitForTakes(1), std::vector<std::string>{taken(1, ObsPayload())});
}

// Only the OBS channel follows the keypads: 250 ms after a disconnection,
// 25 ms after a connection, without losing what is queued; the channel
// between two instances keeps its pace.
TEST_F(OBSChannel, DeviceConnectionSetsThePollInterval)
{
    IPC_TessalyPad_Thread* instances = IPC_TessalyPad_Thread::GetInstance();
    instances->start(25);
    peer.command("mode ignore");

    channel->SetDeviceConnected(false);
    EXPECT_EQ(channel->PollInterval(), IPC_Thread::kPollIntervalNoDevice);
    EXPECT_TRUE(channel->IsThreadRunning());
    EXPECT_EQ(instances->PollInterval(), 25);
    IPC_Thread_BaseTesting::SetPollDivisor(1.0);
    const int slowStart = IPC_Thread_BaseTesting::ActingPolls(*channel);
    QElapsedTimer clock;
    clock.start();
    waitUntil([] { return false; }, 1000);
    // At most one poll per 250 ms (and the one the switch may have met).
    EXPECT_LE(IPC_Thread_BaseTesting::ActingPolls(*channel) - slowStart, int(clock.elapsed() / 250) + 2);

    channel->reqSCList();
    channel->SetDeviceConnected(true);
    EXPECT_EQ(channel->PollInterval(), IPC_Thread::kPollIntervalDevice);
    EXPECT_TRUE(waitUntil([&] { return viewSlot(runtime.mailbox()).cmdId == 1; }));
    IPC_Thread_BaseTesting::SetPollDivisor(1.0);
    const int fastStart = IPC_Thread_BaseTesting::ActingPolls(*channel);
    EXPECT_TRUE(waitUntil([&] { return IPC_Thread_BaseTesting::ActingPolls(*channel) - fastStart >= 10; }, 5000));
    IPC_TessalyPad_Thread::DeleteInstance();
}

namespace {

// How long the channel's timer takes for `ticks` ticks, counted from a
// moment between two ticks: at least ticks whole intervals.
qint64 msForTicks(const IPC_Thread_Base& channel, int ticks)
{
    QElapsedTimer clock;
    clock.start();
    const int from = IPC_Thread_BaseTesting::Ticks(channel);
    if (!waitUntil([&] { return IPC_Thread_BaseTesting::Ticks(channel) >= from + ticks + 1; }, 30000))
        return -1;
    return clock.elapsed();
}

// The same for `looks` looks of the clock at the channel, once its pace
// has settled: after a change the next look falls on the new interval's
// grid, maybe sooner than a whole interval after the last one, so two
// looks pass first.
qint64 msForLooks(const IPC_Thread_Base& channel, int looks)
{
    const int settled = IPC_Thread_BaseTesting::ActingPolls(channel) + 2;
    if (!waitUntil([&] { return IPC_Thread_BaseTesting::ActingPolls(channel) >= settled; }, 30000))
        return -1;
    QElapsedTimer clock;
    clock.start();
    const int from = IPC_Thread_BaseTesting::ActingPolls(channel);
    if (!waitUntil([&] { return IPC_Thread_BaseTesting::ActingPolls(channel) >= from + looks + 1; }, 30000))
        return -1;
    return clock.elapsed();
}

} // namespace

// With a keypad connected the OBS channel ticks every 25 ms only while the
// plugin has the mailbox open; once it left, it is looked at every 250 ms
// at the most (and rests, once a second, when nobody is there), and fast
// again when a plugin comes back. The channel between two instances is
// looked at every 250 ms at the most, though started at 25. A timer may
// fire 5 % early: the slow bounds allow for it; the fast bound only tells
// the paces apart.
TEST_F(OBSChannel, PacesFollowThePlugin)
{
    constexpr qint64 kSlowLeastMs = IPC_Thread_Base::kIdleIntervalMs * 95 / 100;
    IPC_TessalyPad_Thread* instances = IPC_TessalyPad_Thread::GetInstance();
    instances->start(25);
    channel->SetDeviceConnected(true);

    ASSERT_TRUE(waitUntil([&] { return channel->TimerInterval() == IPC_Thread::kPollIntervalDevice; }));
    EXPECT_LT(msForTicks(*channel, 20), 20 * kSlowLeastMs) << "attached: fast";
    EXPECT_GE(msForLooks(*instances, 3), 3 * kSlowLeastMs) << "between instances: slow";

    peer.command("quit");
    ASSERT_TRUE(peer.waitForLine("bye"));
    ASSERT_TRUE(waitUntil([&] { return channel->TimerInterval() == IPC_Thread_Base::kIdleIntervalMs; }));
    EXPECT_GE(msForLooks(*channel, 3), 3 * kSlowLeastMs) << "left: slow";

    ObsPeerProcess again;
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(waitUntil([&] { return channel->TimerInterval() == IPC_Thread::kPollIntervalDevice; }));
    EXPECT_LT(msForTicks(*channel, 20), 20 * kSlowLeastMs) << "back: fast";
    // Still only while a keypad is there.
    channel->SetDeviceConnected(false);
    ASSERT_TRUE(waitUntil([&] { return channel->TimerInterval() == IPC_Thread::kPollIntervalNoDevice; }));
    EXPECT_GE(msForLooks(*channel, 3), 3 * kSlowLeastMs) << "no keypad: slow";
    again.kill();
    IPC_TessalyPad_Thread::DeleteInstance();
}

// A plugin that arrives while the channel rests is noticed by its opening
// the file: with the rest stretched to a minute, its first notification
// still reaches the GUI thread within seconds.
TEST_F(OBSChannel, APluginArrivingEndsTheRestAtOnce)
{
    IPC_Thread_BaseTesting::SetRestIntervalMs(60000);
    channel->SetDeviceConnected(true);
    ASSERT_TRUE(waitUntil([&] { return IPC_PollClock::instance().isWatched(channel); }));
    peer.command("quit");
    ASSERT_TRUE(peer.waitForLine("bye"));
    ASSERT_TRUE(peer.waitForExit());
    // Past the fast looks that the plugin's leaving brought.
    QElapsedTimer left;
    left.start();
    const int looks = IPC_Thread_BaseTesting::ActingPolls(*channel);
    ASSERT_TRUE(waitUntil([&] {
        return left.elapsed() > IPC_PollClock::kTouchedFastMs + IPC_Thread_Base::kIdleIntervalMs &&
               IPC_Thread_BaseTesting::ActingPolls(*channel) > looks + 1;
    }));

    ObsPeerProcess again;
    ASSERT_TRUE(again.start());
    again.send(2, 0, ObsPayload().count(1).text(QStringLiteral("Back")).flag(true));
    EXPECT_TRUE(waitUntil([&] {
        const auto lists = receiver.named("SceneList");
        return !lists.empty() && lists.back().args[1].toString() == QStringLiteral("Back");
    }));
    again.kill();
}

namespace {

// The /proc folders of the process's threads of these names.
std::vector<std::string> foldersOfThreads(const std::set<std::string>& names)
{
    std::vector<std::string> folders;
    for (const QString& id : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::string folder = "/proc/self/task/" + id.toStdString();
        std::string name = readFile(folder + "/comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        if (names.count(name))
            folders.push_back(folder);
    }
    return folders;
}

// How often the process's threads of these names have woken up so far
// (voluntary context switches: each one a sleep that something ended).
long long wakeupsOfThreads(const std::set<std::string>& names)
{
    long long total = 0;
    for (const std::string& folder : foldersOfThreads(names)) {
        std::istringstream status(readFile(folder + "/status"));
        const std::string field = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field, 0) == 0)
                total += std::atoll(line.c_str() + field.size());
    }
    return total;
}

// Whether every thread of these names sleeps (in 'S', which a thread also
// shows in a wait inside its work: alone it proves no rest).
bool allAsleep(const std::set<std::string>& names)
{
    const std::vector<std::string> folders = foldersOfThreads(names);
    if (folders.size() < names.size())
        return false;
    for (const std::string& folder : folders) {
        const std::string stat = readFile(folder + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S')
            return false;
    }
    return true;
}

// Waits until the poll threads of these names rest: asleep, and still in
// the same sleep (no wake-up counted, asleep again) after two clock looks
// at each channel. The first of these looks lies wholly between the two
// readings, and a poll it or anything before it asked for would have woken
// a thread (counted, or not asleep at the second reading); a last poll that
// was still running, or preempted, when the first reading was taken shows
// as a thread not asleep or a wake-up counted. Tried again until it holds.
bool waitUntilPollThreadsRest(const std::set<std::string>& pollThreads,
                              const std::vector<const IPC_Thread_Base*>& channels)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        if (!waitUntil([&] { return allAsleep(pollThreads); }))
            return false;
        const long long wakeups = wakeupsOfThreads(pollThreads);
        std::vector<int> looks;
        for (const IPC_Thread_Base* channel : channels)
            looks.push_back(IPC_Thread_BaseTesting::ActingPolls(*channel));
        if (!waitUntil([&] {
                for (size_t i = 0; i < channels.size(); ++i)
                    if (IPC_Thread_BaseTesting::ActingPolls(*channels[i]) < looks[i] + 2)
                        return false;
                return true;
            }))
            return false;
        // The state before the count: a wake-up between the two readings
        // is then seen in the count.
        if (allAsleep(pollThreads) && wakeupsOfThreads(pollThreads) == wakeups)
            return true;
    }
    return false;
}

// Waits until the channel's slot is free and nothing is queued: no poll
// has anything left to do.
bool waitUntilQuiet(IPC_Thread_Base& channel, const QString& mailbox)
{
    return waitUntil([&] { return channel.QueuedCount() == 0 && viewSlot(mailbox).recId == kShmIdNobody; });
}

} // namespace

// Without the plugin both channels are looked at together (once a second,
// at rest) by the one clock of the process: one wake-up of one thread for
// both looks, and none of the channels' own poll threads, which have
// nothing to do.
TEST_F(OBSChannel, IdleChannelsAreLookedAtInOneWakeUp)
{
    IPC_TessalyPad_Thread* instances = IPC_TessalyPad_Thread::GetInstance();
    instances->start(25);
    channel->SetDeviceConnected(true);
    peer.command("quit");
    ASSERT_TRUE(peer.waitForLine("bye"));
    ASSERT_TRUE(waitUntil([&] { return channel->TimerInterval() == IPC_Thread_Base::kIdleIntervalMs; }));
    ASSERT_TRUE(waitUntilQuiet(*channel, runtime.mailbox()));

    const std::set<std::string> threads{"TY IPC Thread", "TY Internal IPC", "TY IPC Clock"};
    const std::set<std::string> pollThreads{"TY IPC Thread", "TY Internal IPC"};
    ASSERT_TRUE(waitUntilPollThreadsRest(pollThreads, {channel, instances}));
    const int obsFrom = IPC_Thread_BaseTesting::ActingPolls(*channel);
    const int instancesFrom = IPC_Thread_BaseTesting::ActingPolls(*instances);
    const long long wakeupsFrom = wakeupsOfThreads(threads);
    const long long pollWakeupsFrom = wakeupsOfThreads(pollThreads);
    ASSERT_TRUE(waitUntil(
        [&] {
            return IPC_Thread_BaseTesting::ActingPolls(*channel) >= obsFrom + 8 &&
                   IPC_Thread_BaseTesting::ActingPolls(*instances) >= instancesFrom + 8;
        },
        30000));
    const int looks = std::max(IPC_Thread_BaseTesting::ActingPolls(*channel) - obsFrom,
                               IPC_Thread_BaseTesting::ActingPolls(*instances) - instancesFrom);
    // The two channels' looks fall together (and one wait may be cut by
    // the clock's plan changing).
    EXPECT_LE(wakeupsOfThreads(threads) - wakeupsFrom, looks + 2);
    EXPECT_EQ(wakeupsOfThreads(pollThreads) - pollWakeupsFrom, 0);
    IPC_TessalyPad_Thread::DeleteInstance();
}

// With the plugin there, a keypad connected and nothing to do for a while
// (the divisor at its top), the channel acts every 250 ms and wakes up
// only then: not on the 25 ms ticks in between.
TEST_F(OBSChannel, PluginPresentAndIdleWakesOnlyToAct)
{
    channel->SetDeviceConnected(true);
    ASSERT_TRUE(waitUntil([&] { return channel->TimerInterval() == IPC_Thread::kPollIntervalDevice; }));
    ASSERT_TRUE(waitUntilQuiet(*channel, runtime.mailbox()));
    IPC_Thread_BaseTesting::SetPollDivisor(10.0);
    // The look planned at the faster pace comes first.
    const int settling = IPC_Thread_BaseTesting::ActingPolls(*channel);
    ASSERT_TRUE(waitUntil([&] { return IPC_Thread_BaseTesting::ActingPolls(*channel) >= settling + 2; }));

    const std::set<std::string> threads{"TY IPC Thread", "TY IPC Clock"};
    ASSERT_TRUE(waitUntilPollThreadsRest({"TY IPC Thread"}, {channel}));
    const int from = IPC_Thread_BaseTesting::ActingPolls(*channel);
    const int ticksFrom = IPC_Thread_BaseTesting::Ticks(*channel);
    const long long wakeupsFrom = wakeupsOfThreads(threads);
    ASSERT_TRUE(waitUntil([&] { return IPC_Thread_BaseTesting::ActingPolls(*channel) >= from + 8; }));
    const int looks = IPC_Thread_BaseTesting::ActingPolls(*channel) - from;
    EXPECT_LE(wakeupsOfThreads(threads) - wakeupsFrom, looks + 2);
    // Still one act in ten 25 ms ticks (give or take the look that may
    // fall between the reads of the two counts).
    const int ticks = IPC_Thread_BaseTesting::Ticks(*channel) - ticksFrom;
    EXPECT_GE(ticks, 10 * (looks - 1));
    EXPECT_LE(ticks, 10 * (looks + 1));
    EXPECT_DOUBLE_EQ(IPC_Thread_BaseTesting::PollDivisor(), 10.0);
}

#include "OBSChannelTest.moc"
