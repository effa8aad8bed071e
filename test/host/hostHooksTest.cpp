// Test hooks: failure injection for allocations and host objects, and the
// live counts that show leaks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "epicsEvent.h"
#include "epicsInterrupt.h"
#include "epicsMessageQueue.h"
#include "epicsMutex.h"
#include "epicsThread.h"
#include "epicsTimer.h"
#include "hostHooks.h"
#include "support/patience.h"

namespace {

// Exercises the host layer's test hooks: armed failures, counts of live and created objects, and
// the interrupt mark of a thread. Armed failures and counts outlast the call that sets them, so
// the fixture resets them before and after each HooksTest test. A table of object kinds drives one
// sequence of create, refuse and undo through functions stored per row. The InterruptContext test
// needs no reset and pairs enter with exit itself.
struct HooksTest : ::testing::Test {
    void SetUp() override { hostFaultReset(); }
    void TearDown() override { hostFaultReset(); }
};

TEST_F(HooksTest, NthAllocationFailsOnce)
{
    // Malloc and calloc share one count: a is 1, b is 2, c is 3 and gets null, d is 4 and succeeds
    // because the failure fires once. The refused call adds nothing to the live count, hence 3.
    hostFailAllocation(3);
    void *a = hostLibMalloc(8);
    void *b = hostLibCalloc(2, 8);
    void *c = hostLibMalloc(8);
    void *d = hostLibCalloc(1, 1);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(b)[15], 0);  // calloc zeroes
    EXPECT_EQ(hostAllocationsLive(), 3);
    hostLibFree(a);
    hostLibFree(b);
    // Freeing null must not lower the count: three real frees take it from 3 to 0.
    hostLibFree(nullptr);
    hostLibFree(d);
    EXPECT_EQ(hostAllocationsLive(), 0);

    hostFailAllocation(1);
    // Without this, the next malloc would be number 1 and get null.
    hostFailAllocation(0);  // disarmed
    void *e = hostLibMalloc(4);
    EXPECT_NE(e, nullptr);
    hostLibFree(e);
}

// Serves as timer callback and as thread body; returning at once lets the thread's live count drop
// to 0.
void idle(void *) {}

// One row per kind of host object: how to make one and how to undo it.
struct Kind {
    hostObjKind kind;
    const char *name;
    std::function<void *()> make;
    std::function<void(void *)> undo;
};

std::vector<Kind> kinds()
{
    // Static because the lambdas still use it after kinds() has returned. It is filled by the
    // first timer, after the timer queue row has checked its own live count, so this extra queue
    // does not upset that check.
    static epicsTimerQueueId queue = nullptr;
    return {
        {hostObjEvent, "event", [] { return (void *)epicsEventCreate(epicsEventEmpty); },
         [](void *p) { epicsEventDestroy(static_cast<epicsEventId>(p)); }},
        {hostObjMutex, "mutex", [] { return (void *)epicsMutexCreate(); },
         [](void *p) { epicsMutexDestroy(static_cast<epicsMutexId>(p)); }},
        {hostObjMessageQueue, "queue", [] { return (void *)epicsMessageQueueCreate(10, 24); },
         [](void *p) { epicsMessageQueueDestroy(static_cast<epicsMessageQueueId>(p)); }},
        {hostObjTimerQueue, "timer queue", [] { return (void *)epicsTimerQueueAllocate(1, 10); },
         [](void *p) { epicsTimerQueueRelease(static_cast<epicsTimerQueueId>(p)); }},
        {hostObjTimer, "timer",
         [] {
             if (!queue)
                 queue = epicsTimerQueueAllocate(1, 11);
             return (void *)epicsTimerQueueCreateTimer(queue, idle, nullptr);
         },
         [](void *p) { epicsTimerQueueDestroyTimer(queue, static_cast<epicsTimerId>(p)); }},
        {hostObjThread, "thread",
         [] { return (void *)epicsThreadCreate("idle", 50, epicsThreadGetStackSize(epicsThreadStackSmall), idle, nullptr); },
         [](void *) {}},
    };
}

