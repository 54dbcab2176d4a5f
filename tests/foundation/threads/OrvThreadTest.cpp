/*
 * Runs real threads against the thread wrapper, its mutex and lock guards, the waitable object and
 * the thread naming. Most thread tests start one of two routines on a shared state: one leaves its
 * loop on a stop request, the other when the test releases it. The tests follow the routine
 * through atomic counters in that state and wait for them before they stop, restart or delete the
 * thread object. The state's thread pointer has to be set before a polling routine starts.
 */
#include "foundation/orv/OrvThread.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdio>
#include <memory>

namespace {

const char* const kStopFunction = "COrvThread::StopThread";

// What a test routine shares with its test; kept alive by shared_ptr so
// that a routine outliving its thread object never touches freed memory.
struct RoutineState
{
    // A plain pointer, so it is written before Start. PollingRoutine uses it without a null check;
    // IgnoringRoutine does not read it.
    COrvThread* thread = nullptr; // polled for the stop request when set
    std::atomic<bool> release{false};
    std::atomic<int> entered{0};
    std::atomic<int> left{0};
    // Rises once per loop pass; a test that sees it grow knows that the routine is still running,
    // whatever the thread object reports.
    std::atomic<long> beats{0};
    std::atomic<int32_t> seenThreadId{0};
    std::atomic<bool> seenRunning{false};
};

// Returns when its thread object asks it to stop.
uint32_t PollingRoutine(void* user)
{
    auto* state = static_cast<RoutineState*>(user);
    ++state->entered;
    state->seenThreadId = state->thread->GetThreadId();
    state->seenRunning = state->thread->IsRunning();
    while (!state->thread->IsStopRequested()) {
        ++state->beats;
        std::this_thread::yield();
    }
    ++state->left;
    // A value other than 0, so that the test calling Run can tell that the routine's own result
    // came back.
    return 7;
}

// Ignores the stop request; returns once the test releases it.
uint32_t IgnoringRoutine(void* user)
{
    auto* state = static_cast<RoutineState*>(user);
    ++state->entered;
    while (!state->release) {
        ++state->beats;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ++state->left;
    return 0;
}

} // namespace

TEST(OrvThread, NullRoutineIsRefusedAndStoppingAnIdleObjectSucceeds)
{
    LogCapture log;
    COrvThread thread;
    EXPECT_FALSE(thread.Start(nullptr, nullptr, "none"));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetThreadId(), -1);
    EXPECT_TRUE(thread.StopThread(0, false, false));
    EXPECT_TRUE(thread.StopThread(-1, false, true));
    // The request is recorded even though there was no thread to stop.
    EXPECT_TRUE(thread.IsStopRequested());
    EXPECT_TRUE(log.LinesOf(kStopFunction).empty());
    EXPECT_GE(dbgfindmodule("COrvThread"), 0);
}

