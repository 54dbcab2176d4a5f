// The one clock by which every shared-memory channel of the process looks at
// its mailbox, so that an idle program wakes up once for all of them instead
// of once for each.
//
// A channel that runs registers itself (add) and leaves before its poll
// thread stops (remove). The clock's thread, "TY IPC Clock", sleeps until
// the next channel is due and then visits every channel due at that moment
// (IPC_Thread_Base::clockVisit): a look at the slot without the lock, which
// wakes the channel's own poll thread only when there is something to do.
// Each channel's visits fall on a grid of its interval counted from one
// start time for all, so that channels with the same interval (the two
// channels of an idle program, every 250 ms) are visited together. A visit
// follows the last one a whole interval later, on the grid (a longer
// interval thus takes effect from the visit after the change); a shorter
// interval takes effect at once.
//
// Visits run with the clock's mutex held: a channel must not call the clock
// from clockVisit, and remove waits for a visit in progress. The thread runs
// while a channel is registered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class IPC_Thread_Base;
class QThread;

class IPC_PollClock
{
public:
    using Clock = std::chrono::steady_clock;

    // The process's clock (never destroyed).
    static IPC_PollClock& instance();

    // Visits the channel from its next grid point on; starts the thread for
    // the first channel. A channel already there is rescheduled.
    void add(IPC_Thread_Base* channel);
    // Visits the channel no more, once a visit in progress has ended; the
    // thread ends with the last channel.
    void remove(IPC_Thread_Base* channel);
    // The channel's interval may have changed: a shorter one takes effect
    // from its next grid point after now, a longer one after the next visit.
    void reschedule(IPC_Thread_Base* channel);

    // How many channels are registered, and how often the thread has woken.
    int channelCount();
    int wakeups();

private:
    struct Entry
    {
        IPC_Thread_Base* channel;
        int intervalMs;
        int ticks; // base ticks that the next visit covers
        Clock::time_point due;
        Clock::time_point lastDue; // of the last visit, or when added
    };

    IPC_PollClock();
    void run(uint64_t generation);
    // The first grid point of the interval after the time, and the first
    // at or after it.
    Clock::time_point gridPointAfter(Clock::time_point time, int intervalMs) const;
    Clock::time_point gridPointFrom(Clock::time_point time, int intervalMs) const;
    // The next visit of an entry: a whole interval after its last one, on
    // the grid, and after now.
    Clock::time_point nextDue(const Entry& entry, Clock::time_point now) const;
    Entry* find(IPC_Thread_Base* channel);

    const Clock::time_point mStart;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::vector<Entry> mEntries;
    // Set by add, remove and reschedule: the thread plans anew.
    bool mChanged = false;
    // A thread ends once this is no longer the value it was started with.
    uint64_t mGeneration = 0;
    QThread* mThread = nullptr;
    int mWakeups = 0;
};
