// Recursive mutexes; threads with name, priority and stack classes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "epicsEvent.h"
#include "epicsMutex.h"
#include "epicsThread.h"
#include "hostHooks.h"
#include "support/counter.h"

namespace {

// Checks the host layer's mutexes and threads through the framework's own calls. The mutex test
// locks twice and releases in two steps while a second thread waits. In the thread test the new
// thread fills a ThreadSeen and signals its event, and the test reads the fields only after that
// signal.
TEST(Mutex, IsRecursiveAndExcludesOtherThreads)
{
    epicsMutexId m = epicsMutexCreate();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(epicsMutexLock(m), epicsMutexLockOK);
    ASSERT_EQ(epicsMutexLock(m), epicsMutexLockOK);  // same thread again

    cantest::Counter owned;
    std::thread other([&] {
        if (epicsMutexLock(m) == epicsMutexLockOK) {
            owned.add();
            epicsMutexUnlock(m);
        }
    });
    epicsMutexUnlock(m);
    // Still held once: the other thread must not get it (checked briefly;
    // the layer has no try-lock that would tell at once).
    EXPECT_FALSE(owned.waitFor(1, 0.05));
    epicsMutexUnlock(m);
    EXPECT_TRUE(owned.waitFor(1));
    other.join();
    epicsMutexDestroy(m);
}

struct ThreadSeen {
    std::string name;
    unsigned int priority = 0;
    // Created with the struct; the test destroys it itself.
    epicsEventId done = epicsEventMustCreate(epicsEventEmpty);
};

void recordSelf(void *arg)
{
    auto *seen = static_cast<ThreadSeen *>(arg);
    // The name may be null, as on a thread the layer did not create, and a std::string cannot take
    // null.
    seen->name = hostThreadNameSelf() ? hostThreadNameSelf() : "";
    seen->priority = hostThreadPrioritySelf();
    epicsEventSignal(seen->done);
}

TEST(Thread, RunsWithItsNameAndPriority)
{
    ThreadSeen seen;
    epicsThreadId id = epicsThreadCreate("canRecvTask", epicsThreadPriorityHigh,
                                         epicsThreadGetStackSize(epicsThreadStackMedium),
                                         recordSelf, &seen);
    ASSERT_NE(id, nullptr);
    // Must succeed before seen goes out of scope, since the thread writes into it.
    ASSERT_EQ(epicsEventWaitWithTimeout(seen.done, cantest::patience), epicsEventWaitOK);
    EXPECT_EQ(seen.name, "canRecvTask");
    // 90 is the value of epicsThreadPriorityHigh.
    EXPECT_EQ(seen.priority, 90u);
    epicsEventDestroy(seen.done);
    EXPECT_EQ(hostThreadNameSelf(), nullptr);  // not a host thread
}

TEST(Thread, StackSizeGrowsWithClass)
{
    unsigned int small = epicsThreadGetStackSize(epicsThreadStackSmall);
    unsigned int medium = epicsThreadGetStackSize(epicsThreadStackMedium);
    unsigned int big = epicsThreadGetStackSize(epicsThreadStackBig);
    EXPECT_GT(small, 0u);
    EXPECT_LT(small, medium);
    EXPECT_LT(medium, big);
}

TEST(Thread, SleepWaitsAtLeastItsTime)
{
    auto start = std::chrono::steady_clock::now();
    epicsThreadSleep(0.02);
    // Only a lower bound: the system may wake the thread later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
