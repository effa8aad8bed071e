// Callbacks: one thread per priority, order within a priority, refusal
// when a queue is full, requests from interrupt context, delayed and
// record-processing requests.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "callback.h"
#include "dbCommon.h"
#include "dbLock.h"
#include "epicsEvent.h"
#include "hostHooks.h"
#include "recSup.h"
#include "support/counter.h"

namespace {

// A callback that holds its priority's thread until released.
struct Blocker {
    CALLBACK cb{};
    epicsEventId started = epicsEventMustCreate(epicsEventEmpty);
    epicsEventId release = epicsEventMustCreate(epicsEventEmpty);

    explicit Blocker(int priority)
    {
        callbackSetCallback(run, &cb);
        callbackSetPriority(priority, &cb);
        callbackSetUser(this, &cb);
    }
    // Lets the callback go and waits until it no longer uses the events.
    ~Blocker()
    {
        epicsEventSignal(release);
        finished.waitFor(1);
        epicsEventDestroy(started);
        epicsEventDestroy(release);
    }
    static void run(CALLBACK *pcb)
    {
        void *user;
        callbackGetUser(user, pcb);
        auto *self = static_cast<Blocker *>(user);
        epicsEventSignal(self->started);
        epicsEventWaitWithTimeout(self->release, cantest::patience);
        self->finished.add();
    }
    cantest::Counter finished;
    // Requests the blocker and waits until it occupies its thread, so the
    // queue behind it is empty.
    bool hold()
    {
        callbackRequest(&cb);
        return epicsEventWaitWithTimeout(started, cantest::patience) == epicsEventWaitOK;
    }
};

struct Log {
    std::mutex lock;
    std::vector<std::string> entries;
    cantest::Counter count;
    // The count goes up last: once a test sees it, the callback no longer
    // touches the log, which may then go out of scope.
    void add(const std::string &entry)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            entries.push_back(entry);
        }
        count.add();
    }
};

struct Tagged {
    CALLBACK cb{};
    Log *log = nullptr;
    std::string tag;
};

void logCall(CALLBACK *pcb)
{
    auto *t = reinterpret_cast<Tagged *>(pcb);  // cb is the first member
    const char *thread = hostThreadNameSelf();
    t->log->add(t->tag + "@" + (thread ? thread : "?"));
}

void prepare(Tagged &t, Log &log, int priority, const std::string &tag)
{
    t.log = &log;
    t.tag = tag;
    callbackSetCallback(logCall, &t.cb);
    callbackSetPriority(priority, &t.cb);
}

TEST(Callback, EachPriorityHasItsOwnThreadAndKeepsOrder)
{
    Log log;
    std::vector<Tagged> calls(9);
    const char *threads[] = {"cbLow", "cbMedium", "cbHigh"};
    for (int i = 0; i < 9; i++)
        prepare(calls[i], log, i % 3, std::to_string(i));
    for (auto &c : calls)
        callbackRequest(&c.cb);
    ASSERT_TRUE(log.count.waitFor(9));
    // Within each priority: request order, on that priority's thread.
    for (int p = 0; p < 3; p++) {
        std::vector<std::string> mine;
        for (const auto &e : log.entries) {
            if (e.find(threads[p]) != std::string::npos)
                mine.push_back(e);
        }
        ASSERT_EQ(mine.size(), 3u) << threads[p];
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(mine[k], std::to_string(p + 3 * k) + "@" + threads[p]);
    }
}

TEST(Callback, BlockedLowPriorityDoesNotHoldUpHigh)
{
    Blocker low(priorityLow);
    ASSERT_TRUE(low.hold());
    Log log;
    Tagged high;
    prepare(high, log, priorityHigh, "high");
    callbackRequest(&high.cb);
    EXPECT_TRUE(log.count.waitFor(1));
    epicsEventSignal(low.release);
}

