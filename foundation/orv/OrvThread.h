// Threads, mutexes and queues of the platform library: a recursive mutex
// with its scoped lock, a condition, a mutex-and-condition pair, a native
// thread with cooperative stopping, a buffer exchange queue between a
// producer and a consumer thread, a deadlock-free way to take two locks and
// thread naming.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

// A mutex that its owning thread may lock again (each Lock needs its Unlock).
class COrvThreadMutex
{
public:
    COrvThreadMutex();
    virtual ~COrvThreadMutex();
    COrvThreadMutex(const COrvThreadMutex&) = delete;
    COrvThreadMutex& operator=(const COrvThreadMutex&) = delete;

    virtual void Lock();
    virtual void Unlock();
    // True when the mutex was taken (also when the caller holds it already).
    virtual bool TryLock();

    pthread_mutex_t* NativeHandle() { return &mMutex; }

private:
    pthread_mutex_t mMutex;
};

// Scoped lock of a COrvThreadMutex. Constructed with lockNow false it starts
// unlocked (for OrvThread_LockBoth). A null mutex makes every operation a
// no-op that succeeds.
class COrvThreadMutexLock
{
public:
    explicit COrvThreadMutexLock(COrvThreadMutex* mutex, bool lockNow = true);
    explicit COrvThreadMutexLock(COrvThreadMutex& mutex, bool lockNow = true);
    virtual ~COrvThreadMutexLock();
    COrvThreadMutexLock(const COrvThreadMutexLock&) = delete;
    COrvThreadMutexLock& operator=(const COrvThreadMutexLock&) = delete;

    void Lock();
    bool TryLock();
    void Unlock();
    bool IsLocked() const { return mLocked; }
    COrvThreadMutex* GetMutex() const { return mMutex; }

private:
    COrvThreadMutex* mMutex;
    bool mLocked = false;
};

// A condition variable timed on the monotonic clock.
class COrvThreadCondition
{
public:
    COrvThreadCondition();
    virtual ~COrvThreadCondition();
    COrvThreadCondition(const COrvThreadCondition&) = delete;
    COrvThreadCondition& operator=(const COrvThreadCondition&) = delete;

    // Waits on the condition, releasing the mutex (held once by the caller)
    // while asleep. A negative time-out waits without limit. True when
    // woken, false on time-out. The time-out is not changed.
    bool Wait(COrvThreadMutex& mutex, const int64_t& timeoutMs);
    // Wakes one waiter.
    void Wake();

private:
    pthread_cond_t mCondition;
};

// A mutex with one condition.
class COrvThreadSafeObject
{
public:
    COrvThreadSafeObject() = default;
    virtual ~COrvThreadSafeObject() = default;

    virtual void Lock();
    virtual void Unlock();
    // The caller holds the lock. Negative time-out: no limit. True when woken,
    // false on time-out.
    virtual bool Wait(int64_t& timeoutMs);
    // Wakes one waiter.
    virtual void Signal();

private:
    COrvThreadMutex mMutex;
    COrvThreadCondition mCondition;
};

typedef uint32_t (*OrvThreadRoutine)(void* userData);

class IOrvThread
{
public:
    virtual ~IOrvThread() = default;
    virtual bool Start(OrvThreadRoutine routine, void* userData, const char* name) = 0;
    virtual void RequestStop() = 0;
    virtual bool StopThread(int64_t timeoutMs, bool reserved, bool forceKill) = 0;
    virtual bool IsRunning() const = 0;
    virtual bool IsStopRequested() const = 0;
};

struct OrvThreadControl;

// A native thread running a routine with cooperative stopping: the routine
// polls IsStopRequested and returns.
//
// Everything the started thread touches lives in a control block that the
// thread shares, so the object may be destroyed while a routine that ignores
// the stop request still runs (the thread is then left running, detached).
// A self-deleting object deletes itself on its thread when its routine
// returns and must not be used after that.
class COrvThread : public IOrvThread
{
public:
    explicit COrvThread(bool deleteSelf = false);
    // Stops a thread that is still held, waiting up to 10000 ms; a thread
    // that does not end is left running.
    ~COrvThread() override;
    COrvThread(const COrvThread&) = delete;
    COrvThread& operator=(const COrvThread&) = delete;