TEST_F(HooksTest, NthCreationOfEachKindFails)
{
    for (const Kind &k : kinds()) {
        // Drops the counts of the previous row, so that the created count below covers this row
        // alone.
        hostFaultReset();
        hostFailCreate(k.kind, 2);
        void *first = k.make();
        void *second = k.make();
        void *third = k.make();
        EXPECT_NE(first, nullptr) << k.name;
        EXPECT_EQ(second, nullptr) << k.name;
        EXPECT_NE(third, nullptr) << k.name;
        // Three attempts with the second refused: only successes count as created.
        EXPECT_EQ(hostObjectsCreated(k.kind), 2) << k.name;
        // Keeps a null from a failed expectation away from the undo function.
        if (first)
            k.undo(first);
        if (third)
            k.undo(third);
        // Threads count as live until their function returns, which
        // nothing signals: polled.
        EXPECT_TRUE(cantest::eventually([&] { return hostObjectsLive(k.kind) == 0; })) << k.name;
    }
}

TEST_F(HooksTest, InjectionOfOneKindLeavesOthersAlone)
{
    hostFailCreate(hostObjMutex, 1);
    // Comes before any mutex is made, to show that an event does not use up the mutex countdown.
    epicsEventId ev = epicsEventCreate(epicsEventEmpty);
    EXPECT_NE(ev, nullptr);
    EXPECT_EQ(epicsMutexCreate(), nullptr);
    epicsMutexId m = epicsMutexCreate();
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(hostObjectsLive(hostObjEvent), 1);
    EXPECT_EQ(hostObjectsLive(hostObjMutex), 1);
    epicsEventDestroy(ev);
    epicsMutexDestroy(m);
    EXPECT_EQ(hostObjectsLive(hostObjEvent), 0);
    EXPECT_EQ(hostObjectsLive(hostObjMutex), 0);
}

TEST_F(HooksTest, ResetDisarmsAndZeroes)
{
    hostFailCreate(hostObjEvent, 1);
    // Stays armed until the reset; if it survived that, the malloc(1) below would get null.
    hostFailAllocation(1);
    epicsEventId ev = epicsEventCreate(epicsEventEmpty);  // fails
    EXPECT_EQ(ev, nullptr);
    hostFaultReset();
    ev = epicsEventCreate(epicsEventEmpty);
    EXPECT_NE(ev, nullptr);
    void *p = hostLibMalloc(1);
    EXPECT_NE(p, nullptr);
    hostLibFree(p);
    epicsEventDestroy(ev);
    EXPECT_EQ(hostObjectsCreated(hostObjEvent), 1);
    EXPECT_EQ(hostObjectsLive(hostObjEvent), 0);
}

TEST(InterruptContext, MarksOnlyTheCallingThreadBetweenEnterAndExit)
{
    EXPECT_FALSE(epicsInterruptIsInterruptContext());
    hostInterruptEnter();
    EXPECT_TRUE(epicsInterruptIsInterruptContext());
    // Starts true so that the check fails unless the thread really stores false.
    bool otherThread = true;
    std::thread([&] { otherThread = epicsInterruptIsInterruptContext(); }).join();
    EXPECT_FALSE(otherThread);
    // Non-blocking services work while marked.
    epicsEventId ev = epicsEventCreate(epicsEventEmpty);
    epicsEventSignal(ev);
    EXPECT_EQ(epicsEventTryWait(ev), epicsEventWaitOK);
    // The try-wait above consumed the signal, so the event is empty again.
    EXPECT_EQ(epicsEventWaitWithTimeout(ev, 0.0), epicsEventWaitTimeout);
    testing::internal::CaptureStderr();
    // As the framework's: the text as given, no line end of its own.
    epicsInterruptContextMessage("first");
    epicsInterruptContextMessage("second\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "firstsecond\n");
    hostInterruptExit();
    EXPECT_FALSE(epicsInterruptIsInterruptContext());
    epicsEventDestroy(ev);
}

}  // namespace
