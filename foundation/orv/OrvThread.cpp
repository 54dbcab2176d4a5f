/*
 * Wraps pthread mutexes and conditions, runs routines on threads that stop on request, and passes
 * buffers between threads. Start fills a control block and shares it with the new thread, where
 * ThreadEntry runs the routine, settles a self-deletion and then marks the block finished, which
 * is what StopThread waits for. The queue guards its lists with one recursive mutex and gives the
 * free and the ready list a condition each. A buffer travels from the free list to a producer, to
 * the ready list, to a consumer and back.
 */
#include "foundation/orv/OrvThread.h"

#include "foundation/DebugLog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <vector>

ORV_DBG_MODULE("COrvThread");

namespace {

// Longest single wait; a longer or negative time-out of a thread stop waits
// this long, which is no limit in practice.
constexpr int64_t kMaxWaitMs = 2147483647;

// The time-out of the destructor's stop.
constexpr int64_t kDestructorStopMs = 10000;

const char* const kStopFunction = "COrvThread::StopThread";

} // namespace

// ---------------------------------------------------------------------------
// Mutex, scoped lock, condition

COrvThreadMutex::COrvThreadMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive, so that a ForEachReady visitor can call back into the queue while the queue's
    // lock is held; a plain mutex could block its own thread there.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mMutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

COrvThreadMutex::~COrvThreadMutex()
{
    pthread_mutex_destroy(&mMutex);
}

void COrvThreadMutex::Lock()
{
    pthread_mutex_lock(&mMutex);
}

void COrvThreadMutex::Unlock()
{
    pthread_mutex_unlock(&mMutex);
}

bool COrvThreadMutex::TryLock()
{
    return pthread_mutex_trylock(&mMutex) == 0;
}

COrvThreadMutexLock::COrvThreadMutexLock(COrvThreadMutex* mutex, bool lockNow) : mMutex(mutex)
{
    if (lockNow)
        Lock();
}

COrvThreadMutexLock::COrvThreadMutexLock(COrvThreadMutex& mutex, bool lockNow) : COrvThreadMutexLock(&mutex, lockNow) {}

COrvThreadMutexLock::~COrvThreadMutexLock()
{
    // Does nothing when the lock was never taken or was given up by hand, since Unlock goes by
    // mLocked.
    Unlock();
}

void COrvThreadMutexLock::Lock()
{
    // One lock object holds at most one level of the recursive mutex, so repeated Lock calls still
    // need a single Unlock.
    if (mLocked)
        return;
    if (mMutex)
        mMutex->Lock();
    mLocked = true;
}

bool COrvThreadMutexLock::TryLock()
{
    if (mLocked)
        return true;
    mLocked = !mMutex || mMutex->TryLock();
    return mLocked;
}

void COrvThreadMutexLock::Unlock()
{
    if (!mLocked)
        return;
    if (mMutex)
        mMutex->Unlock();
    mLocked = false;
}

COrvThreadCondition::COrvThreadCondition()
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Must match the clock that Wait reads for its deadline. Conditions use the realtime clock by
    // default, and a monotonic deadline would be meaningless against it.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&mCondition, &attributes);
    pthread_condattr_destroy(&attributes);
}

COrvThreadCondition::~COrvThreadCondition()
{
    pthread_cond_destroy(&mCondition);
}

bool COrvThreadCondition::Wait(COrvThreadMutex& mutex, const int64_t& timeoutMs)
{
    if (timeoutMs < 0)
        return pthread_cond_wait(&mCondition, mutex.NativeHandle()) == 0;

    const int64_t ms = std::min(timeoutMs, kMaxWaitMs);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // pthread_cond_timedwait rejects nanoseconds of a full second or more, so the excess is
    // carried: 1700 ms added to 600000000 ns gives 1 s and 1300000000 ns, which becomes 2 s and
    // 300000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(&mCondition, mutex.NativeHandle(), &deadline) == 0;
}

void COrvThreadCondition::Wake()
{
    pthread_cond_signal(&mCondition);
}

