/* No heap allocation per received frame, on any thread of the path: not
 * in the interrupt routine, not on the receive thread, not on the thread
 * that feeds the frames in, not in the simulation that stands in for the
 * bus. Frames go from simulated nodes through the controller model, the
 * interrupt routine and the receive queue to a handler, in fast mode;
 * after a warm-up (queues and buffers at their working size) a second
 * batch is counted. The same path with an allocation planted on the
 * receive thread or on the feeding one shows that the count sees it. */
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocationCounter.h"
#include "canBus.h"
#include "simFixture.h"
#include "simulation.h"
#include "support/counter.h"
#include "support/patience.h"

namespace {

/* frames per bus and round: all buses' rounds together stay below the
 * driver's receive queue, which fast mode would otherwise outrun */
constexpr unsigned perRound = 200;
constexpr unsigned rounds = 8;

/* An allocation the compiler may not drop: the pointer goes through a
 * volatile. */
void plantAllocation()
{
    void *volatile planted = std::malloc(16);
    std::free(planted);
}

cantest::Counter handled;
bool handlerAllocates = false;
std::atomic<long> receiveTid{0};

/* The receive thread waits in the kernel on a futex: with nothing queued,
 * blocked in the framework's queue receive, whose first blocking wait
 * makes the queue's wait node once (a lazy allocation of the framework's,
 * not one per frame). With receive coalescing a busy warm-up may never
 * block, so the counted batch would meet that first wait. */
std::string receiveWait()
{
    const long tid = receiveTid.load();
    if (tid == 0) return "no frame handled";
    std::ifstream wchan("/proc/self/task/" + std::to_string(tid) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return where;
}

bool receiveThreadBlocked()
{
    return receiveWait().find("futex") != std::string::npos;
}

void countFrame(void *, const canFrame *)
{
    static bool chosen = false;          /* only the receive thread runs handlers */
    if (!chosen) {
        alloctest::chooseThread(pthread_self());
        receiveTid = static_cast<long>(syscall(SYS_gettid));
        chosen = true;
    }
    if (handlerAllocates) plantAllocation();
    handled.add();
}

bool arrived(unsigned count)
{
    return handled.waitFor(static_cast<int>(count));
}

struct Plant {
    bool inHandler = false;   /* one allocation per frame on the receive thread */
    bool inFeeder = false;    /* one per round on the feeding thread */
};

struct Batch {
    alloctest::Counts counts{};
    unsigned frames = 0;
};

/* `wires` separate buses with one TIP810 each, a sending node on each;
 * both batches go to every bus at once, fed from this thread. The counts
 * of the second batch. */
void countSecondBatch(int wires, const Plant &plant, Batch &batch)
{
    sim::SimReset reset;
    sim::Simulation &s = sim::simulation();
    s.setTimeMode(sim::TimeMode::fast);
    int carrier = s.createCarrier(wires);
    static std::deque<std::string> names;    /* t810Create keeps the pointer */
    std::vector<sim::Node *> senders;
    for (int i = 0; i < wires; ++i) {
        std::string wire = "w" + std::to_string(i);
        s.seatTip810(carrier, i, wire, 1000);
        senders.push_back(&s.bus(wire, 1000).addNode("sender"));
        names.push_back("bus" + std::to_string(i));
    }
    for (int i = 0; i < wires; ++i) {
        t810Device *bus = nullptr;
        ASSERT_EQ(t810Create(names[static_cast<size_t>(i)].c_str(), carrier, i, 0x60 + i, 1000), 0);
        ASSERT_EQ(canOpen(names[static_cast<size_t>(i)].c_str(), &bus), 0);
        ASSERT_EQ(canMessage(bus, 0x123, countFrame, nullptr), 0);
    }
    handlerAllocates = plant.inHandler;
    /* the second run, with receive coalescing on, sets it through ctest */
    if (const char *us = std::getenv("CAN_TEST_COALESCE_US")) t810recvCoalesceUs = std::atoi(us);
    ASSERT_EQ(t810Initialise(), 0);

    const sim::Frame frame = sim::dataFrame(0x123, {1, 2, 3, 4, 5, 6, 7, 8});
    const unsigned round = perRound * static_cast<unsigned>(wires);
    unsigned expected = 0;
    auto runRounds = [&] {
        for (unsigned r = 0; r < rounds; ++r) {
            for (sim::Node *n : senders) n->send(frame, perRound);
            if (plant.inFeeder) plantAllocation();
            expected += round;
            if (!arrived(expected)) return false;
        }
        return true;
    };
    ASSERT_TRUE(runRounds()) << "warm-up: " << handled.value() << " of " << expected;
    ASSERT_TRUE(cantest::eventually(receiveThreadBlocked))
        << "the receive thread never waited on its queue (" << receiveWait() << ")";

    alloctest::startCounting();
    const bool all = runRounds();
    batch.counts = alloctest::stopCounting();
    ASSERT_TRUE(all) << handled.value() << " of " << expected;
    batch.frames = rounds * round;
    if (!alloctest::countsMalloc())
        std::printf("note: only operator new is counted in this build\n");
}

void expectNoAllocationPerFrame(int wires)
{
    Batch batch;
    ASSERT_NO_FATAL_FAILURE(countSecondBatch(wires, Plant(), batch));
    EXPECT_EQ(batch.counts.interrupt, 0u) << "in the interrupt routine";
    EXPECT_EQ(batch.counts.chosen, 0u) << "on the receive thread";
    EXPECT_EQ(batch.counts.counting, 0u) << "on the thread that feeds the frames";
    EXPECT_EQ(batch.counts.others, 0u) << "in the simulation's threads";
}

TEST(ReceivePathAllocations, NoneOnOneBus) { expectNoAllocationPerFrame(1); }

TEST(ReceivePathAllocations, NoneOnFourBusesAtOnce) { expectNoAllocationPerFrame(4); }

/* The planted allocations, and only they, are counted, each on its thread. */
TEST(ReceivePathAllocations, CountSeesAnAllocationOnEitherThread)
{
    Plant plant;
    plant.inHandler = true;
    plant.inFeeder = true;
    Batch batch;
    ASSERT_NO_FATAL_FAILURE(countSecondBatch(2, plant, batch));
    if (!alloctest::countsMalloc()) GTEST_SKIP() << "malloc is not counted in this build";
    EXPECT_EQ(batch.counts.chosen, batch.frames) << "one per frame on the receive thread";
    EXPECT_EQ(batch.counts.counting, rounds) << "one per round on the feeding thread";
    EXPECT_EQ(batch.counts.interrupt, 0u);
    EXPECT_EQ(batch.counts.others, 0u);
}

} // namespace
