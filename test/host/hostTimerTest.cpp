// Timer queues: sharing, re-arming, cancel against expiry, and calls from
// a timer's own callback.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "epicsEvent.h"
#include "epicsThread.h"
#include "epicsTimer.h"
#include "hostHooks.h"
#include "support/patience.h"

namespace {

struct Fired {
    std::atomic<int> count{0};
    epicsEventId event = epicsEventMustCreate(epicsEventEmpty);
    ~Fired() { epicsEventDestroy(event); }
};

void countFire(void *arg)
{
    auto *fired = static_cast<Fired *>(arg);
    fired->count++;
    epicsEventSignal(fired->event);
}

struct TimerTest : ::testing::Test {
    epicsTimerQueueId queue = epicsTimerQueueAllocate(1, epicsThreadPriorityLow);
    ~TimerTest() override { epicsTimerQueueRelease(queue); }
};

TEST_F(TimerTest, SharedQueuesArePerPriority)
{
    epicsTimerQueueId same = epicsTimerQueueAllocate(1, epicsThreadPriorityLow);
    epicsTimerQueueId other = epicsTimerQueueAllocate(1, epicsThreadPriorityHigh);
    epicsTimerQueueId own = epicsTimerQueueAllocate(0, epicsThreadPriorityLow);
    EXPECT_EQ(same, queue);
    EXPECT_NE(other, queue);
    EXPECT_NE(own, queue);
    epicsTimerQueueRelease(same);
    epicsTimerQueueRelease(other);
    epicsTimerQueueRelease(own);
}

struct ThreadOfCallback {
    std::string name;
    unsigned int priority = 0;
    epicsEventId event = epicsEventMustCreate(epicsEventEmpty);
};

TEST_F(TimerTest, CallbackRunsOnTheQueueThreadAtItsPriority)
{
    ThreadOfCallback seen;
    epicsTimerId timer = epicsTimerQueueCreateTimer(queue, [](void *arg) {
        auto *s = static_cast<ThreadOfCallback *>(arg);
        s->name = hostThreadNameSelf() ? hostThreadNameSelf() : "";
        s->priority = hostThreadPrioritySelf();
        epicsEventSignal(s->event);
    }, &seen);
    epicsTimerStartDelay(timer, 0.0);
    ASSERT_EQ(epicsEventWaitWithTimeout(seen.event, cantest::patience), epicsEventWaitOK);
    EXPECT_EQ(seen.name, "timerQueue");
    EXPECT_EQ(seen.priority, 10u);
    epicsTimerQueueDestroyTimer(queue, timer);
    epicsEventDestroy(seen.event);
}

// The queue runs timers in order of expiry, so a marker timer due after
// the re-armed one shows whether the first arming was forgotten.
TEST_F(TimerTest, StartDelayReArms)
{
    Fired rearmed;
    Fired marker;
    epicsTimerId a = epicsTimerQueueCreateTimer(queue, countFire, &rearmed);
    epicsTimerId b = epicsTimerQueueCreateTimer(queue, countFire, &marker);
    epicsTimerStartDelay(a, 0.01);
    epicsTimerStartDelay(a, 1000.0);  // later
    epicsTimerStartDelay(b, 0.05);
    ASSERT_EQ(epicsEventWaitWithTimeout(marker.event, cantest::patience), epicsEventWaitOK);
    EXPECT_EQ(rearmed.count.load(), 0);

    epicsTimerStartDelay(a, 0.0);  // sooner
    ASSERT_EQ(epicsEventWaitWithTimeout(rearmed.event, cantest::patience), epicsEventWaitOK);
    EXPECT_EQ(rearmed.count.load(), 1);
    epicsTimerQueueDestroyTimer(queue, a);
    epicsTimerQueueDestroyTimer(queue, b);
}

TEST_F(TimerTest, StartTimeFiresAtAnAbsoluteTime)
{
    Fired fired;
    epicsTimerId timer = epicsTimerQueueCreateTimer(queue, countFire, &fired);
    epicsTimeStamp when;
    epicsTimeGetCurrent(&when);
    when.nsec += 10000000;  // 10 ms on
    if (when.nsec >= 1000000000u) {
        when.nsec -= 1000000000u;
        when.secPastEpoch++;
    }
    epicsTimerStartTime(timer, &when);
    ASSERT_EQ(epicsEventWaitWithTimeout(fired.event, cantest::patience), epicsEventWaitOK);
    epicsTimeStamp now;
    epicsTimeGetCurrent(&now);
    EXPECT_TRUE(now.secPastEpoch > when.secPastEpoch ||
                (now.secPastEpoch == when.secPastEpoch && now.nsec >= when.nsec));
    epicsTimerQueueDestroyTimer(queue, timer);
}

// A callback that runs a while; it counts starts that happen after the
// test's cancel has returned, which must never happen.
struct Racer {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> running{false};
    std::atomic<int> lateStarts{0};
    std::atomic<int> runs{0};
};

void raceCallback(void *arg)
{
    auto *r = static_cast<Racer *>(arg);
    if (r->cancelled)
        r->lateStarts++;
    r->running = true;
    for (volatile int spin = 0; spin < 2000; spin = spin + 1) {
    }
    r->running = false;
    r->runs++;
}

TEST_F(TimerTest, CancelRacingExpiryLeavesNoCallbackRunning)
{
    Racer racer;
    epicsTimerId timer = epicsTimerQueueCreateTimer(queue, raceCallback, &racer);
    int stillRunning = 0;
    for (int i = 0; i < 500; i++) {
        racer.cancelled = false;
        epicsTimerStartDelay(timer, (i % 3) * 1e-5);
        if (i % 2)
            std::this_thread::yield();
        epicsTimerCancel(timer);
        racer.cancelled = true;
        stillRunning += racer.running.load();
    }
    // One more arming that is allowed to run shows the queue still works.
    Fired fired;
    epicsTimerId probe = epicsTimerQueueCreateTimer(queue, countFire, &fired);
    epicsTimerStartDelay(probe, 0.01);
    ASSERT_EQ(epicsEventWaitWithTimeout(fired.event, cantest::patience), epicsEventWaitOK);
    EXPECT_EQ(stillRunning, 0);
    EXPECT_EQ(racer.lateStarts.load(), 0);
    epicsTimerQueueDestroyTimer(queue, timer);
    epicsTimerQueueDestroyTimer(queue, probe);
}

struct SelfCancel {
    epicsTimerId timer = nullptr;
    epicsTimerQueueId queue = nullptr;
    std::atomic<int> runs{0};
    bool destroy = false;
    epicsEventId done = epicsEventMustCreate(epicsEventEmpty);
};

void cancelSelf(void *arg)
{
    auto *s = static_cast<SelfCancel *>(arg);
    s->runs++;
    // Re-arm, then cancel from inside the callback: must not deadlock,
    // and the re-arming must be undone.
    epicsTimerStartDelay(s->timer, 0.0);
    epicsTimerCancel(s->timer);
    if (s->destroy)
        epicsTimerQueueDestroyTimer(s->queue, s->timer);
    epicsEventSignal(s->done);
}

TEST_F(TimerTest, CancelAndDestroyFromOwnCallback)
{
    for (bool destroy : {false, true}) {
        SelfCancel s;
        s.queue = queue;
        s.destroy = destroy;
        s.timer = epicsTimerQueueCreateTimer(queue, cancelSelf, &s);
        epicsTimerStartDelay(s.timer, 0.0);
        ASSERT_EQ(epicsEventWaitWithTimeout(s.done, cantest::patience), epicsEventWaitOK);
        // A marker due later proves the cancelled re-arming never ran.
        Fired marker;
        epicsTimerId m = epicsTimerQueueCreateTimer(queue, countFire, &marker);
        epicsTimerStartDelay(m, 0.02);
        ASSERT_EQ(epicsEventWaitWithTimeout(marker.event, cantest::patience), epicsEventWaitOK);
        EXPECT_EQ(s.runs.load(), 1);
        epicsTimerQueueDestroyTimer(queue, m);
        if (!destroy)
            epicsTimerQueueDestroyTimer(queue, s.timer);
        epicsEventDestroy(s.done);
    }
}

// A callback that re-arms its own timer at once, while another thread's
// cancel waits for it to return: the cancel must undo that re-arming
// rather than let the callback start again (and again) before it returns.
struct Rearmer {
    epicsTimerId timer = nullptr;
    std::atomic<bool> cancelling{false};
    std::atomic<int> lateStarts{0};
    epicsEventId started = epicsEventMustCreate(epicsEventEmpty);
    epicsEventId go = epicsEventMustCreate(epicsEventEmpty);
    ~Rearmer()
    {
        epicsEventDestroy(started);
        epicsEventDestroy(go);
    }
};

void rearmAtOnce(void *arg)
{
    auto *r = static_cast<Rearmer *>(arg);
    if (r->cancelling) {
        if (++r->lateStarts > 20)
            return;  // bounded, so that a faulty cancel still returns
    } else {
        epicsEventSignal(r->started);
        epicsEventWaitWithTimeout(r->go, cantest::patience);
        // Widens the window in which the canceller waits for this run.
        epicsThreadSleep(0.1);
    }
    epicsTimerStartDelay(r->timer, 0.0);
}

TEST_F(TimerTest, CancelUndoesReArmingByTheRunningCallback)
{
    Rearmer r;
    r.timer = epicsTimerQueueCreateTimer(queue, rearmAtOnce, &r);
    epicsTimerStartDelay(r.timer, 0.0);
    ASSERT_EQ(epicsEventWaitWithTimeout(r.started, cantest::patience), epicsEventWaitOK);
    r.cancelling = true;
    epicsEventSignal(r.go);
    epicsTimerCancel(r.timer);
    int late = r.lateStarts.load();
    // A marker due later shows that nothing is left armed either.
    Fired marker;
    epicsTimerId m = epicsTimerQueueCreateTimer(queue, countFire, &marker);
    epicsTimerStartDelay(m, 0.02);
    ASSERT_EQ(epicsEventWaitWithTimeout(marker.event, cantest::patience), epicsEventWaitOK);
    EXPECT_EQ(late, 0);
    EXPECT_EQ(r.lateStarts.load(), late);
    epicsTimerQueueDestroyTimer(queue, m);
    epicsTimerQueueDestroyTimer(queue, r.timer);
}

TEST_F(TimerTest, CancelOfIdleTimerReturnsAtOnce)
{
    Fired fired;
    epicsTimerId timer = epicsTimerQueueCreateTimer(queue, countFire, &fired);
    epicsTimerCancel(timer);
    epicsTimerCancel(timer);
    epicsTimerQueueDestroyTimer(queue, timer);
    EXPECT_EQ(fired.count.load(), 0);
}

}  // namespace