    // False for a null routine, while an earlier thread of this object still
    // runs, or when the thread cannot be created.
    bool Start(OrvThreadRoutine routine, void* userData, const char* name) override;
    void RequestStop() override;
    // Requests the stop and waits for the thread (negative time-out: no
    // limit). True when no thread of this object runs any more. The second
    // argument has no effect. Forced termination is not supported: with
    // forceKill the thread is still left running and the result is false.
    bool StopThread(int64_t timeoutMs, bool reserved, bool forceKill) override;
    bool IsRunning() const override;
    bool IsStopRequested() const override;

    // Runs the routine given to Start on the calling thread.
    uint32_t Run();
    // The running routine's thread id, -1 otherwise.
    int32_t GetThreadId() const;

private:
    std::shared_ptr<OrvThreadControl> mControl;
    std::thread mThread; // joinable while a started thread is not reaped
    bool mDeleteSelf;
    bool mStarted = false;
};

// A block of memory handed between the threads of a COrvSharedQueue.
class COrvSharedQueueBuffer
{
public:
    explicit COrvSharedQueueBuffer(uint32_t capacity);
    virtual ~COrvSharedQueueBuffer();
    COrvSharedQueueBuffer(const COrvSharedQueueBuffer&) = delete;
    COrvSharedQueueBuffer& operator=(const COrvSharedQueueBuffer&) = delete;

    // False (and the length unchanged) for a length above the capacity.
    virtual bool SetLength(uint32_t length);
    virtual void* GetData();
    virtual uint32_t GetCapacity() const;
    virtual uint32_t GetLength() const;

private:
    void* mData;
    uint32_t mCapacity;
    uint32_t mLength = 0;
};

// Visitor of COrvSharedQueue::ForEachReady: returns false to stop.
typedef bool (*OrvSharedQueueVisitor)(void* userData, COrvSharedQueueBuffer* buffer);

// Buffers passed between a producer and a consumer: the producer takes free
// buffers and puts them ready, the consumer takes ready buffers and returns
// them free. The queue owns every buffer added to it.
class COrvSharedQueue
{
public:
    COrvSharedQueue() = default;
    virtual ~COrvSharedQueue();
    COrvSharedQueue(const COrvSharedQueue&) = delete;
    COrvSharedQueue& operator=(const COrvSharedQueue&) = delete;

    virtual void AddBuffer(COrvSharedQueueBuffer* buffer);
    // The new buffer, null when the memory cannot be had.
    virtual COrvSharedQueueBuffer* AllocateBuffer(uint32_t size);
    // Deletes every buffer, also those taken out by a caller.
    virtual void FreeAll();
    // The oldest free buffer; waits up to the time-out when none is free
    // (0: no wait, negative: no limit); null when none became free.
    virtual COrvSharedQueueBuffer* GetFreeBuffer(int64_t& timeoutMs);
    virtual void ReturnFreeBuffer(COrvSharedQueueBuffer* buffer);
    // As GetFreeBuffer, for the ready buffers.
    virtual COrvSharedQueueBuffer* GetReadyBuffer(int64_t& timeoutMs);
    virtual void PutReadyBuffer(COrvSharedQueueBuffer* buffer);
    virtual int CountAll();
    virtual int CountReady();
    virtual int CountFree();
    // Calls the visitor with each ready buffer, oldest first, under the
    // queue's lock, until it returns false.
    virtual void ForEachReady(OrvSharedQueueVisitor visitor, void* userData);
    // Wait for one wake of the ready or free condition, taking the queue's
    // lock for the wait (negative time-out: no limit). True when woken,
    // false on time-out.
    virtual bool WaitReady(int64_t& timeoutMs);
    virtual void WakeReady();
    virtual bool WaitFree(int64_t& timeoutMs);
    virtual void WakeFree();

private:
    COrvSharedQueueBuffer* TakeOldest(std::list<COrvSharedQueueBuffer*>& list, COrvThreadCondition& condition,
                                      int64_t timeoutMs);

    std::list<COrvSharedQueueBuffer*> mAll;
    std::list<COrvSharedQueueBuffer*> mFree;
    std::list<COrvSharedQueueBuffer*> mReady;
    COrvThreadMutex mMutex;
    COrvThreadCondition mReadyCondition;
    COrvThreadCondition mFreeCondition;
};

// Takes both locks (each may already hold its mutex) without deadlocking
// against another thread that takes the same pair in the opposite order.
void OrvThread_LockBoth(COrvThreadMutexLock& first, COrvThreadMutexLock& second);

// The calling thread's system-wide id.
int32_t OrvThread_GetCurrentThreadId();

// Names the calling thread "ORV " + name, cut to the 15 bytes Linux keeps.
void OrvThread_SetName(const char* name);
