// The one clock by which every shared-memory channel of the process looks at
// its mailbox, so that an idle program wakes up once for all of them instead
// of once for each, and seldom while nobody else uses the mailboxes.
//
// A channel that runs registers itself (add) and leaves before its poll
// thread stops (remove). The clock's thread, "TY IPC Clock", sleeps until
// the next channel is due and then visits every channel due at that moment
// (IPC_Thread_Base::clockVisit): a look at the slot without the lock, which
// wakes the channel's own poll thread only when there is something to do.
// Each channel's visits fall on a grid of its interval counted from one
// start time for all, so that channels with the same interval (the two
// channels of an idle program) are visited together: the next visit is the
// interval's first grid point after the last visit and after now, never
// more than an interval away (a shorter interval thus takes effect at
// once, a longer one after the next visit).
//
// File events: the thread also watches each channel's mailbox file
// (inotify: opened, written, closed, its attributes changed), from its first
// visit on. Another process arriving at the mailbox (the OBS plugin, a
// second start of the program handing over its request) opens the file, and
// leaving closes it: either event has the channel visited at once and keeps
// it at its fast pace for kTouchedFastMs (a peer counts itself in a moment
// after its open, and a record written through a mapping raises no event of
// its own). Only a channel whose file is watched and untouched for that long
// may rest (IPC_Thread_Base::clockIntervalMs); one whose file cannot be
// watched never rests. This process's own channels raise events only when
// they make, grow back or close their files (a few fast looks at most, and
// no loop: their looks only read the file, which raises no watched event,
// and their records go through the mapping, which raises none). After each
// read of events the thread leaves new ones unread for a moment, so that a
// peer writing without pause cannot keep it busy; an overflowing event
// queue counts as an event on every file.
//
// Visits run with the clock's mutex held: a channel must not call the clock
// from clockVisit, and remove waits for a visit in progress. The thread runs
// while a channel is registered.
#pragma once

#include "platform/WaitEvents.h"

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

    // How long a channel keeps its fast pace after a file event.
    static constexpr int kTouchedFastMs = 1500;

    // The process's clock (never destroyed).
    static IPC_PollClock& instance();

    // Visits the channel from its next grid point on; starts the thread for
    // the first channel. A channel already there is rescheduled.
    void add(IPC_Thread_Base* channel);
    // Visits the channel no more, once a visit in progress has ended, and
    // stops watching its file; the thread ends with the last channel.
    void remove(IPC_Thread_Base* channel);
    // The channel's interval may have changed: a shorter one takes effect
    // from its next grid point after now, a longer one after the next visit.
    void reschedule(IPC_Thread_Base* channel);
    // The channel's mailbox file goes (it is made again): once this returns
    // no visit looks at the file until the channel's mailbox is ready again,
    // and the file's watch is dropped; the new file is watched from the
    // first visit after it is ready. Called from the channel's poll thread
    // (never from a visit).
    void forgetMailbox(IPC_Thread_Base* channel);

    // How many channels are registered, and how often the thread has woken.
    int channelCount();
    int wakeups();
    // Whether the channel's mailbox file is watched for file events.
    bool isWatched(IPC_Thread_Base* channel);

private:
    struct Entry
    {
        IPC_Thread_Base* channel;
        int intervalMs;
        int ticks; // base ticks that the next visit covers
        Clock::time_point due;
        Clock::time_point lastDue; // of the last visit, or when added
        int watch = -1;            // the inotify watch on its mailbox file
        // The fast pace holds until then, after a file event.
        Clock::time_point fastUntil;
    };

    IPC_PollClock();
    void run(uint64_t generation);
    // Sleeps until the time (or a change of plan, or a file event) with the
    // mutex let go, and reads what woke it.
    void sleepUntil(Clock::time_point next, uint64_t generation, std::unique_lock<std::mutex>& lock);
    // Reads every file event queued and marks the channels they concern.
    void readFileEvents();
    void touch(Entry& entry, Clock::time_point now);
    // Watches the entry's mailbox file once it is made.
    void watchFile(Entry& entry);
    // Stops watching the entry's file unless another entry watches it too
    // (two mailbox objects on one file share the watch).
    void unwatchFile(const Entry& entry);
    // Tells the thread that the plan changed.
    void wakeThread();
    bool mayRest(const Entry& entry, Clock::time_point now) const;
    // The first grid point of the interval after the time.
    Clock::time_point gridPointAfter(Clock::time_point time, int intervalMs) const;
    // The next visit of an entry: the first grid point of its interval
    // after its last visit and after now.
    Clock::time_point nextDue(const Entry& entry, Clock::time_point now) const;
    Entry* find(IPC_Thread_Base* channel);

    const Clock::time_point mStart;
    std::mutex mMutex;
    // The thread's sleep where there is no event descriptor (the fallback;
    // files are not watched then).
    std::condition_variable mWake;
    bool mChanged = false;
    // The inotify descriptor (-1 where it cannot be had) and what wakes the
    // thread from its poll (invalid where it cannot be had).
    int mEvents = -1;
    platform::WakeupEvent mWakeEvent;
    // File events are left unread until then (a short pause after each read).
    Clock::time_point mEventsPausedUntil;
    std::vector<Entry> mEntries;
    // A thread ends once this is no longer the value it was started with.
    uint64_t mGeneration = 0;
    QThread* mThread = nullptr;
    int mWakeups = 0;
};
