// The command channel over the mailbox: the record in the slot, the poll's
// rules for records to the program, to the plugin and free ones, the
// outgoing list, the shared poll divisor and the poll thread.
#include "IpcTestSupport.h"

#include "bridges/ipc/IPC_Thread_BaseTesting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtEndian>

#include <limits>

#include <unistd.h>

namespace {

const QString kKey = QStringLiteral("TESTCHANNELSHM");
constexpr qint64 kOwnSize = std::numeric_limits<qint64>::min();

class Channel : public RuntimeFolderTest
{
protected:
    void SetUp() override { IPC_Thread_BaseTesting::SetPollDivisor(1.0); }
    void TearDown() override { IPC_Thread_BaseTesting::SetPollDivisor(1.0); }

    // Polls that all act (divisor 1).
    void poll(ProbeChannel& channel, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            IPC_Thread_BaseTesting::SetPollDivisor(1.0);
            channel.onBkTimerTimeout();
        }
    }
};

} // namespace

// The record in the slot: the 56-byte little-endian header, then the
// payload.
TEST_F(Channel, WritesTheRecordLayout)
{
    ProbeChannel channel(kKey);
    SlotPeer peer(kKey);
    const QByteArray payload("\x01\x02\x03", 3);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    IPC_CMD record = IPC_Thread_Base::makeIpcCmd(kShmIdObsPlugin, payload, 9, 700);
    ASSERT_TRUE(channel.sendCmd(record));

    const uchar* slot = peer.file().data();
    EXPECT_EQ(qFromLittleEndian<qint32>(slot + 0), 0);
    EXPECT_EQ(qFromLittleEndian<qint64>(slot + 8), 3);
    EXPECT_EQ(qFromLittleEndian<qint32>(slot + 16), 1);
    EXPECT_GE(qFromLittleEndian<qint64>(slot + 32), before);
    EXPECT_LE(qFromLittleEndian<qint64>(slot + 32), QDateTime::currentMSecsSinceEpoch());
    EXPECT_EQ(qFromLittleEndian<quint64>(slot + 40), 700u);
    EXPECT_EQ(qFromLittleEndian<quint64>(slot + 48), 9u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(slot + 56), 3), payload);

    // A payload with no room in the slot is not written.
    LogCapture log;
    EXPECT_FALSE(channel.sendCmd(IPC_Thread_Base::makeIpcCmd(0, QByteArray(99945, 'x'), 5)));
    EXPECT_EQ(peer.read().cmdId, 9u);
    EXPECT_TRUE(channel.sendCmd(IPC_Thread_Base::makeIpcCmd(0, QByteArray(99944, 'x'), 5)));
}

// Records addressed to the program: handled while fresh, dropped (and the
// slot freed) when expired, from the future, or of a size the slot cannot
// hold.
TEST_F(Channel, HandlesOnlyFreshWellFormedRecordsToTheProgram)
{
    struct Case
    {
        const char* name;
        qint64 ageMs;
        qint64 sizeField; // kOwnSize: the payload's own size
        int payloadBytes;
        bool handled;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"fresh", 0, kOwnSize, 4, true, nullptr},
        {"largest payload", 0, kOwnSize, 99944, true, nullptr},
        {"expired", 1600, kOwnSize, 4, false, "skip expired cmd, form id 1"},
        {"created in the future", -60000, kOwnSize, 4, false, "skip expired cmd, form id 1"},
        {"negative size", 0, -5, 4, false, "Error: bad record size -5 from ID 1"},
        {"size beyond the slot", 0, 99945, 4, false, "Error: bad record size 99945 from ID 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeChannel channel(kKey);
        SlotPeer peer(kKey);
        const QByteArray payload(c.payloadBytes, 'p');
        peer.write(SlotPeer::record(kShmIdApplication, 42, payload, c.ageMs),
                   c.sizeField == kOwnSize ? payload.size() : c.sizeField);
        LogCapture log;
        poll(channel);

        const auto handled = channel.handled();
        ASSERT_EQ(handled.size(), c.handled ? 1u : 0u);
        if (c.handled) {
            EXPECT_EQ(handled[0].cmdId, 42u);
            EXPECT_EQ(handled[0].payload, payload);
        }
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message));
        }
        const IPC_CMD slot = peer.read();
        EXPECT_EQ(slot.recId, kShmIdNobody);
        EXPECT_EQ(slot.cmdId, 0u);
    }
}

