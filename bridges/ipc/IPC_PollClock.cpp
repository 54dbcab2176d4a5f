/*
 * Keeps a list of channels with their due times and runs one thread that visits those due, plans
 * their next visits and sleeps until the earliest. The thread holds mMutex except while it sleeps;
 * add, remove and reschedule change the list under that mutex and wake the sleeper when its plan
 * no longer holds. The sleep is a ppoll on a wake descriptor and the inotify descriptor, or a
 * condition variable where the former cannot be had. A generation number tells a thread that its
 * time is over.
 */
#include "bridges/ipc/IPC_PollClock.h"

#include "bridges/ipc/IPC_Thread_Base.h"
#include "foundation/DebugLog.h"

#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

ORV_DBG_MODULE("IPC_THREAD")

namespace {

// What another process does to a mailbox file that the clock notices: it
// opens the file to arrive, closes it to leave, and may write it or change
// its mode, size or links on the way.
constexpr uint32_t kFileEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY | IN_ATTRIB;
// After reading file events the thread reads no more for this long: a
// peer that writes the file without pause has it visit the channel at most
// this often (the kernel merges the events of the same kind meanwhile).
constexpr std::chrono::milliseconds kEventSpacing(20);

} // namespace

IPC_PollClock& IPC_PollClock::instance()
{
    // Never destroyed: a channel may leave during the process's exit.
    static IPC_PollClock* clock = new IPC_PollClock;
    return *clock;
}

IPC_PollClock::IPC_PollClock() : mStart(Clock::now())
{
    // File events need the wake descriptor too: the fallback sleep on a condition variable cannot
    // wait for a descriptor.
    if (mWakeEvent.isValid())
        mEvents = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (mEvents < 0)
        KTXLOG("The mailbox files cannot be watched (%s): the channels are looked at every %d ms", std::strerror(errno),
               IPC_Thread_Base::kIdleIntervalMs);
}

// Strictly after the time: with an interval of 100 ms, 250 ms after mStart gives 300, and exactly
// 300 gives 400. An interval below 1 counts as 1, which also keeps the division from dividing by
// zero.
IPC_PollClock::Clock::time_point IPC_PollClock::gridPointAfter(Clock::time_point time, int intervalMs) const
{
    const std::chrono::milliseconds interval(std::max(1, intervalMs));
    const auto passed = time > mStart ? (time - mStart) / interval : 0;
    return mStart + (passed + 1) * interval;
}

// Grid points missed by a late thread are skipped, not made up: due at 300, visited at 520 with an
// interval of 100, the entry comes next at 600.
IPC_PollClock::Clock::time_point IPC_PollClock::nextDue(const Entry& entry, Clock::time_point now) const
{
    return gridPointAfter(std::max(entry.lastDue, now), entry.intervalMs);
}

bool IPC_PollClock::mayRest(const Entry& entry, Clock::time_point now) const
{
    return entry.watch >= 0 && now >= entry.fastUntil;
}

// The pointer goes into mEntries: use it only under the mutex and before an entry is added or
// erased.
IPC_PollClock::Entry* IPC_PollClock::find(IPC_Thread_Base* channel)
{
    for (Entry& entry : mEntries)
        if (entry.channel == channel)
            return &entry;
    return nullptr;
}

// Call with the mutex held. Both kinds of sleep are served: mChanged and mWake for the fallback,
// the event for ppoll.
void IPC_PollClock::wakeThread()
{
    mChanged = true;
    mWake.notify_all();
    mWakeEvent.signal();
}

void IPC_PollClock::add(IPC_Thread_Base* channel)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (find(channel)) {
        // reschedule takes the same mutex, which is not recursive.
        lock.unlock();
        reschedule(channel);
        return;
    }
    const Clock::time_point now = Clock::now();
    Entry entry{channel, 0, 1, Clock::time_point(), now, -1, now};
    entry.intervalMs = channel->clockIntervalMs(&entry.ticks, false);
    entry.due = gridPointAfter(now, entry.intervalMs);
    mEntries.push_back(entry);
    if (!mThread) {
        // The new thread carries its own number by value and blocks on the mutex until this call
        // lets go of it.
        const uint64_t generation = ++mGeneration;
        mThread = QThread::create([this, generation] { run(generation); });
        mThread->setObjectName(QStringLiteral("TY IPC Clock"));
        mThread->start();
    }
    wakeThread();
}

void IPC_PollClock::remove(IPC_Thread_Base* channel)
{
    QThread* ending = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto leaving = std::find_if(mEntries.begin(), mEntries.end(),
                                          [channel](const Entry& entry) { return entry.channel == channel; });
        if (leaving != mEntries.end()) {
            // Before the erase, since unwatchFile compares the entry's address and watch with the
            // others in the list.
            unwatchFile(*leaving);
            mEntries.erase(leaving);
        }
        if (mEntries.empty() && mThread) {
            // Ends the old thread's loop. With mThread null, an add that comes before the wait
            // below starts a new thread under a new number.
            ++mGeneration;
            ending = mThread;
            mThread = nullptr;
        }
        wakeThread();
    }
    // Waited for without the mutex, which the thread needs to see the new generation and return.
    if (ending) {
        ending->wait();
        delete ending;
    }
}

void IPC_PollClock::reschedule(IPC_Thread_Base* channel)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Entry* entry = find(channel);
    if (!entry)
        return;
    const Clock::time_point now = Clock::now();
    entry->intervalMs = channel->clockIntervalMs(&entry->ticks, mayRest(*entry, now));
    const Clock::time_point sooner = nextDue(*entry, now);
    // Due at 1000 with an interval now 100, a call at 250 moves the visit to 300. A later time is
    // ignored here, so the planned visit stands.
    if (sooner < entry->due) {
        entry->due = sooner;
        wakeThread();
    }
}