void COrvThreadSafeObject::Lock()
{
    mMutex.Lock();
}

void COrvThreadSafeObject::Unlock()
{
    mMutex.Unlock();
}

bool COrvThreadSafeObject::Wait(int64_t& timeoutMs)
{
    return mCondition.Wait(mMutex, timeoutMs);
}

void COrvThreadSafeObject::Signal()
{
    mCondition.Wake();
}

// ---------------------------------------------------------------------------
// Thread

// What a started thread touches. The thread holds its own reference, so the
// block outlives a COrvThread that is destroyed while its routine runs.
struct OrvThreadControl
{
    // Routine, argument and name are set before the thread is created and not changed afterwards,
    // so they are read without a lock.
    OrvThreadRoutine routine = nullptr;
    void* userData = nullptr;
    std::string name;
    // Atomic because other threads read or set these through COrvThread while the routine runs.
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<int32_t> threadId{-1};
    // A self-deleting object, until either its thread or another deleter
    // claims its deletion.
    std::atomic<COrvThread*> deleteSelfObject{nullptr};

    // Guards finished, which differs from running: it turns true only after a self-deletion is
    // over too, as the thread's last change to the block.
    std::mutex finishMutex;
    std::condition_variable finishCondition;
    bool finished = false;
};

namespace {

// Shared by ThreadEntry and COrvThread::Run, so the id and the running flag are set by the thread
// that executes the routine. IsRunning can therefore still be false just after Start has returned.
uint32_t RunRoutine(OrvThreadControl& control)
{
    control.threadId = OrvThread_GetCurrentThreadId();
    control.running = true;
    const uint32_t exitCode = control.routine ? control.routine(control.userData) : 0;
    control.threadId = -1;
    control.running = false;
    return exitCode;
}

void ThreadEntry(std::shared_ptr<OrvThreadControl> control)
{
    RunRoutine(*control);
    // The atomic exchange gives the object to one side: either this thread gets the pointer and
    // deletes the object, or a destructor elsewhere has taken it and this reads null. It comes
    // before finished is set, so whoever sees the end knows that this deletion is over.
    if (COrvThread* self = control->deleteSelfObject.exchange(nullptr))
        delete self;
    {
        // Without the mutex a waiter could find finished false, miss the notification and then go
        // to sleep.
        std::lock_guard<std::mutex> lock(control->finishMutex);
        control->finished = true;
    }
    control->finishCondition.notify_all();
}

bool IsFinished(OrvThreadControl& control)
{
    std::lock_guard<std::mutex> lock(control.finishMutex);
    return control.finished;
}

// True when the thread ended within the time-out (negative: no limit).
bool WaitFinished(OrvThreadControl& control, int64_t timeoutMs)
{
    // The predicate is tested before sleeping and after each wake, so a thread that has already
    // ended gives true at once, even with a time-out of 0, and a spurious wake does not count as
    // the end.
    std::unique_lock<std::mutex> lock(control.finishMutex);
    const auto finished = [&control] { return control.finished; };
    if (timeoutMs < 0) {
        control.finishCondition.wait(lock, finished);
        return true;
    }
    return control.finishCondition.wait_for(lock, std::chrono::milliseconds(std::min(timeoutMs, kMaxWaitMs)), finished);
}

} // namespace

COrvThread::COrvThread(bool deleteSelf) : mControl(std::make_shared<OrvThreadControl>()), mDeleteSelf(deleteSelf) {}

COrvThread::~COrvThread()
{
    if (mDeleteSelf) {
        // Either the thread deletes the object when its routine returns, or
        // someone else does: whoever claims the object first. When the
        // thread claimed it, this destructor runs on that thread.
        if (!mControl->deleteSelfObject.exchange(nullptr))
            return;
    }
    if (!mStarted)
        return;
    // Afterwards mThread is joinable only if the wait failed. Destroying a joinable std::thread
    // terminates the process, hence the detach that follows.
    StopThread(kDestructorStopMs, true, false);
    // A routine that ignored the request keeps running on its own; it
    // touches only the control block, which it keeps alive.
    if (mThread.joinable())
        mThread.detach();
}