// The free record never expires and is never handled; nothing is written
// over it without a command to send.
TEST_F(Channel, FreeRecordStaysAsItIs)
{
    ProbeChannel channel(kKey);
    SlotPeer peer(kKey);
    IPC_CMD free = SlotPeer::record(kShmIdNobody, 0, QByteArray(), 1000000);
    peer.write(free);
    LogCapture log;
    poll(channel, 3);
    EXPECT_TRUE(channel.handled().empty());
    EXPECT_EQ(peer.read().created, free.created);
    EXPECT_FALSE(log.contains("Skipping"));
}

// A record for the plugin blocks the slot until its time to live has
// passed; then it is dropped and the queue moves on. Queued commands go out
// one per free slot, in order.
TEST_F(Channel, QueueWaitsForTheSlotAndKeepsItsOrder)
{
    ProbeChannel channel(kKey);
    SlotPeer peer(kKey);
    peer.write(SlotPeer::record(kShmIdObsPlugin, 7));
    for (quint64 cmd = 1; cmd <= 10; ++cmd)
        channel.sendCmdToList(IPC_Thread_Base::makeIpcCmd(kShmIdObsPlugin, QByteArray::number(cmd), cmd, 60000));
    EXPECT_EQ(channel.QueuedCount(), 10);

    poll(channel, 3);
    EXPECT_EQ(peer.read().cmdId, 7u);
    EXPECT_EQ(channel.QueuedCount(), 10);

    // The plugin never took it.
    peer.write(SlotPeer::record(kShmIdObsPlugin, 7, QByteArray(), 1500));
    LogCapture log;
    poll(channel);
    EXPECT_TRUE(log.contains("Warning: Skipping expired command from ID 1"));
    EXPECT_EQ(peer.read().recId, kShmIdNobody);

    // Each later poll writes the next command once the plugin freed the slot.
    for (quint64 cmd = 1; cmd <= 10; ++cmd) {
        poll(channel);
        const IPC_CMD slot = peer.read();
        EXPECT_EQ(slot.cmdId, cmd);
        EXPECT_EQ(slot.payload, QByteArray::number(cmd));
        poll(channel); // busy: nothing more goes out
        EXPECT_EQ(peer.read().cmdId, cmd);
        peer.write(SlotPeer::record(kShmIdNobody, 0));
    }
    EXPECT_EQ(channel.QueuedCount(), 0);
}

// A new mailbox is all zero, which reads "no command, for the plugin": the
// channel that makes the file writes the free record into it, so that the
// plugin, which writes only into a free slot, can reach the program.
TEST_F(Channel, NewMailboxGetsTheFreeRecord)
{
    ProbeChannel channel(kKey);
    SlotPeer peer(kKey);
    const IPC_CMD slot = peer.read();
    EXPECT_EQ(slot.recId, kShmIdNobody);
    EXPECT_EQ(slot.cmdId, 0u);
    EXPECT_EQ(slot.expiredMs, 1500u);
    EXPECT_GT(slot.created, 0);

    // A second channel on the file leaves what the slot holds.
    peer.write(SlotPeer::record(kShmIdObsPlugin, 4));
    ProbeChannel second(kKey, true);
    EXPECT_EQ(peer.read().cmdId, 4u);
}

// A channel made only trying the lock, while another user holds it on a
// file just made: made at once and not counted in; once the lock is free,
// it counts itself in and frees the new file's slot on its first poll, or
// on a command written at once while its poll thread does not run.
TEST_F(Channel, MadeWhileTheLockIsHeldItCountsItselfInLater)
{
    for (const bool byPoll : {true, false}) {
        SCOPED_TRACE(byPoll ? "first poll" : "command written at once");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(mailboxPath(kKey)).path()));
        const int holder = holdMailboxLock(mailboxPath(kKey), true);
        ASSERT_GE(holder, 0);
        QElapsedTimer clock;
        clock.start();
        ProbeChannel channel(kKey, false, IPC_Thread_Base::LockAtConstruction::TryOnly);
        // Far below the wait for the lock, whatever the machine's load.
        EXPECT_LT(clock.elapsed(), KTXSharedFileServer::kLockWaitMs / 2) << "the channel waited for the lock";
        ::close(holder);

        // Counted in only now: the other user's count stays at 1 and it
        // leaves the file (with the slot as the channel left it) to it.
        SlotPeer peer(kKey);
        EXPECT_EQ(peer.file().userCount(), 1);
        if (byPoll) {
            poll(channel);
            EXPECT_EQ(peer.read().recId, kShmIdNobody);
        } else {
            ASSERT_TRUE(channel.sendCmd(IPC_Thread_Base::makeIpcCmd(kShmIdObsPlugin, QByteArray("x"), 5)));
            EXPECT_EQ(peer.read().cmdId, 5u);
        }
        EXPECT_EQ(peer.file().userCount(), 2);
    }
}

