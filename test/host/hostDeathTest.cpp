// Blocking calls in interrupt context abort naming the call; exit hooks
// run once, newest first, at epicsExit and at normal exit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "dbCommon.h"
#include "dbLock.h"
#include "epicsEvent.h"
#include "epicsExit.h"
#include "epicsMessageQueue.h"
#include "epicsMutex.h"
#include "epicsThread.h"
#include "epicsTimer.h"
#include "hostHooks.h"

namespace {

// Statements that would end the process run in a child, through EXPECT_DEATH or EXPECT_EXIT, and
// are judged by the child's exit status and stderr. The fixture picks the child's start method
// before each such test, inInterrupt supplies the interrupt marking, and printHook reports on
// stderr because the parent cannot see the child's memory. The ExitHooks tests stay in the test
// process instead: they run the pending hooks with hostRunExitHooks and read the order from
// hookOrder.
struct DeathTest : ::testing::Test {
    // The process may have threads: re-execute for each death test where
    // that is possible. Under user-mode emulation the binary cannot be
    // re-executed, so the child is a plain fork (each case runs in a
    // fresh process of its own there, before any thread is started).
    void SetUp() override
    {
#ifdef HOST_TEST_EMULATED
        GTEST_FLAG_SET(death_test_style, "fast");
#else
        GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    }
};

// When the call aborts, hostInterruptExit is never reached, which does not matter in a child that
// is ending. When it returns, the marking is taken off again.
void inInterrupt(const std::function<void()> &call)
{
    hostInterruptEnter();
    call();
    hostInterruptExit();
}

TEST_F(DeathTest, BlockingCallsAbortInInterruptContext)
{
    // Each call is set up so that it could finish at once, such as a wait on a full event. A
    // missing context check then shows as a child that survives, not as a hang.
    struct Case {
        const char *call;
        std::function<void()> run;
    } cases[] = {
        {"epicsEventWait", [] { inInterrupt([] { epicsEventWait(epicsEventCreate(epicsEventFull)); }); }},
        {"epicsEventWaitWithTimeout",
         [] { inInterrupt([] { epicsEventWaitWithTimeout(epicsEventCreate(epicsEventFull), 1.0); }); }},
        {"epicsMutexLock", [] { inInterrupt([] { epicsMutexLock(epicsMutexCreate()); }); }},
        {"epicsMessageQueueSend", [] {
             // "abc" with its terminator fills one 4-byte message, and the queue has room for two,
             // so the send has no reason to block.
             epicsMessageQueueId q = epicsMessageQueueCreate(2, 4);
             inInterrupt([q] { epicsMessageQueueSend(q, const_cast<char *>("abc"), 4); });
         }},
        {"epicsMessageQueueReceive", [] {
             epicsMessageQueueId q = epicsMessageQueueCreate(2, 4);
             // Queued before the interrupt marking, so the receive has a message ready.
             epicsMessageQueueTrySend(q, const_cast<char *>("abc"), 4);
             char buf[4];
             inInterrupt([q, &buf] { epicsMessageQueueReceive(q, buf, 4); });
         }},
        {"epicsThreadSleep", [] { inInterrupt([] { epicsThreadSleep(0.0); }); }},
        {"dbScanLock", [] {
             // Static, so the inner lambda can use it without a capture.
             static dbCommon rec;
             inInterrupt([] { dbScanLock(&rec); });
         }},
        {"epicsTimerCancel", [] {
             epicsTimerQueueId q = epicsTimerQueueAllocate(1, 10);
             epicsTimerId t = epicsTimerQueueCreateTimer(q, [](void *) {}, nullptr);
             inInterrupt([t] { epicsTimerCancel(t); });
         }},
    };
    for (const Case &c : cases) {
        // The word after the name matters: without " called", the epicsEventWait pattern would
        // also match the message for epicsEventWaitWithTimeout.
        std::string pattern = std::string("FATAL: ") + c.call + " called in interrupt context";
        EXPECT_DEATH(c.run(), pattern) << c.call;
    }
}

TEST_F(DeathTest, SameCallsOutsideInterruptContextDoNotAbort)
{
    epicsEventId ev = epicsEventCreate(epicsEventFull);
    EXPECT_EQ(epicsEventWait(ev), epicsEventWaitOK);
    epicsMutexId m = epicsMutexCreate();
    EXPECT_EQ(epicsMutexLock(m), epicsMutexLockOK);
    epicsMutexUnlock(m);
    hostInterruptEnter();
    hostInterruptExit();
    epicsThreadSleep(0.0);  // marking ended
    epicsEventDestroy(ev);
    epicsMutexDestroy(m);
}

void printHook(void *arg)
{
    // A hook run twice would exit with a different status.
    static int runs = 0;
    // The count is shared by both hooks a test registers, so a third call means a repeat. _exit
    // leaves without running exit handlers again.
    if (++runs > 2)
        _exit(99);
    std::fprintf(stderr, "hook %s\n", static_cast<const char *>(arg));
    std::fflush(stderr);
}

TEST_F(DeathTest, EpicsExitRunsHooksOnceNewestFirst)
{
    // The closing $ lets nothing follow "hook first" on stderr.
    EXPECT_EXIT(
        {
            epicsAtExit(printHook, const_cast<char *>("first"));
            epicsAtExit(printHook, const_cast<char *>("second"));
            epicsExit(3);
        },
        ::testing::ExitedWithCode(3), "hook second\nhook first\n$");
}

TEST_F(DeathTest, NormalExitRunsHooks)
{
    EXPECT_EXIT(
        {
            epicsAtExit(printHook, const_cast<char *>("A"));
            epicsAtExit(printHook, const_cast<char *>("B"));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "hook B\nhook A\n$");
}

TEST(ExitHooks, NullHookIsRefused)
{
    EXPECT_EQ(epicsAtExit(nullptr, nullptr), -1);
}

std::string hookOrder;
void noteHook(void *arg)
{
    hookOrder += static_cast<const char *>(arg);
}

// The result 3 relies on no other hook being pending in this process. The second run returns 0 and
// leaves "321" unchanged, so a hook that has run is no longer pending.
TEST(ExitHooks, RunNowRunsEachPendingHookOnceNewestFirst)
{
    EXPECT_EQ(epicsAtExit(noteHook, const_cast<char *>("1")), 0);
    EXPECT_EQ(epicsAtExit(noteHook, const_cast<char *>("2")), 0);
    EXPECT_EQ(epicsAtExit(noteHook, const_cast<char *>("3")), 0);
    EXPECT_EQ(hostRunExitHooks(), 3);
    EXPECT_EQ(hookOrder, "321");
    EXPECT_EQ(hostRunExitHooks(), 0);
    EXPECT_EQ(hookOrder, "321");
}

}  // namespace