bool COrvThread::Start(OrvThreadRoutine routine, void* userData, const char* name)
{
    if (!routine)
        return false;
    // StopThread leaves mStarted set for a self-deleting object, so such an object gets one
    // successful Start.
    if (mStarted) {
        if (mDeleteSelf || !IsFinished(*mControl)) {
            KTXLOG("Thread %s is still held; not starting %s", mControl->name.c_str(), name ? name : "");
            return false;
        }
        mThread.join(); // ended by itself; reap it first
        mStarted = false;
    }

    // A new block for each start brings a cleared stop request and finished flag. A stop requested
    // before Start stays with the old block.
    auto control = std::make_shared<OrvThreadControl>();
    control->routine = routine;
    control->userData = userData;
    control->name = name ? name : "";
    if (mDeleteSelf)
        control->deleteSelfObject = this;
    // Everything is in place before the thread exists: a self-deleting
    // object may be gone as soon as it does.
    mControl = control;
    mStarted = true;
    const bool deleteSelf = mDeleteSelf;
    try {
        std::thread thread(ThreadEntry, control);
        // The handle of a self-deleting object stays local, since its members may be gone by now.
        // Otherwise mThread takes the handle for a later join; it is not joinable here, because
        // moving into a joinable std::thread would terminate the process.
        if (deleteSelf)
            thread.detach();
        else
            mThread = std::move(thread);
    } catch (const std::system_error& error) {
        // No thread will claim the object now, so it stays with the caller, who may call Start
        // again.
        control->deleteSelfObject = nullptr;
        mStarted = false;
        KTXLOG("Cannot create thread %s: %s", control->name.c_str(), error.what());
        return false;
    }
    return true;
}

void COrvThread::RequestStop()
{
    // Only raises a flag for the routine to poll; a blocking call inside the routine is not
    // interrupted.
    mControl->stopRequested = true;
}

bool COrvThread::StopThread(int64_t timeoutMs, bool reserved, bool forceKill)
{
    // A self-deleting object may be freed by its thread while this waits:
    // after the wait only the local copies are used.
    const std::shared_ptr<OrvThreadControl> control = mControl;
    const bool deleteSelf = mDeleteSelf;
    control->stopRequested = true;
    if (!mStarted)
        return true;

    bool finished;
    // The id is -1 before the routine begins and after it returns, so only a call made from within
    // the routine matches.
    if (control->threadId.load() == OrvThread_GetCurrentThreadId())
        finished = false; // its own routine cannot wait for itself
    else
        finished = WaitFinished(*control, timeoutMs);

    if (finished) {
        // A self-deleting object may be freed already and its thread was detached, so neither
        // mThread nor mStarted is touched.
        if (!deleteSelf) {
            // Marking finished is nearly the last thing the thread does, so this join is brief. It
            // leaves mThread ready for another Start.
            mThread.join();
            mStarted = false;
        }
        return true;
    }

    // May be -1 in the messages, when the routine has not begun yet or returned just after the
    // wait ended.
    const int32_t id = control->threadId.load();
    const char* name = control->name.c_str();
    dbgprintf_(kDbgLevelWarning, "TessalyPad", "", kStopFunction, "ORV thread %d (0x%04X) (%s) could not be stopped.",
               id, static_cast<unsigned>(id), name);
    if (forceKill) {
        dbgprintf_(kDbgLevelWarning, "TessalyPad", "", kStopFunction,
                   "ORV thread %d (0x%04X) (%s) could not be stopped. Force kill it", id, static_cast<unsigned>(id),
                   name);
        dbgprintf_(kDbgLevelWarning, "TessalyPad", "", kStopFunction,
                   "Force kill: forced thread termination is not supported on this system; the thread keeps running");
    }
    return false;
}

bool COrvThread::IsRunning() const
{
    return mControl->running;
}

bool COrvThread::IsStopRequested() const
{
    return mControl->stopRequested;
}

// The constructor already creates a block, so a call before Start finds no routine and returns 0.
uint32_t COrvThread::Run()
{
    return RunRoutine(*mControl);
}

