// Message queues: capacity, oversize, ordering, time-outs, interrupt-
// context sends and many producers and consumers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "epicsMessageQueue.h"
#include "hostHooks.h"
#include "support/patience.h"

namespace {

// Gives a test its own queue of five 24-byte slots, destroyed after the body, so threads that use
// it must be joined before the body ends. trySendValue puts an int at the front of a zeroed
// full-size message and receiveValue takes it out again, so plain numbers stand for messages and
// show both loss and order.
struct QueueTest : ::testing::Test {
    static constexpr unsigned int capacity = 5;  // not a power of two
    static constexpr unsigned int size = 24;
    epicsMessageQueueId q = epicsMessageQueueCreate(capacity, size);
    ~QueueTest() override { epicsMessageQueueDestroy(q); }

    int trySendValue(int value)
    {
        char msg[size] = {};
        // Copied bytewise, since a char array need not be aligned for an int.
        std::memcpy(msg, &value, sizeof value);
        return epicsMessageQueueTrySend(q, msg, size);
    }
    // Waits without limit for a message. The length is checked with EXPECT because a gtest ASSERT
    // returns without a value and cannot be used in a function returning int; after a failure the
    // result comes from whatever the zeroed buffer then holds.
    int receiveValue()
    {
        char msg[size] = {};
        EXPECT_EQ(epicsMessageQueueReceive(q, msg, size), static_cast<int>(size));
        int value;
        std::memcpy(&value, msg, sizeof value);
        return value;
    }
};

TEST_F(QueueTest, TrySendFillsToCapacityThenRefuses)
{
    ASSERT_NE(q, nullptr);
    // Several rounds, so that positions wrap around the ring.
    for (int round = 0; round < 3; round++) {
        // The round is part of the value, so a slot left over from an earlier round shows up:
        // round 2 sends 200 to 204 and must not read back 100 to 104.
        for (unsigned int i = 0; i < capacity; i++) {
            EXPECT_EQ(trySendValue(static_cast<int>(round * 100 + i)), 0);
            EXPECT_EQ(epicsMessageQueuePending(q), static_cast<int>(i + 1));
        }
        // The sixth send finds five messages waiting. Its value must not turn up in the reads
        // below, which proves that a refusal overwrites nothing.
        EXPECT_EQ(trySendValue(-1), -1);
        // The count runs on over the life of the queue: 1, 2, 3 after the three rounds.
        EXPECT_EQ(hostMessageQueueRefused(q), static_cast<unsigned long>(round + 1));
        EXPECT_EQ(epicsMessageQueuePending(q), static_cast<int>(capacity));
        for (unsigned int i = 0; i < capacity; i++)
            EXPECT_EQ(receiveValue(), static_cast<int>(round * 100 + i));
        EXPECT_EQ(epicsMessageQueuePending(q), 0);
    }
}

TEST_F(QueueTest, OversizeMessagesAreRefused)
{
    char big[size + 1] = {};
    EXPECT_EQ(epicsMessageQueueTrySend(q, big, size + 1), -1);
    // The queue is empty here, so the refusal is about length alone. The blocking send has to
    // return at once, as waiting for space could not help a 25-byte message.
    EXPECT_EQ(epicsMessageQueueSend(q, big, size + 1), -1);
    EXPECT_EQ(epicsMessageQueuePending(q), 0);
    EXPECT_EQ(hostMessageQueueRefused(q), 1u) << "try-sends only";
    // Shorter messages keep their length.
    EXPECT_EQ(epicsMessageQueueTrySend(q, big, 3), 0);
    // The result is the length sent, 3, and not the slot size of 24.
    EXPECT_EQ(epicsMessageQueueReceive(q, big, size), 3);
}

TEST_F(QueueTest, MessageLongerThanBufferIsDropped)
{
    char msg[size] = {1, 2, 3};
    ASSERT_EQ(epicsMessageQueueTrySend(q, msg, size), 0);
    ASSERT_EQ(trySendValue(42), 0);
    // One byte too short for the 24-byte message at the head of the queue.
    char small[size - 1];
    EXPECT_EQ(epicsMessageQueueReceive(q, small, sizeof small), -1);
    // The failed receive used up its message: two were queued and one is left, so a short buffer
    // cannot block the messages behind it.
    EXPECT_EQ(epicsMessageQueuePending(q), 1);
    EXPECT_EQ(receiveValue(), 42);
}

TEST_F(QueueTest, ReceiveWithTimeoutTimesOutWhenEmpty)
{
    char msg[size];
    EXPECT_EQ(epicsMessageQueueReceiveWithTimeout(q, msg, size, 0.02), -1);
    // A zero time-out is a plain poll and gives the same result as a wait that ran out.
    EXPECT_EQ(epicsMessageQueueReceiveWithTimeout(q, msg, size, 0.0), -1);
}

TEST_F(QueueTest, ReceiveBlocksUntilAMessageArrives)
{
    std::atomic<int> got{0};
    // Either thread may get to the queue first. The result must be the same whether the receiver
    // is already waiting or finds the message there.
    std::thread receiver([&] { got = receiveValue(); });
    EXPECT_EQ(trySendValue(7), 0);
    receiver.join();
    EXPECT_EQ(got.load(), 7);
}

TEST_F(QueueTest, BlockingSendWaitsForSpace)
{
    for (unsigned int i = 0; i < capacity; i++)
        ASSERT_EQ(trySendValue(static_cast<int>(i)), 0);
    std::atomic<int> sent{0};
    // With five messages queued, this send can finish only once the main thread has taken one. Its
    // outcome goes back through the flag, which is read after the join.
    std::thread sender([&] {
        char msg[size] = {};
        int value = 99;
        std::memcpy(msg, &value, sizeof value);
        if (epicsMessageQueueSend(q, msg, size) == 0)
            sent = 1;
    });
    // Takes the oldest message, 0, and so frees the one slot the sender needs.
    EXPECT_EQ(receiveValue(), 0);
    sender.join();
    EXPECT_EQ(sent.load(), 1);
    // The late message has to queue behind 1 to 4, although it goes into the slot that 0 left.
    for (unsigned int i = 1; i < capacity; i++)
        EXPECT_EQ(receiveValue(), static_cast<int>(i));
    EXPECT_EQ(receiveValue(), 99);
}

TEST_F(QueueTest, TrySendFromInterruptContextWhileReceiverWaits)
{
    std::atomic<int> got{0};
    // Takes exactly as many messages as the interrupt thread sends, so both loops end without a
    // stop signal.
    std::thread receiver([&] {
        int sum = 0;
        for (unsigned int i = 0; i < capacity; i++)
            sum += receiveValue();
        got = sum;
    });
    std::thread isr([&] {
        // The sends up to hostInterruptExit are made as an interrupt routine would make them,
        // which is why only the try-send is used.
        hostInterruptEnter();
        int sent = 0;
        // The value moves on only after an accepted send, so 1 to 5 go in once each and the
        // receiver's sum is 15.
        for (int v = 1; sent < static_cast<int>(capacity);) {
            // Never blocks: a full queue just refuses, and the routine
            // tries again on its next "interrupt".
            if (trySendValue(v) == 0) {
                sent++;
                v++;
            } else {
                std::this_thread::yield();
            }
        }
        hostInterruptExit();
    });
    isr.join();
    receiver.join();
    EXPECT_EQ(got.load(), 1 + 2 + 3 + 4 + 5);
}

// A queue whose storage would not fit the address space is refused
// rather than sized by a wrapped product.
TEST(QueueCreate, StorageBeyondTheAddressSpaceIsRefused)
{
    if (sizeof(std::size_t) > 4)
        GTEST_SKIP() << "only a 32-bit address space wraps at these sizes";
    // 65536 times 65536 is 2^32, which a 32-bit product wraps to 0.
    EXPECT_EQ(epicsMessageQueueCreate(1u << 16, 1u << 16), nullptr);
    // 3 times 2^30 is 3221225472, which still fits in 32 bits, so looking for a wrapped product of
    // these two numbers alone would not refuse it.
    EXPECT_EQ(epicsMessageQueueCreate(3, 1u << 30), nullptr);
}

// Producers try-send numbered messages; consumers receive. Every message
// arrives exactly once and each producer's messages stay in order.
TEST(QueueStress, ManyProducersAndConsumersLoseNothing)
{
    constexpr int producers = 3;
    constexpr int consumers = 3;
    constexpr int perProducer = 3000;
    // Seven slots for 9000 messages keep the ring wrapping and let it run both full and empty.
    // Eight bytes hold the two ints of a message.
    epicsMessageQueueId q = epicsMessageQueueCreate(7, 8);
    ASSERT_NE(q, nullptr);
    // One counter per message, at producer * 3000 + number: message 5 of producer 2 is counted at
    // 6005.
    std::vector<std::atomic<int>> seen(producers * perProducer);
    std::atomic<int> outOfOrder{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++) {
        // The producer number is captured by value, because the loop variable changes while the
        // threads run.
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer;) {
                int msg[2] = {p, i};
                if (epicsMessageQueueTrySend(q, msg, sizeof msg) == 0)
                    i++;
                else
                    std::this_thread::yield();
            }
        });
    }
    std::atomic<int> received{0};
    for (int c = 0; c < consumers; c++) {
        threads.emplace_back([&] {
            // Kept per consumer. One consumer sees a producer's numbers rising, with gaps where
            // others took messages; between consumers the order of noting them says nothing.
            std::vector<int> last(producers, -1);
            for (;;) {
                int msg[2];
                // The time-out lets a consumer look at the total when the queue is empty; with a
                // plain receive it would hang after the last message. The -1 of a time-out becomes
                // a huge unsigned value in this comparison and so differs from the size too.
                if (epicsMessageQueueReceiveWithTimeout(q, msg, sizeof msg, 0.01) != sizeof msg) {
                    if (received.load() >= producers * perProducer)
                        return;
                    continue;
                }
                if (msg[1] <= last[msg[0]])
                    outOfOrder++;
                last[msg[0]] = msg[1];
                seen[msg[0] * perProducer + msg[1]]++;
                received++;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    int missing = 0;
    int duplicated = 0;
    for (auto &s : seen) {
        missing += s.load() == 0;
        duplicated += s.load() > 1;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(outOfOrder.load(), 0);
    EXPECT_EQ(epicsMessageQueuePending(q), 0);
    // No fixture owns this queue. It may go only now, after the joins, when no thread can still be
    // using it.
    epicsMessageQueueDestroy(q);
}

}  // namespace