// As the framework's: the first refusal is reported, further ones are
// silent until the queue's thread takes a request again.
TEST(Callback, FullQueueIsReportedOncePerOverflow)
{
    Log log;
    Tagged t;
    prepare(t, log, priorityMedium, "x");
    for (int round = 1; round <= 2; round++) {
        Blocker medium(priorityMedium);
        ASSERT_TRUE(medium.hold());
        // The same block may be queued repeatedly; the queue holds 2000.
        for (int i = 0; i < 2000; i++)
            callbackRequest(&t.cb);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; i++)
            callbackRequest(&t.cb);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "callbackRequest: cbMedium ring buffer full\n");

        // Other priorities are unaffected.
        Tagged other;
        prepare(other, log, priorityLow, "low");
        testing::internal::CaptureStderr();
        callbackRequest(&other.cb);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        epicsEventSignal(medium.release);
        ASSERT_TRUE(log.count.waitFor(2001 * round));
    }
}

TEST(Callback, BadBlocksAreRefused)
{
    Log log;
    Tagged t;
    prepare(t, log, 3, "bad");
    testing::internal::CaptureStderr();
    callbackRequest(&t.cb);
    callbackRequest(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "callbackRequest: Bad priority\ncallbackRequest: pcallback was NULL\n");
}

TEST(Callback, RequestFromInterruptContextRuns)
{
    Log log;
    Tagged t;
    prepare(t, log, priorityHigh, "isr");
    std::thread isr([&] {
        hostInterruptEnter();
        callbackRequest(&t.cb);
        hostInterruptExit();
    });
    isr.join();
    ASSERT_TRUE(log.count.waitFor(1));
    EXPECT_EQ(log.entries[0], "isr@cbHigh");
}

TEST(Callback, DelayedRequestRunsLater)
{
    Log log;
    Tagged t;
    prepare(t, log, priorityLow, "later");
    auto start = std::chrono::steady_clock::now();
    callbackRequestDelayed(&t.cb, 0.02);
    ASSERT_NE(t.cb.timer, nullptr);
    ASSERT_TRUE(log.count.waitFor(1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(log.entries[0], "later@cbLow");
    callbackRequestDelayed(&t.cb, 0.0);  // the timer is reused
    EXPECT_TRUE(log.count.waitFor(2));
}

// Record processing through a callback: the record's process entry runs
// with the record, on the requested priority, holding the record's lock.
struct ProcessedRecord {
    dbCommon common{};
    cantest::Counter processed;
    cantest::Counter otherGotLock;
    bool lockedOut = false;
    std::string thread;
    std::thread other;
};

long processProbe(dbCommon *prec)
{
    auto *r = reinterpret_cast<ProcessedRecord *>(prec);
    r->thread = hostThreadNameSelf() ? hostThreadNameSelf() : "";
    // Another thread must not get the record's lock now (checked briefly:
    // there is no try-lock); it gets it once processing returns.
    r->other = std::thread([r] {
        dbScanLock(&r->common);
        r->otherGotLock.add();
        dbScanUnlock(&r->common);
    });
    r->lockedOut = !r->otherGotLock.waitFor(1, 0.02);
    r->processed.add();
    return 0;
}

TEST(Callback, ProcessCallbackProcessesUnderTheRecordLock)
{
    static struct rset probeRset = {};
    probeRset.number = 17;
    probeRset.process = reinterpret_cast<RECSUPFUN>(reinterpret_cast<void (*)()>(processProbe));
    ProcessedRecord rec;
    rec.common.rset = &probeRset;
    CALLBACK cb{};
    callbackRequestProcessCallback(&cb, priorityMedium, &rec);
    EXPECT_EQ(cb.user, &rec);
    EXPECT_EQ(cb.priority, priorityMedium);
    ASSERT_TRUE(rec.processed.waitFor(1));
    rec.other.join();
    EXPECT_EQ(rec.thread, "cbMedium");
    EXPECT_TRUE(rec.lockedOut);
    EXPECT_EQ(rec.otherGotLock.value(), 1);
}

}  // namespace