int32_t COrvThread::GetThreadId() const
{
    return mControl->threadId;
}

// ---------------------------------------------------------------------------
// Queue

COrvSharedQueueBuffer::COrvSharedQueueBuffer(uint32_t capacity) : mData(std::malloc(capacity)), mCapacity(capacity)
{
    // AllocateBuffer recognises a failed allocation by this 0, and SetLength then refuses every
    // length but 0.
    if (!mData)
        mCapacity = 0;
}

COrvSharedQueueBuffer::~COrvSharedQueueBuffer()
{
    std::free(mData);
}

bool COrvSharedQueueBuffer::SetLength(uint32_t length)
{
    if (length > mCapacity) {
        KTXLOG("Length %u exceeds the capacity %u", length, mCapacity);
        return false;
    }
    mLength = length;
    return true;
}

void* COrvSharedQueueBuffer::GetData()
{
    return mData;
}

uint32_t COrvSharedQueueBuffer::GetCapacity() const
{
    return mCapacity;
}

uint32_t COrvSharedQueueBuffer::GetLength() const
{
    return mLength;
}

COrvSharedQueue::~COrvSharedQueue()
{
    FreeAll();
}

void COrvSharedQueue::AddBuffer(COrvSharedQueueBuffer* buffer)
{
    if (!buffer)
        return;
    COrvThreadMutexLock lock(mMutex);
    // mAll keeps the buffer until FreeAll deletes it. The other two lists only track where it is;
    // a buffer in a caller's hands is in neither.
    mAll.push_back(buffer);
    mFree.push_back(buffer);
    WakeFree();
}

COrvSharedQueueBuffer* COrvSharedQueue::AllocateBuffer(uint32_t size)
{
    auto* buffer = new COrvSharedQueueBuffer(size);
    // A size of 0 passes even if malloc returns null for it, because the capacity is 0 either way.
    if (buffer->GetCapacity() != size) {
        KTXLOG("Cannot allocate a buffer of %u bytes", size);
        delete buffer;
        return nullptr;
    }
    AddBuffer(buffer);
    return buffer;
}

void COrvSharedQueue::FreeAll()
{
    COrvThreadMutexLock lock(mMutex);
    // All three lists are emptied under one lock, so no other thread can take a deleted buffer
    // from them.
    mFree.clear();
    for (COrvSharedQueueBuffer* buffer : mAll)
        delete buffer;
    mAll.clear();
    mReady.clear();
}

// Serves the free and the ready list alike. The lock is held from the empty test until the
// condition sleeps, and buffers are added and signalled under the same lock, so no wake is lost in
// between.
COrvSharedQueueBuffer* COrvSharedQueue::TakeOldest(std::list<COrvSharedQueueBuffer*>& list,
                                                   COrvThreadCondition& condition, int64_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    COrvThreadMutexLock lock(mMutex);
    if (list.empty() && timeoutMs != 0) {
        // For a negative time-out the deadline goes unused, as remaining stays -1.
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::min(timeoutMs, kMaxWaitMs));
        // A wake may be taken by another thread or be spurious: wait again
        // for the rest of the time-out.
        while (list.empty()) {
            int64_t remaining = -1;
            if (timeoutMs > 0) {
                // Rounded up, so a rest of 0.4 ms still waits 1 ms; rounded down it would be 0 and
                // end the wait early.
                remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (remaining <= 0)
                    break;
            }
            condition.Wait(mMutex, remaining);
        }
    }
    if (list.empty())
        return nullptr;
    COrvSharedQueueBuffer* buffer = list.front();
    list.pop_front();
    return buffer;
}

COrvSharedQueueBuffer* COrvSharedQueue::GetFreeBuffer(int64_t& timeoutMs)
{
    return TakeOldest(mFree, mFreeCondition, timeoutMs);
}

void COrvSharedQueue::ReturnFreeBuffer(COrvSharedQueueBuffer* buffer)
{
    if (!buffer)
        return;
    COrvThreadMutexLock lock(mMutex);
    // Goes to the back, so the buffer that has been free longest is reused first.
    mFree.push_back(buffer);
    WakeFree();
}

