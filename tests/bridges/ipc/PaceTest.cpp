// The pace of the channels: an idle program with nobody else at its
// mailboxes wakes once a second for both, and another process that arrives
// at a mailbox (opens it, writes it, closes it) is noticed by its file
// events, not by the slow look.
#include "IpcTestSupport.h"

#include "bridges/ipc/IPC_PollClock.h"
#include "bridges/ipc/IPC_TessalyPad_Thread.h"
#include "bridges/ipc/IPC_Thread_BaseTesting.h"
#include "bridges/obs/IPC_Thread.h"

#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const QString kKey = QStringLiteral("TESTPACESHM");

class ChannelPace : public RuntimeFolderTest
{
protected:
    void SetUp() override { IPC_Thread_BaseTesting::SetPollDivisor(1.0); }
    void TearDown() override
    {
        IPC_Thread_BaseTesting::SetRestIntervalMs(IPC_Thread_Base::kRestIntervalMs);
        IPC_Thread_BaseTesting::SetPollDivisor(1.0);
    }

    // Waits until the clock watches the channel's mailbox file: from the
    // look that added the watch on, a channel with nothing to do rests.
    static bool waitUntilWatched(IPC_Thread_Base& channel)
    {
        return waitUntil([&] { return IPC_PollClock::instance().isWatched(&channel); });
    }
};

// A writer of the slot that is no channel: it opens the file, writes a
// record addressed to the program through its own mapping (which raises no
// file event), without the lock or the count, and closes the file when
// asked to.
class PlainWriter
{
public:
    explicit PlainWriter(const QString& path) : mFd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC)) {}
    ~PlainWriter() { close(); }

    bool write(const IPC_CMD& record)
    {
        if (mFd < 0)
            return false;
        void* mapping = ::mmap(nullptr, IPC_Thread_Base::kDataSize, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
        if (mapping == MAP_FAILED)
            return false;
        record.writeHeader(static_cast<uchar*>(mapping));
        ::munmap(mapping, IPC_Thread_Base::kDataSize);
        return true;
    }
    void close()
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
    }

private:
    int mFd;
};

} // namespace

// The program's two channels, started as the main window starts them (a
// keypad connected), with nobody else at their mailboxes: after their
// first looks the clock wakes at most once a second for both, counted over
// a few of their looks. Loaded, the clock can only wake later and so less
// often. The shared divisor still rises as it did when each look stood for
// one 250 ms tick: a plugin that arrives after a quiet minute meets the
// channel at its slowest acting pace, not at a faster one.
TEST_F(ChannelPace, AnIdleProgramWakesAtMostOnceASecond)
{
    IPC_Thread* obs = IPC_Thread::GetInstance();
    IPC_TessalyPad_Thread* instances = IPC_TessalyPad_Thread::GetInstance();
    obs->start(IPC_Thread::kPollIntervalDevice);
    instances->start(25);
    obs->SetDeviceConnected(true);
    ASSERT_TRUE(waitUntilWatched(*obs));
    ASSERT_TRUE(waitUntilWatched(*instances));
    // One look of each after that: a change of plan that the mailboxes'
    // making asked for while the clock was looking has woken it by then.
    const int obsWatched = IPC_Thread_BaseTesting::ActingPolls(*obs);
    const int instancesWatched = IPC_Thread_BaseTesting::ActingPolls(*instances);
    ASSERT_TRUE(waitUntil([&] {
        return IPC_Thread_BaseTesting::ActingPolls(*obs) > obsWatched &&
               IPC_Thread_BaseTesting::ActingPolls(*instances) > instancesWatched;
    }));

    IPC_PollClock& clock = IPC_PollClock::instance();
    IPC_Thread_BaseTesting::SetPollDivisor(1.0);
    const int wakeupsFrom = clock.wakeups();
    const int obsFrom = IPC_Thread_BaseTesting::ActingPolls(*obs);
    const int instancesFrom = IPC_Thread_BaseTesting::ActingPolls(*instances);
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            return IPC_Thread_BaseTesting::ActingPolls(*obs) >= obsFrom + 3 &&
                   IPC_Thread_BaseTesting::ActingPolls(*instances) >= instancesFrom + 3;
        },
        20000));
    const int wakeups = clock.wakeups() - wakeupsFrom;
    const int obsLooks = IPC_Thread_BaseTesting::ActingPolls(*obs) - obsFrom;
    const int instancesLooks = IPC_Thread_BaseTesting::ActingPolls(*instances) - instancesFrom;
    const double divisor = IPC_Thread_BaseTesting::PollDivisor();
    // Whole seconds passed, and one for a look at either edge.
    const int most = int(elapsed.elapsed() / 1000) + 1;
    EXPECT_LE(wakeups, most) << "looks: " << obsLooks << " and " << instancesLooks << " in " << elapsed.elapsed()
                             << " ms";
    EXPECT_LE(obsLooks, most);
    EXPECT_LE(instancesLooks, most);
    // Each look at rest stands for four idle ticks of 250 ms (a look may
    // fall between the readings).
    constexpr int kTicksPerRest = IPC_Thread_Base::kRestIntervalMs / IPC_Thread_Base::kIdleIntervalMs;
    EXPECT_GE(divisor, std::min(10.0, 1.0 + 0.02 * kTicksPerRest * (obsLooks + instancesLooks - 1)) - 1e-9);
    IPC_Thread::DeleteInstance();
    IPC_TessalyPad_Thread::DeleteInstance();
}