void IPC_PollClock::forgetMailbox(IPC_Thread_Base* channel)
{
    // Under the mutex: a visit in progress ends first, and later ones find
    // the mailbox not ready.
    std::lock_guard<std::mutex> lock(mMutex);
    channel->mMailboxReady = false;
    if (Entry* entry = find(channel)) {
        unwatchFile(*entry);
        // watchFile skips an entry that has a watch, so only -1 lets the new file be watched.
        entry->watch = -1;
    }
}

int IPC_PollClock::channelCount()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return int(mEntries.size());
}

int IPC_PollClock::wakeups()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mWakeups;
}

bool IPC_PollClock::isWatched(IPC_Thread_Base* channel)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const Entry* entry = find(channel);
    return entry && entry->watch >= 0;
}

void IPC_PollClock::watchFile(Entry& entry)
{
    if (mEvents < 0 || entry.watch >= 0)
        return;
    entry.watch = entry.channel->watchMailbox(mEvents, kFileEvents);
}

void IPC_PollClock::unwatchFile(const Entry& entry)
{
    if (entry.watch < 0)
        return;
    // inotify gives one descriptor per file, so removing a shared one would silence the other
    // entry.
    for (const Entry& other : mEntries)
        if (&other != &entry && other.watch == entry.watch)
            return;
    // Fails harmlessly for a watch that the file's removal took away.
    ::inotify_rm_watch(mEvents, entry.watch);
}

void IPC_PollClock::touch(Entry& entry, Clock::time_point now)
{
    entry.fastUntil = now + std::chrono::milliseconds(kTouchedFastMs);
    if (entry.due > now)
        entry.due = now;
}

void IPC_PollClock::readFileEvents()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(mEvents, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // The descriptor does not block: an empty queue ends the loop with an error.
        if (got <= 0)
            return;
        const Clock::time_point now = Clock::now();
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // An event may be followed by a name of len bytes, so the step varies.
            at += ssize_t(sizeof event) + event.len;
            for (Entry& entry : mEntries) {
                // Tested first: an overflow event carries the descriptor -1 and belongs to no one
                // file.
                if (event.mask & IN_Q_OVERFLOW) {
                    // Events were lost: any file may have been touched.
                    touch(entry, now);
                } else if (entry.watch == event.wd) {
                    if (event.mask & IN_IGNORED)
                        entry.watch = -1; // gone with its file; watched again at the next visit
                    else
                        touch(entry, now);
                }
            }
        }
    }
}

void IPC_PollClock::sleepUntil(Clock::time_point next, uint64_t generation, std::unique_lock<std::mutex>& lock)
{
    if (!mWakeEvent.isValid()) {
        // The mutex has been held since before the last pass over the entries, so that pass has
        // already seen any change flagged so far.
        mChanged = false;
        const auto planChanged = [&] { return mChanged || mGeneration != generation; };
        if (next == Clock::time_point::max())
            mWake.wait(lock, planChanged);
        else
            mWake.wait_until(lock, next, planChanged);
        ++mWakeups;
        return;
    }
    pollfd waits[2] = {{mWakeEvent.fd(), POLLIN, 0}, {mEvents, POLLIN, 0}};
    const Clock::time_point now = Clock::now();
    // During the pause the descriptor is left out of the poll, since unread events would end it at
    // once. The sleep is cut to the pause's end instead: with 20 ms left and the next visit in
    // 500, it lasts 20.
    const bool readsEvents = mEvents >= 0 && now >= mEventsPausedUntil;
    if (mEvents >= 0 && !readsEvents)
        next = std::min(next, mEventsPausedUntil);
    const nfds_t count = readsEvents ? 2 : 1;
    timespec timeout{};
    const timespec* until = nullptr;
    if (next != Clock::time_point::max()) {
        // An overdue time becomes zero, as ppoll rejects a negative timeout. 2.25 s splits into 2
        // s and 250000000 ns.
        const auto left = std::max(Clock::duration::zero(), next - now);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        timeout.tv_sec = time_t(seconds.count());
        timeout.tv_nsec = long(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
        until = &timeout;
    }
    lock.unlock();
    const int ready = ::ppoll(waits, count, until, nullptr);
    lock.lock();
    ++mWakeups;
    // A timeout or an interrupting signal needs no handling: run looks at the due times again.
    if (ready <= 0)
        return;
    if (waits[0].revents)
        mWakeEvent.clear();
    if (count > 1 && waits[1].revents) {
        readFileEvents();
        mEventsPausedUntil = Clock::now() + kEventSpacing;
    }
}

void IPC_PollClock::run(uint64_t generation)
{
    std::unique_lock<std::mutex> lock(mMutex);
    while (mGeneration == generation) {
        // One time for the whole pass, so channels on the same grid point are visited together.
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (Entry& entry : mEntries) {
            if (entry.due <= now) {
                // Watched before the look: whatever a peer does after the
                // look raises an event.
                watchFile(entry);
                entry.channel->clockVisit(entry.ticks);
                // Asked after the visit, so that the interval can reflect what the visit found.
                entry.intervalMs = entry.channel->clockIntervalMs(&entry.ticks, mayRest(entry, now));
                entry.lastDue = entry.due;
                entry.due = nextDue(entry, now);
            }
            next = std::min(next, entry.due);
        }
        sleepUntil(next, generation, lock);
    }
}