COrvSharedQueueBuffer* COrvSharedQueue::GetReadyBuffer(int64_t& timeoutMs)
{
    return TakeOldest(mReady, mReadyCondition, timeoutMs);
}

void COrvSharedQueue::PutReadyBuffer(COrvSharedQueueBuffer* buffer)
{
    if (!buffer)
        return;
    COrvThreadMutexLock lock(mMutex);
    // Added at the back while TakeOldest takes from the front, so the consumer sees the buffers in
    // the order they were put.
    mReady.push_back(buffer);
    WakeReady();
}

int COrvSharedQueue::CountAll()
{
    COrvThreadMutexLock lock(mMutex);
    return static_cast<int>(mAll.size());
}

// Each count is a snapshot under its own lock; buffers may move between two calls.
int COrvSharedQueue::CountReady()
{
    COrvThreadMutexLock lock(mMutex);
    return static_cast<int>(mReady.size());
}

int COrvSharedQueue::CountFree()
{
    COrvThreadMutexLock lock(mMutex);
    return static_cast<int>(mFree.size());
}

void COrvSharedQueue::ForEachReady(OrvSharedQueueVisitor visitor, void* userData)
{
    if (!visitor)
        return;
    COrvThreadMutexLock lock(mMutex);
    // The visitor may call the queue (the lock is re-entrant): walk a copy.
    const std::vector<COrvSharedQueueBuffer*> ready(mReady.begin(), mReady.end());
    for (COrvSharedQueueBuffer* buffer : ready) {
        if (!visitor(userData, buffer))
            break;
    }
}

bool COrvSharedQueue::WaitReady(int64_t& timeoutMs)
{
    COrvThreadMutexLock lock(mMutex);
    // Waits for a wake, not for a buffer: one that is ready already does not end the wait, and
    // true does not promise that the list holds anything. GetReadyBuffer tests the list itself.
    return mReadyCondition.Wait(mMutex, timeoutMs);
}

void COrvSharedQueue::WakeReady()
{
    mReadyCondition.Wake();
}

bool COrvSharedQueue::WaitFree(int64_t& timeoutMs)
{
    COrvThreadMutexLock lock(mMutex);
    return mFreeCondition.Wait(mMutex, timeoutMs);
}

void COrvSharedQueue::WakeFree()
{
    mFreeCondition.Wake();
}

// ---------------------------------------------------------------------------
// Free functions

void OrvThread_LockBoth(COrvThreadMutexLock& first, COrvThreadMutexLock& second)
{
    // With one mutex behind both locks only first takes it; second is not locked as well.
    if (first.GetMutex() == second.GetMutex() || second.IsLocked()) {
        first.Lock();
        return;
    }
    if (first.IsLocked()) {
        second.Lock();
        return;
    }
    COrvThreadMutexLock* a = &first;
    COrvThreadMutexLock* b = &second;
    for (;;) {
        // Neither mutex is waited for while the other is held: if b is busy, a is released before
        // the pause, so a thread that holds b and wants a can go on. After the swap the next round
        // begins with the other lock.
        if (a->TryLock()) {
            if (b->TryLock())
                return;
            a->Unlock();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::swap(a, b);
    }
}

int32_t OrvThread_GetCurrentThreadId()
{
    return static_cast<int32_t>(gettid());
}

void OrvThread_SetName(const char* name)
{
    char text[128];
    // The prefix takes 4 of the 15 bytes, which leaves 11 for the name.
    std::snprintf(text, sizeof text, "ORV %s", name ? name : "");
    // Linux keeps 15 bytes; cut before a character that would not fit whole.
    size_t length = std::strlen(text);
    if (length > 15) {
        length = 15;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. With 10 ASCII letters and a
        // two-byte character after the prefix, byte 15 is such a byte, so the cut moves back to 14
        // and drops the character whole.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
        text[length] = '\0';
    }
    pthread_setname_np(pthread_self(), text);
}