// A slot without a command is free, whoever it is addressed to: it is
// never handled and commands are written over it.
TEST_F(Channel, SlotWithoutCommandIsFree)
{
    for (ShmID addressee : {kShmIdObsPlugin, kShmIdApplication}) {
        SCOPED_TRACE(addressee);
        ProbeChannel channel(kKey);
        SlotPeer peer(kKey);
        peer.write(SlotPeer::record(addressee, 0));
        channel.sendCmdToList(IPC_Thread_Base::makeIpcCmd(kShmIdObsPlugin, QByteArray("q"), 3));
        poll(channel);
        EXPECT_TRUE(channel.handled().empty());
        EXPECT_EQ(peer.read().cmdId, 3u);
    }
}

// A command number wider than an int reaches the handler as -1, never cut
// to a number it knows.
TEST_F(Channel, WideCommandNumbersAreNotCut)
{
    ProbeChannel channel(kKey);
    SlotPeer peer(kKey);
    peer.write(SlotPeer::record(kShmIdApplication, 0x10000000CULL));
    poll(channel);
    ASSERT_EQ(channel.handled().size(), 1u);
    EXPECT_EQ(channel.handled()[0].cmdId, quint64(-1));
}

// Without its poll thread a channel writes at once, over whatever the slot
// held.
TEST_F(Channel, WithoutThreadWritesAtOnce)
{
    ProbeChannel channel(kKey);
    SlotPeer peer(kKey);
    peer.write(SlotPeer::record(kShmIdApplication, 5));
    channel.sendCmdToList(kShmIdApplication, QByteArray("abc"), 6);
    EXPECT_EQ(channel.QueuedCount(), 0);
    const IPC_CMD slot = peer.read();
    EXPECT_EQ(slot.cmdId, 6u);
    EXPECT_EQ(slot.payload, QByteArray("abc"));
}

// Two channels polled in turn, with the divisor at its top: each acts once
// in every ten of its own polls (a counter shared by both would give every
// acting tick to one of them).
TEST_F(Channel, EachChannelCountsItsOwnTicks)
{
    ProbeChannel first(QStringLiteral("FIRSTSHM"));
    ProbeChannel second(QStringLiteral("SECONDSHM"));
    IPC_Thread_BaseTesting::SetPollDivisor(10.0);
    for (int i = 0; i < 100; ++i) {
        first.onBkTimerTimeout();
        second.onBkTimerTimeout();
    }
    EXPECT_EQ(IPC_Thread_BaseTesting::ActingPolls(first), 10);
    EXPECT_EQ(IPC_Thread_BaseTesting::ActingPolls(second), 10);
    EXPECT_DOUBLE_EQ(IPC_Thread_BaseTesting::PollDivisor(), 10.0);
}

// Idle acting polls raise the divisor by 0.02 up to 10; a written command
// sets it back to 1.
TEST_F(Channel, DivisorFollowsTheTraffic)
{
    ProbeChannel channel(kKey);
    channel.onBkTimerTimeout();
    EXPECT_NEAR(IPC_Thread_BaseTesting::PollDivisor(), 1.02, 1e-9);
    IPC_Thread_BaseTesting::SetPollDivisor(9.99);
    for (int i = 0; i < 40; ++i)
        channel.onBkTimerTimeout();
    EXPECT_DOUBLE_EQ(IPC_Thread_BaseTesting::PollDivisor(), 10.0);

    channel.sendCmdToList(IPC_Thread_Base::makeIpcCmd(kShmIdObsPlugin, QByteArray(), 3));
    EXPECT_EQ(channel.QueuedCount(), 1);
    for (int i = 0; i < 20 && channel.QueuedCount() > 0; ++i)
        channel.onBkTimerTimeout();
    EXPECT_EQ(channel.QueuedCount(), 0);
    EXPECT_DOUBLE_EQ(IPC_Thread_BaseTesting::PollDivisor(), 1.0);
}

