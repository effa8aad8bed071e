// Binary events: signals do not accumulate, short waits do not wait, and
// a signal from interrupt context wakes a waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "epicsEvent.h"
#include "hostHooks.h"
#include "support/patience.h"

namespace {

struct EventTest : ::testing::Test {
    epicsEventId ev = epicsEventMustCreate(epicsEventEmpty);
    ~EventTest() override { epicsEventDestroy(ev); }
};

TEST_F(EventTest, SignalsDoNotAccumulate)
{
    epicsEventSignal(ev);
    epicsEventSignal(ev);
    epicsEventSignal(ev);
    EXPECT_EQ(epicsEventTryWait(ev), epicsEventWaitOK);
    EXPECT_EQ(epicsEventTryWait(ev), epicsEventWaitTimeout);
    EXPECT_EQ(epicsEventWaitWithTimeout(ev, 0.01), epicsEventWaitTimeout);
}

TEST_F(EventTest, InitialStateIsHonoured)
{
    epicsEventId full = epicsEventCreate(epicsEventFull);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(epicsEventTryWait(full), epicsEventWaitOK);
    EXPECT_EQ(epicsEventTryWait(full), epicsEventWaitTimeout);
    epicsEventDestroy(full);
    EXPECT_EQ(epicsEventTryWait(ev), epicsEventWaitTimeout);
}

TEST_F(EventTest, ZeroOrNegativeTimeoutDoesNotWait)
{
    // An empty event answers at once; a full one is taken.
    for (double timeout : {0.0, -1.0, -1e9}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(epicsEventWaitWithTimeout(ev, timeout), epicsEventWaitTimeout) << timeout;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        epicsEventSignal(ev);
        EXPECT_EQ(epicsEventWaitWithTimeout(ev, timeout), epicsEventWaitOK) << timeout;
    }
}

TEST_F(EventTest, TimedWaitTimesOutThenStillSeesLaterSignal)
{
    EXPECT_EQ(epicsEventWaitWithTimeout(ev, 0.02), epicsEventWaitTimeout);
    // The timed-out waiter must not swallow the next signal.
    epicsEventSignal(ev);
    EXPECT_EQ(epicsEventTryWait(ev), epicsEventWaitOK);
}

TEST_F(EventTest, SignalFromInterruptContextWakesWaiter)
{
    std::atomic<int> woken{0};
    std::thread waiter([&] {
        if (epicsEventWaitWithTimeout(ev, cantest::patience) == epicsEventWaitOK)
            woken = 1;
    });
    std::thread isr([&] {
        hostInterruptEnter();
        epicsEventSignal(ev);
        hostInterruptExit();
    });
    isr.join();
    waiter.join();
    EXPECT_EQ(woken.load(), 1);
}

// Ping-pong between two threads: every signal given to an empty event is
// seen by exactly one wait, whichever side reaches the event first.
TEST(EventHandOff, NoSignalIsLostBetweenThreads)
{
    epicsEventId ping = epicsEventMustCreate(epicsEventEmpty);
    epicsEventId pong = epicsEventMustCreate(epicsEventEmpty);
    constexpr int rounds = 2000;
    std::atomic<int> failures{0};
    std::thread other([&] {
        for (int i = 0; i < rounds; i++) {
            if (epicsEventWaitWithTimeout(ping, cantest::patience) != epicsEventWaitOK)
                failures++;
            epicsEventSignal(pong);
        }
    });
    for (int i = 0; i < rounds; i++) {
        epicsEventSignal(ping);
        // Alternate blocking and timed waits to exercise both paths.
        epicsEventWaitStatus s = (i % 2) ? epicsEventWait(pong)
                                         : epicsEventWaitWithTimeout(pong, cantest::patience);
        if (s != epicsEventWaitOK)
            failures++;
    }
    other.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(epicsEventTryWait(ping), epicsEventWaitTimeout);
    EXPECT_EQ(epicsEventTryWait(pong), epicsEventWaitTimeout);
    epicsEventDestroy(ping);
    epicsEventDestroy(pong);
}

// As on the framework: a signal wakes a sleeping waiter and leaves the
// event full until that waiter returns, so a try-wait in between takes the
// same signal. Both report success; the event is empty afterwards. Callers
// must not read a successful wait as exclusive.
TEST(EventHandOff, OneSignalMayReleaseASleeperAndATryWait)
{
    epicsEventId ev = epicsEventMustCreate(epicsEventEmpty);
    hostEventHoldWoken(1);
    std::atomic<int> sleeper{-1};
    std::thread waiter([&] { sleeper = epicsEventWaitWithTimeout(ev, cantest::patience); });
    // the waiter's going to sleep is signalled by nothing: polled
    ASSERT_TRUE(cantest::eventually([&] { return hostEventSleepers(ev) == 1; }));

    epicsEventSignal(ev);
    EXPECT_EQ(hostEventSleepers(ev), 0) << "the signal wakes the sleeper";
    EXPECT_EQ(epicsEventTryWait(ev), epicsEventWaitOK);
    hostEventHoldWoken(0);
    waiter.join();
    EXPECT_EQ(sleeper.load(), epicsEventWaitOK);
    EXPECT_EQ(epicsEventTryWait(ev), epicsEventWaitTimeout);
    epicsEventDestroy(ev);
}

// A signal observer sees every signal, in the signalling thread.
void countSignal(epicsEventId ev);
std::atomic<epicsEventId> observed{nullptr};
std::atomic<int> signalsSeen{0};
void countSignal(epicsEventId ev)
{
    if (ev == observed.load()) signalsSeen++;
}

TEST(EventHandOff, SignalHookSeesEachSignal)
{
    epicsEventId ev = epicsEventMustCreate(epicsEventEmpty);
    observed = ev;
    hostEventSetSignalHook(countSignal);
    epicsEventSignal(ev);
    epicsEventSignal(ev);
    hostEventSetSignalHook(nullptr);
    epicsEventSignal(ev);
    EXPECT_EQ(signalsSeen.load(), 2);
    epicsEventDestroy(ev);
}

}  // namespace
