/*
 * Puts a buffer queue through its list order, counts, timeouts and hand-over between two threads.
 * A buffer is allocated onto the free list, taken from there, filled, put on the ready list, taken
 * by the reader and returned to the free list. While someone holds a buffer it is on neither list
 * but still belongs to the queue, so the tests compare the total, free and ready counts together.
 */
#include "foundation/orv/OrvThread.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

struct Counts
{
    int all;
    int free;
    int ready;
};

Counts CountsOf(COrvSharedQueue& queue)
{
    return {queue.CountAll(), queue.CountFree(), queue.CountReady()};
}

void ExpectCounts(COrvSharedQueue& queue, Counts expected)
{
    const Counts actual = CountsOf(queue);
    EXPECT_EQ(actual.all, expected.all);
    EXPECT_EQ(actual.free, expected.free);
    EXPECT_EQ(actual.ready, expected.ready);
}

} // namespace

TEST(OrvSharedQueue, EmptyListsTimeOut)
{
    COrvSharedQueue queue;
    for (bool ready : {false, true}) {
        SCOPED_TRACE(ready ? "ready" : "free");
        auto get = [&](int64_t timeout) {
            return ready ? queue.GetReadyBuffer(timeout) : queue.GetFreeBuffer(timeout);
        };
        auto started = Clock::now();
        EXPECT_EQ(get(0), nullptr);
        // A zero timeout must not wait; the one second allows for a busy machine. The check for 40
        // ms below has no such slack, as a wait may end late but not early.
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1000));

        started = Clock::now();
        EXPECT_EQ(get(40), nullptr);
        EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(40));
    }
}

TEST(OrvSharedQueue, BuffersMoveBetweenListsAndStayOwned)
{
    COrvSharedQueue queue;
    COrvSharedQueueBuffer* made[3];
    for (auto*& buffer : made) {
        buffer = queue.AllocateBuffer(16);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->GetCapacity(), 16u);
        EXPECT_EQ(buffer->GetLength(), 0u);
    }
    ExpectCounts(queue, {3, 3, 0});

    int64_t noWait = 0;
    COrvSharedQueueBuffer* first = queue.GetFreeBuffer(noWait);
    COrvSharedQueueBuffer* second = queue.GetFreeBuffer(noWait);
    EXPECT_EQ(first, made[0]);
    EXPECT_EQ(second, made[1]);
    // The two buffers taken out are missing from the free count, 3 - 2 = 1, but not from the
    // total.
    ExpectCounts(queue, {3, 1, 0});

    // Put in the reverse of their allocation order, so that getting second back first shows that
    // the ready list follows the order of the puts.
    queue.PutReadyBuffer(second);
    queue.PutReadyBuffer(first);
    ExpectCounts(queue, {3, 1, 2});
    EXPECT_EQ(queue.GetReadyBuffer(noWait), second);
    ExpectCounts(queue, {3, 1, 1});
    queue.ReturnFreeBuffer(second);
    ExpectCounts(queue, {3, 2, 1});

    // At this point second and made[2] are free and first is ready, so the zero counts cover
    // buffers from both lists.
    queue.FreeAll();
    ExpectCounts(queue, {0, 0, 0});
    EXPECT_EQ(queue.GetFreeBuffer(noWait), nullptr);
    EXPECT_EQ(queue.GetReadyBuffer(noWait), nullptr);
}

TEST(OrvSharedQueue, LengthNeverExceedsCapacity)
{
    COrvSharedQueueBuffer buffer(8);
    EXPECT_TRUE(buffer.SetLength(8));
    EXPECT_EQ(buffer.GetLength(), 8u);
    EXPECT_FALSE(buffer.SetLength(9));
    EXPECT_EQ(buffer.GetLength(), 8u);
}

TEST(OrvSharedQueue, ForEachReadyVisitsOldestFirstUntilTold)
{
    COrvSharedQueue queue;
    std::vector<COrvSharedQueueBuffer*> order;
    int64_t noWait = 0;
    for (int i = 0; i < 3; ++i) {
        // The new buffer is the sole free one, so the next line takes exactly it and order records
        // the sequence of the puts.
        queue.AllocateBuffer(4);
        order.push_back(queue.GetFreeBuffer(noWait));
        queue.PutReadyBuffer(order.back());
    }

    struct Visit
    {
        int stopAfter;
        std::vector<COrvSharedQueueBuffer*> seen;
    };
    auto visitor = [](void* user, COrvSharedQueueBuffer* buffer) {
        auto* visit = static_cast<Visit*>(user);
        visit->seen.push_back(buffer);
        // True asks for the next buffer. With stopAfter 0 the first visit gives 1 < 0, false, so
        // one buffer is seen; with 100 the walk ends after the third.
        return static_cast<int>(visit->seen.size()) < visit->stopAfter;
    };

    Visit once{0, {}};
    queue.ForEachReady(visitor, &once);
    EXPECT_EQ(once.seen, std::vector<COrvSharedQueueBuffer*>{order[0]});

    Visit all{100, {}};
    queue.ForEachReady(visitor, &all);
    EXPECT_EQ(all.seen, order);
    ExpectCounts(queue, {3, 0, 3});
}

TEST(OrvSharedQueue, ProducerAndConsumerExchangeBuffersAcrossThreads)
{
    COrvSharedQueue queue;
    const int items = 200;
    std::thread consumer([&] {
        // Started before any buffer exists: its first waits block.
        for (int i = 0; i < items; ++i) {
            // Declared inside the loop, so each wait starts from the full 10 s.
            int64_t timeout = 10000;
            COrvSharedQueueBuffer* buffer = queue.GetReadyBuffer(timeout);
            ASSERT_NE(buffer, nullptr);
            int value = -1;
            ASSERT_EQ(buffer->GetLength(), sizeof value);
            std::memcpy(&value, buffer->GetData(), sizeof value);
            EXPECT_EQ(value, i);
            queue.ReturnFreeBuffer(buffer);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    queue.AllocateBuffer(sizeof(int));
    queue.AllocateBuffer(sizeof(int));
    for (int i = 0; i < items; ++i) {
        int64_t timeout = 10000;
        COrvSharedQueueBuffer* buffer = queue.GetFreeBuffer(timeout);
        // Not an ASSERT: returning from the test with the consumer still joinable would end the
        // process in std::terminate.
        if (!buffer) {
            ADD_FAILURE() << "no free buffer for item " << i;
            break;
        }
        std::memcpy(buffer->GetData(), &i, sizeof i);
        buffer->SetLength(sizeof i);
        queue.PutReadyBuffer(buffer);
    }
    consumer.join();
    ExpectCounts(queue, {2, 2, 0});
}