// Started, the channel polls on its own named thread; a new interval
// restarts it, the same one only counts the call.
TEST_F(Channel, PollsOnItsThread)
{
    ProbeChannel channel(kKey);
    EXPECT_EQ(channel.PollInterval(), -1);
    channel.start(25);
    channel.start(25);
    channel.start(5);
    EXPECT_TRUE(channel.IsThreadRunning());
    EXPECT_EQ(channel.PollInterval(), 5);
    EXPECT_EQ(channel.StartCount(), 3);

    SlotPeer peer(kKey);
    peer.write(SlotPeer::record(kShmIdApplication, 12, QByteArray("x")));
    ASSERT_TRUE(waitUntil([&] { return !channel.handled().empty(); }, 10000));
    EXPECT_EQ(channel.handled()[0].thread, QStringLiteral("Probe Thread"));

    // While the thread runs, commands wait in the list for it.
    peer.write(SlotPeer::record(kShmIdObsPlugin, 8));
    channel.sendCmdToList(kShmIdObsPlugin, QByteArray(), 4, 60000);
    EXPECT_EQ(channel.QueuedCount(), 1);
    EXPECT_EQ(peer.read().cmdId, 8u);
    channel.stop();
    EXPECT_FALSE(channel.IsThreadRunning());
}

// The first command of a quiet list goes out at once, not on the next
// acting tick: here the timer would not tick for a minute.
TEST_F(Channel, FirstQueuedCommandGoesOutAtOnce)
{
    ProbeChannel channel(kKey);
    SlotPeer peer(kKey);
    channel.start(60000);
    IPC_Thread_BaseTesting::SetPollDivisor(10.0);
    channel.sendCmdToList(kShmIdObsPlugin, QByteArray("now"), 6);
    // The poll writes the command, then takes it off the list and sets the
    // pace back: the end of that poll is waited for.
    ASSERT_TRUE(waitUntil(
        [&] {
            return peer.read().cmdId == 6u && channel.QueuedCount() == 0 &&
                   IPC_Thread_BaseTesting::PollDivisor() == 1.0;
        },
        10000));
    EXPECT_EQ(peer.read().payload, QByteArray("now"));
    channel.stop();
}

// Waiting for the slot: a free slot at once, a live record until it is
// taken or expires.
TEST_F(Channel, WaitsForAFreeSlot)
{
    ProbeChannel channel(kKey);
    SlotPeer peer(kKey);
    EXPECT_TRUE(channel.waitForFreeSlot(0));
    peer.write(SlotPeer::record(kShmIdApplication, 11, QByteArray(), 1450));
    EXPECT_TRUE(channel.waitForFreeSlot(5000)); // expires within ~50 ms
    peer.write(SlotPeer::record(kShmIdApplication, 11, QByteArray(), 0, 60000));
    EXPECT_FALSE(channel.waitForFreeSlot(30));
}

// Someone removes the program's folder in the runtime folder, mailbox and
// all (a cleaner of the runtime folder), and may make the folder and a
// mailbox file of their own there again (a peer that arrives then): the
// running channel makes its mailbox again, or opens the one at the path,
// counted in, and takes a peer's record from there, as the OBS channel and
// the channel between two instances, which share this base, do.
TEST_F(Channel, AMailboxRemovedWithItsFolderIsMadeAgain)
{
    const QString folder = mRuntime.path() + "/Korvain";
    ProbeChannel channel(kKey);
    channel.start(25);
    for (const bool peerMakesItFirst : {false, true}) {
        SCOPED_TRACE(peerMakesItFirst ? "the peer makes it first" : "nobody makes it again");
        const size_t handled = channel.handled().size();
        LogCapture log;
        // Taken away at once (a removal file by file could meet the folder
        // the channel makes again meanwhile), and removed afterwards.
        const QString removed = mRuntime.path() + "/removed";
        ASSERT_TRUE(QDir().rename(folder, removed));
        ASSERT_TRUE(QDir(removed).removeRecursively());
        std::unique_ptr<SlotPeer> first;
        if (peerMakesItFirst)
            first = std::make_unique<SlotPeer>(kKey);
        ASSERT_TRUE(waitUntil([&] { return log.contains("it is made again"); }, 300000));
        SlotPeer peer(kKey);
        ASSERT_TRUE(waitUntil([&] { return peer.file().peekUserCount() == (peerMakesItFirst ? 3 : 2); }, 300000));
        peer.write(SlotPeer::record(kShmIdApplication, 12, QByteArray("again")));
        ASSERT_TRUE(waitUntil([&] { return channel.handled().size() == handled + 1; }, 300000));
        EXPECT_EQ(channel.handled().back().payload, QByteArray("again"));
        EXPECT_TRUE(QFileInfo(mailboxPath(kKey)).isFile());
    }
    channel.stop();
}
