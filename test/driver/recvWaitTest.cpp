// How the receive thread takes its next receipt, on a scripted queue and
// clock: blocking for every receipt when coalescing is off, sleeping and
// draining when it is on and waits come back sooner than its time, and
// the high-water mark taken before every receipt either way.
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "t810RecvWait.h"

namespace {

/* Receipts arrive at given times (microseconds); the queue logs each
 * call: "P<n>" pending, "B" a blocking receive, "T" a receive without
 * waiting, "S<d>" a sleep. A blocking receive moves the clock on to the
 * next arrival. */
struct ScriptedQueue {
    using Time = long;
    long clock = 0;
    std::deque<long> arrivals;
    std::string log;

    int arrived() const
    {
        int n = 0;
        for (long at : arrivals) n += at <= clock;
        return n;
    }
    void note(const std::string &what) { log += (log.empty() ? "" : " ") + what; }
    int pending()
    {
        note("P" + std::to_string(arrived()));
        return arrived();
    }
    bool take(long &receipt)
    {
        receipt = arrivals.front();
        arrivals.pop_front();
        return true;
    }
    bool receive(long &receipt)
    {
        note("B");
        if (arrivals.empty()) return false;
        if (arrivals.front() > clock) clock = arrivals.front();
        return take(receipt);
    }
    bool tryReceive(long &receipt)
    {
        note("T");
        return arrived() > 0 && take(receipt);
    }
    void sleepMicros(epicsInt32 d)
    {
        note("S" + std::to_string(d));
        clock += d;
    }
    Time now() { return clock; }
    static long microsBetween(Time a, Time b) { return b - a; }
};

struct WaitCase {
    const char *name;
    epicsInt32 coalesceUs;
    std::vector<long> arrivals;         /* microseconds from the start */
    unsigned takes;
    const char *log;
    epicsInt32 maxQueued;
};

void PrintTo(const WaitCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReceiveWait : public testing::TestWithParam<WaitCase> {};

TEST_P(ReceiveWait, TakesEveryReceiptInOrderAsThePolicySays)
{
    const WaitCase &c = GetParam();
    ScriptedQueue queue;
    queue.arrivals.assign(c.arrivals.begin(), c.arrivals.end());
    t810::ReceiptTaker<ScriptedQueue> taker;
    epicsInt32 maxQueued = 0;
    std::vector<long> taken;
    for (unsigned i = 0; i < c.takes; ++i) {
        long receipt = -1;
        ASSERT_TRUE(taker.take(queue, receipt, c.coalesceUs, maxQueued)) << "take " << i;
        taken.push_back(receipt);
    }
    EXPECT_EQ(queue.log, c.log);
    EXPECT_EQ(taken, std::vector<long>(c.arrivals.begin(), c.arrivals.begin() + c.takes));
    EXPECT_EQ(maxQueued, c.maxQueued);
}

const WaitCase waitCases[] = {
    // off: ask, then block, for every receipt, however dense the traffic
    {"OffBlocksForEveryReceipt", 0, {10, 20, 30}, 3, "P0 B P0 B P0 B", 0},
    {"OffTakesWhatWaitsByBlockingToo", 0, {0, 0, 5}, 3, "P2 B P1 B P0 B", 2},
    {"BelowZeroIsOff", -50, {10, 20, 30}, 3, "P0 B P0 B P0 B", 0},
    // on, dense: the first wait is short, so the thread then sleeps and
    // drains what queued meanwhile, sleeping again when it runs dry
    {"OnDenseSleepsAndDrains", 50, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, 11,
     "P0 B P0 S50 P5 T P4 T P3 T P2 T P1 T P0 S50 P5 T P4 T P3 T P2 T P1 T", 5},
    // on, sparse: every wait is longer than d, so it never sleeps
    {"OnSparseNeverSleeps", 50, {100, 200, 300}, 3, "P0 B P0 B P0 B", 0},
    // on: a burst ends, the sleep finds nothing, the wait that follows is
    // long, and the next empty queue is waited on at once
    {"OnAfterTheBurstBlocksAgain", 50, {10, 20, 500, 1000}, 4, "P0 B P0 S50 P1 T P0 S50 P0 B P0 B", 1},
    // on: what waits is taken without sleeping first
    {"OnTakesWhatWaitsWithoutSleeping", 50, {0, 0, 0}, 3, "P3 T P2 T P1 T", 3},
};

INSTANTIATE_TEST_SUITE_P(Policy, ReceiveWait, testing::ValuesIn(waitCases),
                         [](const testing::TestParamInfo<WaitCase> &info) { return std::string(info.param.name); });

}  // namespace
