#include "bridges/ipc/IPC_PollClock.h"

#include "bridges/ipc/IPC_Thread_Base.h"

#include <QThread>

#include <algorithm>

IPC_PollClock& IPC_PollClock::instance()
{
    // Never destroyed: a channel may leave during the process's exit.
    static IPC_PollClock* clock = new IPC_PollClock;
    return *clock;
}

IPC_PollClock::IPC_PollClock() : mStart(Clock::now()) {}

IPC_PollClock::Clock::time_point IPC_PollClock::gridPointAfter(Clock::time_point time, int intervalMs) const
{
    const std::chrono::milliseconds interval(std::max(1, intervalMs));
    const auto passed = time > mStart ? (time - mStart) / interval : 0;
    return mStart + (passed + 1) * interval;
}

IPC_PollClock::Clock::time_point IPC_PollClock::gridPointFrom(Clock::time_point time, int intervalMs) const
{
    const Clock::time_point after = gridPointAfter(time, intervalMs);
    const Clock::time_point before = after - std::chrono::milliseconds(std::max(1, intervalMs));
    return before >= time ? before : after;
}

IPC_PollClock::Clock::time_point IPC_PollClock::nextDue(const Entry& entry, Clock::time_point now) const
{
    const Clock::time_point due =
        gridPointFrom(entry.lastDue + std::chrono::milliseconds(std::max(1, entry.intervalMs)), entry.intervalMs);
    return due > now ? due : gridPointAfter(now, entry.intervalMs);
}

IPC_PollClock::Entry* IPC_PollClock::find(IPC_Thread_Base* channel)
{
    for (Entry& entry : mEntries)
        if (entry.channel == channel)
            return &entry;
    return nullptr;
}

void IPC_PollClock::add(IPC_Thread_Base* channel)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (find(channel)) {
        lock.unlock();
        reschedule(channel);
        return;
    }
    const Clock::time_point now = Clock::now();
    Entry entry{channel, 0, 1, Clock::time_point(), now};
    entry.intervalMs = channel->clockIntervalMs(&entry.ticks);
    entry.due = gridPointAfter(now, entry.intervalMs);
    mEntries.push_back(entry);
    mChanged = true;
    if (!mThread) {
        const uint64_t generation = ++mGeneration;
        mThread = QThread::create([this, generation] { run(generation); });
        mThread->setObjectName(QStringLiteral("TY IPC Clock"));
        mThread->start();
    }
    mWake.notify_all();
}

void IPC_PollClock::remove(IPC_Thread_Base* channel)
{
    QThread* ending = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(),
                                      [channel](const Entry& entry) { return entry.channel == channel; }),
                       mEntries.end());
        mChanged = true;
        if (mEntries.empty() && mThread) {
            ++mGeneration;
            ending = mThread;
            mThread = nullptr;
        }
        mWake.notify_all();
    }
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
    entry->intervalMs = channel->clockIntervalMs(&entry->ticks);
    const Clock::time_point sooner = nextDue(*entry, Clock::now());
    if (sooner < entry->due) {
        entry->due = sooner;
        mChanged = true;
        mWake.notify_all();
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

void IPC_PollClock::run(uint64_t generation)
{
    std::unique_lock<std::mutex> lock(mMutex);
    while (mGeneration == generation) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (Entry& entry : mEntries) {
            if (entry.due <= now) {
                entry.channel->clockVisit(entry.ticks);
                entry.intervalMs = entry.channel->clockIntervalMs(&entry.ticks);
                entry.lastDue = entry.due;
                entry.due = nextDue(entry, now);
            }
            next = std::min(next, entry.due);
        }
        mChanged = false;
        const auto planChanged = [&] { return mChanged || mGeneration != generation; };
        if (next == Clock::time_point::max())
            mWake.wait(lock, planChanged);
        else
            mWake.wait_until(lock, next, planChanged);
        ++mWakeups;
    }
}