namespace {

// Waits until the channel has looked at its mailbox past the fast looks
// that a file event from now brings.
bool waitPastFastLooks(const IPC_Thread_Base& channel)
{
    const int from = IPC_Thread_BaseTesting::ActingPolls(channel);
    QElapsedTimer since;
    since.start();
    return waitUntil([&] {
        return since.elapsed() > IPC_PollClock::kTouchedFastMs + IPC_Thread_Base::kIdleIntervalMs &&
               IPC_Thread_BaseTesting::ActingPolls(channel) > from + 1;
    });
}

} // namespace

// With the rest stretched to a minute, only a file event can have the
// channel look in time: a record from another user of the mailbox is taken
// within seconds whichever way that user came. A user that counts itself
// in (as a second start of the program and the OBS plugin do) keeps the
// channel at its fast pace for as long as it stays, also when it writes
// long after its arrival; one that does not is looked for right after its
// arrival, and at once when it leaves.
TEST_F(ChannelPace, AnotherUserOfTheMailboxIsNoticedByItsFileEvents)
{
    struct Case
    {
        const char* name;
        std::function<bool(ProbeChannel&, const IPC_CMD&)> arrive;
    };
    const std::vector<Case> cases = {
        {"counted user writing long after its arrival",
         [](ProbeChannel& channel, const IPC_CMD& record) {
             SlotPeer peer(kKey);
             if (!waitPastFastLooks(channel))
                 return false;
             peer.write(record);
             return waitUntil([&] { return !channel.handled().empty(); });
         }},
        {"writer without a count, writing as it arrives",
         [this](ProbeChannel& channel, const IPC_CMD& record) {
             PlainWriter writer(mailboxPath(kKey));
             return writer.write(record) && waitUntil([&] { return !channel.handled().empty(); });
         }},
        {"writer without a count, writing long after its arrival and leaving",
         [this](ProbeChannel& channel, const IPC_CMD& record) {
             PlainWriter writer(mailboxPath(kKey));
             if (!waitPastFastLooks(channel) || !writer.write(record))
                 return false;
             writer.close();
             return waitUntil([&] { return !channel.handled().empty(); });
         }},
    };
    IPC_Thread_BaseTesting::SetRestIntervalMs(60000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeChannel channel(kKey);
        channel.start(25);
        ASSERT_TRUE(waitUntilWatched(channel));
        // A minute of life: only the time of the look counts.
        const IPC_CMD record = SlotPeer::record(kShmIdApplication, 12, QByteArray(), 0, 60000);
        ASSERT_TRUE(c.arrive(channel, record));
        ASSERT_EQ(channel.handled().size(), 1u);
        EXPECT_EQ(channel.handled()[0].cmdId, 12u);
        channel.stop();
    }
}

// The look at rest still comes, once a second: a record whose writer
// raised no event since the channel began to rest (written through a
// mapping made before) is taken then, within its life of 1500 ms.
TEST_F(ChannelPace, RestingChannelStillLooksOnceASecond)
{
    ProbeChannel channel(kKey);
    const int fd = ::open(QFile::encodeName(mailboxPath(kKey)).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapping = ::mmap(nullptr, IPC_Thread_Base::kDataSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mapping, MAP_FAILED);
    channel.start(25);
    ASSERT_TRUE(waitUntilWatched(channel));
    ASSERT_TRUE(waitPastFastLooks(channel));
    SlotPeer::record(kShmIdApplication, 12).writeHeader(static_cast<uchar*>(mapping));
    EXPECT_TRUE(waitUntil([&] { return !channel.handled().empty(); }));
    ::munmap(mapping, IPC_Thread_Base::kDataSize);
    channel.stop();
}

// A peer that writes the file without pause (each write an event) has the
// clock read its events and look at the channel at most every 20 ms, not
// once per write.
TEST_F(ChannelPace, APeerWritingWithoutPauseDoesNotKeepTheClockBusy)
{
    ProbeChannel channel(kKey);
    channel.start(25);
    ASSERT_TRUE(waitUntilWatched(channel));
    const int fd = ::open(QFile::encodeName(mailboxPath(kKey)).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    IPC_PollClock& clock = IPC_PollClock::instance();
    const int wakeupsFrom = clock.wakeups();
    const int looksFrom = IPC_Thread_BaseTesting::ActingPolls(channel);
    QElapsedTimer elapsed;
    elapsed.start();
    long writes = 0;
    // A byte of the payload area, which a free slot does not use.
    while (elapsed.elapsed() < 1000 && ::pwrite(fd, "x", 1, IPC_Thread_Base::kDataSize - 1) == 1)
        ++writes;
    const qint64 ms = elapsed.elapsed();
    const int wakeups = clock.wakeups() - wakeupsFrom;
    const int looks = IPC_Thread_BaseTesting::ActingPolls(channel) - looksFrom;
    ::close(fd);
    ASSERT_GT(writes, 100);
    // A read of events and the end of the pause after it every 20 ms, and
    // the fast looks.
    EXPECT_LE(wakeups, 2 * int(ms / 20 + 1) + int(ms / IPC_Thread_Base::kIdleIntervalMs) + 2) << writes << " writes";
    EXPECT_LE(looks, int(ms / 20 + 1) + int(ms / IPC_Thread_Base::kIdleIntervalMs) + 2);
    channel.stop();
}