TEST(OrvThread, RoutineSeesRunningFlagAndItsOwnThreadId)
{
    auto state = std::make_shared<RoutineState>();
    COrvThread thread;
    state->thread = &thread;
    ASSERT_TRUE(thread.Start(PollingRoutine, state.get(), "Poller"));
    EXPECT_FALSE(thread.IsStopRequested());
    ASSERT_TRUE(waitUntil([&] { return state->entered == 1; }));
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_TRUE(state->seenRunning);
    EXPECT_NE(state->seenThreadId, OrvThread_GetCurrentThreadId());
    EXPECT_GT(state->seenThreadId, 0);
    EXPECT_EQ(thread.GetThreadId(), state->seenThreadId);

    EXPECT_TRUE(thread.StopThread(5000, false, false));
    EXPECT_EQ(state->left, 1);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetThreadId(), -1);

    // Run executes the routine on the calling thread; with the stop still
    // requested it returns at once.
    EXPECT_EQ(thread.Run(), 7u);
    // The state now holds what the second pass stored: the id is the caller's, and the running
    // flag was up during Run although no new thread was started.
    EXPECT_EQ(state->seenThreadId, OrvThread_GetCurrentThreadId());
    EXPECT_TRUE(state->seenRunning);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(OrvThread, StopRightAfterStartWaitsForTheRoutine)
{
    // The new thread may not have entered its routine yet when the stop
    // comes: the stop must still wait for it. On one processor the new
    // thread mostly gets to run only once the starting thread waits.
    struct OneProcessor
    {
        cpu_set_t saved;
        OneProcessor()
        {
            pthread_getaffinity_np(pthread_self(), sizeof saved, &saved);
            cpu_set_t one;
            CPU_ZERO(&one);
            // Narrows the mask to the processor in use now. A new thread inherits its creator's
            // mask, so the threads started below share that one processor with the test.
            CPU_SET(sched_getcpu(), &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        }
        // A failed ASSERT returns from the middle of the test, so the old mask is put back here;
        // otherwise later tests on this thread would stay on one processor.
        ~OneProcessor() { pthread_setaffinity_np(pthread_self(), sizeof saved, &saved); }
    } oneProcessor;
    for (int round = 0; round < 50; ++round) {
        auto state = std::make_shared<RoutineState>();
        auto thread = std::make_unique<COrvThread>();
        state->thread = thread.get();
        ASSERT_TRUE(thread->Start(PollingRoutine, state.get(), "Quick"));
        ASSERT_TRUE(thread->StopThread(10000, false, false)) << "round " << round;
        // Checked without waiting: when StopThread returns true, the routine must already have
        // been entered and left. A stop that skipped a thread not yet in its routine would show 0
        // here.
        ASSERT_EQ(state->entered, 1) << "round " << round;
        ASSERT_EQ(state->left, 1) << "round " << round;
        EXPECT_FALSE(thread->IsRunning());
    }
}

TEST(OrvThread, FailedStopLogsAndLeavesTheThreadRunning)
{
    struct Case
    {
        bool forceKill;
        // Warnings expected from one failed stop: the plain one, and with force kill also the same
        // text ending in " Force kill it" and a "not supported" line.
        size_t lines;
    };
    for (const Case& test : {Case{false, 1}, Case{true, 3}}) {
        SCOPED_TRACE(test.forceKill ? "force kill" : "plain");
        auto state = std::make_shared<RoutineState>();
        COrvThread thread;
        ASSERT_TRUE(thread.Start(IgnoringRoutine, state.get(), "Stubborn"));
        // An object without a thread answers -1 for its id, so the id is read once the thread
        // reports that it is running.
        ASSERT_TRUE(waitUntil([&] { return thread.IsRunning(); }));
        const int32_t id = thread.GetThreadId();

        std::vector<LogCapture::Line> lines;
        {
            // The capture lives just for this one stop, and the lines are copied out before it
            // ends, so later stops do not add to the count.
            LogCapture log;
            EXPECT_FALSE(thread.StopThread(0, false, test.forceKill));
            lines = log.LinesOf(kStopFunction);
        }
        char expected[160];
        // The id appears in decimal and in hex with at least four digits: 4660 gives "4660
        // (0x1234)", and larger ids simply take more digits.
        std::snprintf(expected, sizeof expected, "ORV thread %d (0x%04X) (Stubborn) could not be stopped.", id,
                      static_cast<unsigned>(id));
        ASSERT_EQ(lines.size(), test.lines);
        EXPECT_EQ(lines[0].message, expected);
        for (const LogCapture::Line& line : lines) {
            EXPECT_EQ(line.level, kDbgLevelWarning);
            EXPECT_NE(line.text.find("TessalyPad"), std::string::npos);
        }
        if (test.forceKill) {
            EXPECT_EQ(lines[1].message, std::string(expected) + " Force kill it");
            EXPECT_NE(lines[2].message.find("not supported"), std::string::npos);
        }

        // Nothing ended the thread: it still runs and can be stopped later.
        EXPECT_TRUE(thread.IsRunning());
        // IsRunning could be a stale flag; a count that goes on rising proves that the loop is
        // still turning after the failed stop.
        const long beats = state->beats;
        EXPECT_TRUE(waitUntil([&] { return state->beats > beats; }));
        EXPECT_FALSE(thread.Start(IgnoringRoutine, state.get(), "Second"));
        // Has to come before the stop: this routine does not look at the stop request and would
        // stay in its loop.
        state->release = true;
        EXPECT_TRUE(thread.StopThread(-1, false, false));
        EXPECT_EQ(state->left, 1);
        EXPECT_FALSE(thread.IsRunning());
    }
}

TEST(OrvThread, ObjectCanStartAgainAfterItsRoutineEnded)
{
    auto state = std::make_shared<RoutineState>();
    // Released in advance, so both runs skip the loop and return at once.
    state->release = true;
    COrvThread thread;
    ASSERT_TRUE(thread.Start(IgnoringRoutine, state.get(), "First"));
    ASSERT_TRUE(waitUntil([&] { return state->left == 1; }));
    // Not stopped in between: the ended thread is reaped by the next start.
    ASSERT_TRUE(thread.Start(IgnoringRoutine, state.get(), "Second"));
    EXPECT_TRUE(thread.StopThread(5000, false, false));
    // Both runs count into the same state, hence 2.
    EXPECT_EQ(state->entered, 2);
    EXPECT_EQ(state->left, 2);
}

TEST(OrvThread, DestructorStopsAPollingRoutine)
{
    auto state = std::make_shared<RoutineState>();
    auto* thread = new COrvThread;
    state->thread = thread;
    ASSERT_TRUE(thread->Start(PollingRoutine, state.get(), "Poller"));
    // Waits until the loop has turned at least once, so the delete meets a routine that is already
    // polling.
    ASSERT_TRUE(waitUntil([&] { return state->beats > 0; }));
    const auto started = std::chrono::steady_clock::now();
    delete thread;
    // The destructor gives up after 10 s, so a shorter time means that the routine followed the
    // request and was not merely abandoned.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(10000));
    EXPECT_EQ(state->left, 1);
}

TEST(OrvThread, DestroyingWhileTheRoutineIgnoresTheStopLeavesItRunning)
{
    // The destructor waits its 10 s and then leaves the thread running on
    // its own; the thread must not touch the freed object afterwards.
    auto state = std::make_shared<RoutineState>();
    {
        LogCapture log;
        auto* thread = new COrvThread;
        ASSERT_TRUE(thread->Start(IgnoringRoutine, state.get(), "Stubborn"));
        ASSERT_TRUE(waitUntil([&] { return state->entered == 1; }));
        delete thread;
        // One line is the plain failure; a force kill would have logged three.
        EXPECT_EQ(log.LinesOf(kStopFunction).size(), 1u);
    }
    const long beats = state->beats;
    EXPECT_TRUE(waitUntil([&] { return state->beats > beats; }));
    EXPECT_EQ(state->left, 0);
    state->release = true;
    // The routine holds a raw pointer to the state, and raising left is its last use of it.
    // Leaving the test earlier could free the state under the running thread.
    EXPECT_TRUE(waitUntil([&] { return state->left == 1; }));
}

namespace {

// Counts its own destruction. The flag passed to the base class makes the object delete itself
// when its thread ends, and the counter is shared because the test reads it after the object is
// gone.
class SelfDeletingThread : public COrvThread
{
public:
    explicit SelfDeletingThread(std::shared_ptr<std::atomic<int>> deletions)
        : COrvThread(true), mDeletions(std::move(deletions))
    {
    }
    ~SelfDeletingThread() override { ++*mDeletions; }

private:
    std::shared_ptr<std::atomic<int>> mDeletions;
};

uint32_t ReturningRoutine(void*)
{
    return 0;
}

} // namespace

TEST(OrvThread, SelfDeletingObjectIsDeletedExactlyOnce)
{
    {
        SCOPED_TRACE("routine returns by itself");
        auto deletions = std::make_shared<std::atomic<int>>(0);
        auto* thread = new SelfDeletingThread(deletions);
        // From here on the thread may delete the object at any moment, so the pointer is not used
        // again.
        ASSERT_TRUE(thread->Start(ReturningRoutine, nullptr, "Once"));
        EXPECT_TRUE(waitUntil([&] { return *deletions == 1; }));
    }
    {
        SCOPED_TRACE("owner stops it; the thread deletes it");
        auto deletions = std::make_shared<std::atomic<int>>(0);
        auto state = std::make_shared<RoutineState>();
        auto* thread = new SelfDeletingThread(deletions);
        state->thread = thread;
        ASSERT_TRUE(thread->Start(PollingRoutine, state.get(), "Stopped"));
        ASSERT_TRUE(waitUntil([&] { return state->beats > 0; }));
        EXPECT_TRUE(thread->StopThread(10000, false, false));
        // The stop may return before the thread has deleted the object, so the count is waited for
        // rather than read at once.
        EXPECT_TRUE(waitUntil([&] { return *deletions == 1; }));
        EXPECT_EQ(state->left, 1);
    }
    {
        SCOPED_TRACE("owner deletes it while it runs");
        auto state = std::make_shared<RoutineState>();
        auto* thread = new COrvThread(true);
        state->thread = thread;
        ASSERT_TRUE(thread->Start(PollingRoutine, state.get(), "Deleted"));
        ASSERT_TRUE(waitUntil([&] { return state->beats > 0; }));
        delete thread;
        EXPECT_EQ(state->left, 1);
    }
    {
        SCOPED_TRACE("never started");
        auto deletions = std::make_shared<std::atomic<int>>(0);
        // Without a start there is no thread to delete the object, so its owner does it.
        delete new SelfDeletingThread(deletions);
        EXPECT_EQ(*deletions, 1);
    }
}

TEST(OrvThreadMutex, IsRecursiveForItsOwner)
{
    COrvThreadMutex mutex;
    auto tryFromOtherThread = [&mutex] {
        bool taken = false;
        // A recursive mutex lets its owner in again, so whether it is free can be told only from
        // another thread. The join makes the result ready to read.
        std::thread([&] {
            taken = mutex.TryLock();
            if (taken)
                mutex.Unlock();
        }).join();
        return taken;
    };
    {
        COrvThreadMutexLock outer(mutex);
        COrvThreadMutexLock inner(mutex);
        // A third level on top of the two guards. The Unlock below gives back that level alone, so
        // the other thread must still be refused.
        EXPECT_TRUE(mutex.TryLock());
        mutex.Unlock();
        EXPECT_FALSE(tryFromOtherThread());
    }
    // Both guards have left their block and each gave back its own level.
    EXPECT_TRUE(tryFromOtherThread());

    // With false the guard does not lock when it is built; it waits for Lock.
    COrvThreadMutexLock deferred(mutex, false);
    EXPECT_FALSE(deferred.IsLocked());
    EXPECT_TRUE(tryFromOtherThread());
    deferred.Lock();
    EXPECT_FALSE(tryFromOtherThread());
    deferred.Unlock();
    EXPECT_TRUE(tryFromOtherThread());
}

TEST(OrvThreadSafeObject, WaitTimesOutOrIsWoken)
{
    COrvThreadSafeObject object;
    object.Lock();
    int64_t timeout = 30;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(object.Wait(timeout));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
    // The caller's variable keeps its value after a wait that timed out.
    EXPECT_EQ(timeout, 30);

    // A plain bool, guarded by the object's lock. This thread has held the lock since before the
    // first wait, so the waker can set the flag only while Wait has let go of it.
    bool ready = false;
    std::thread waker([&] {
        object.Lock();
        ready = true;
        object.Signal();
        object.Unlock();
    });
    bool woken = true;
    int64_t noLimit = -1;
    // Tests the flag again after each return, so a wake-up without a signal leads to another wait.
    // Wait stands before && because the other order would skip it once woken is false.
    while (!ready)
        woken = object.Wait(noLimit) && woken;
    object.Unlock();
    waker.join();
    EXPECT_TRUE(woken);
}

TEST(OrvThreadLockBoth, TakesWhatIsNotHeldYet)
{
    struct Case
    {
        const char* name;
        bool sameMutex;
        bool firstLocked;
        bool secondLocked;
        bool expectFirst;
        bool expectSecond;
    };
    const Case cases[] = {
        {"neither held", false, false, false, true, true},
        {"first held", false, true, false, true, true},
        {"second held", false, false, true, true, true},
        {"same mutex", true, false, false, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        COrvThreadMutex a;
        COrvThreadMutex b;
        COrvThreadMutexLock first(a, test.firstLocked);
        // In the "same mutex" case both guards refer to a; LockBoth then locks the first and
        // leaves the second unlocked, so the mutex is taken once.
        COrvThreadMutexLock second(test.sameMutex ? a : b, test.secondLocked);
        OrvThread_LockBoth(first, second);
        EXPECT_EQ(first.IsLocked(), test.expectFirst);
        EXPECT_EQ(second.IsLocked(), test.expectSecond);
    }
}

TEST(OrvThreadLockBoth, OppositeOrderFromTwoThreadsDoesNotDeadlock)
{
    // Shared with the workers, which are left behind should they deadlock.
    struct Shared
    {
        COrvThreadMutex a;
        COrvThreadMutex b;
        // Not atomic: holding both mutexes is what protects it, so a lost increment would show in
        // the final sum.
        long counter = 0;
        std::atomic<int> done{0};
    };
    auto shared = std::make_shared<Shared>();
    const int rounds = 40;
    auto worker = [shared, rounds](bool reversed) {
        for (int i = 0; i < rounds; ++i) {
            // Both guards start unlocked, which leaves the order of locking to LockBoth. Locking
            // them simply in turn could give one worker a and the other b, each then waiting for
            // the other.
            COrvThreadMutexLock first(reversed ? shared->b : shared->a, false);
            COrvThreadMutexLock second(reversed ? shared->a : shared->b, false);
            OrvThread_LockBoth(first, second);
            ++shared->counter;
            // Sleeps while holding both mutexes, so that the two workers really contend for them.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++shared->done;
    };
    std::thread(worker, false).detach();
    std::thread(worker, true).detach();
    // The deadline turns a deadlock into a failed test; joining the workers would hang instead.
    ASSERT_TRUE(waitUntil([&] { return shared->done == 2; }, 30000));
    COrvThreadMutexLock lockA(shared->a);
    // Two workers with 40 rounds each make 80.
    EXPECT_EQ(shared->counter, 2 * rounds);
}

TEST(OrvThread, SetNameKeepsWhatLinuxAllows)
{
    struct Case
    {
        const char* name;
        const char* expected;
    };
    // Linux allows 15 bytes and a terminator. "ORV " takes 4 and leaves 11, so "XSplitPipeReader"
    // is cut to "XSplitPipeR". Five two-byte letters make 4 + 10 = 14 bytes; a sixth would need 16
    // and is dropped whole, not split.
    const Case cases[] = {
        {"Poller", "ORV Poller"},
        {nullptr, "ORV "},
        {"XSplitPipeReader", "ORV XSplitPipeR"},
        // "é" is two bytes: the sixth would straddle the limit.
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "ORV \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.expected);
        char name[64] = {};
        // Names a thread of its own, so the thread running the tests keeps its name.
        std::thread([&] {
            OrvThread_SetName(test.name);
            pthread_getname_np(pthread_self(), name, sizeof name);
        }).join();
        EXPECT_STREQ(name, test.expected);
    }
}
