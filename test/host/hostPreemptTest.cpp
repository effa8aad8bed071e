// Interrupt safety. An interrupt routine may preempt a thread anywhere,
// also inside the very service the routine then calls; that service must
// still complete, so it may take no lock the preempted thread could hold.
// A signal freezes a thread that keeps using a service, at whatever point
// it has reached, and an "interrupt" calls the service meanwhile.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "epicsEvent.h"
#include "epicsMessageQueue.h"
#include "hostHooks.h"
#include "support/patience.h"

namespace {

std::atomic<bool> frozen{false};
std::atomic<bool> thaw{false};

// Spins (yielding) until done() holds or the time is up.
bool soon(const std::function<bool()> &done, double seconds = cantest::patience)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Only lock-free atomics here: this runs as a signal handler.
void freezeHandler(int)
{
    frozen.store(true);
    while (!thaw.load()) {
    }
    frozen.store(false);
}

// Runs busy() over and over on a worker thread. Each round freezes the
// worker where it happens to be and has a thread in interrupt context run
// isr() meanwhile. Both threads exist before the first freeze, so that no
// thread start-up (which may need a lock of the runtime) happens while the
// worker is frozen. Returns how many isr() calls did not complete while
// the worker stayed frozen (they complete once it is let go). Each round
// first waits until ready() holds.
int blockedByPreemptedThread(const std::function<void()> &busy, const std::function<void()> &isr,
                             int rounds, const std::function<bool()> &ready = [] { return true; })
{
    struct sigaction action = {};
    struct sigaction saved = {};
    action.sa_handler = freezeHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &saved);

    std::atomic<bool> stop{false};
    std::atomic<bool> busyRunning{false};
    std::thread worker([&] {
        busy();
        busyRunning = true;
        while (!stop)
            busy();
    });
    std::atomic<int> requested{0};
    std::atomic<int> completed{0};
    std::thread irq([&] {
        while (!stop) {
            if (completed.load() == requested.load()) {
                std::this_thread::yield();
                continue;
            }
            hostInterruptEnter();
            isr();
            hostInterruptExit();
            completed++;
        }
    });
    int blocked = 0;
    if (!soon([&] { return busyRunning.load(); }))
        ADD_FAILURE() << "worker did not start";
    for (int i = 0; i < rounds && blocked == 0 && busyRunning; i++) {
        if (!soon(ready)) {
            ADD_FAILURE() << "not ready for the next round";
            break;
        }
        thaw = false;
        // A signal may get lost (ThreadSanitizer defers and merges them):
        // send again until the worker freezes.
        bool froze = false;
        for (int tries = 0; tries < 400 && !froze; tries++) {
            pthread_kill(worker.native_handle(), SIGUSR1);
            froze = soon([] { return frozen.load(); }, 0.05);
        }
        if (!froze) {
            ADD_FAILURE() << "worker did not freeze";
            thaw = true;
            break;
        }
        requested++;
        if (!soon([&] { return completed.load() == requested.load(); }))
            blocked++;
        thaw = true;
        soon([&] { return completed.load() == requested.load() && !frozen.load(); });
    }
    stop = true;
    thaw = true;
    worker.join();
    irq.join();
    sigaction(SIGUSR1, &saved, nullptr);
    return blocked;
}

constexpr int rounds = 300;

TEST(InterruptSafety, EventSignalCompletesWhileAThreadIsPreemptedInsideEventCalls)
{
    epicsEventId ev = epicsEventMustCreate(epicsEventEmpty);
    int n = 0;
    auto busy = [&] {
        // Signalling, taking and waiting (registered as a waiter).
        epicsEventSignal(ev);
        epicsEventTryWait(ev);
        epicsEventWaitWithTimeout(ev, (++n % 16 == 0) ? 1e-4 : 0.0);
    };
    EXPECT_EQ(blockedByPreemptedThread(busy, [&] { epicsEventSignal(ev); }, rounds), 0);
    epicsEventDestroy(ev);
}

TEST(InterruptSafety, TrySendCompletesWhileTheReceiverIsPreemptedInsideQueueCalls)
{
    constexpr unsigned int size = 24;
    epicsMessageQueueId q = epicsMessageQueueCreate(8, size);
    ASSERT_NE(q, nullptr);
    int n = 0;
    auto busy = [&] {
        char msg[size] = {1};
        epicsMessageQueueTrySend(q, msg, size);
        char buffer[size];
        while (epicsMessageQueueReceiveWithTimeout(q, buffer, size, (++n % 16 == 0) ? 1e-4 : 0.0) >= 0) {
        }
    };
    std::atomic<int> refused{0};
    auto isr = [&] {
        char msg[size] = {2};
        if (epicsMessageQueueTrySend(q, msg, size) != 0)
            refused++;
    };
    // Each round starts with the queue drained, so that the frozen worker
    // leaves it nearly empty: a refusal would not be "full".
    auto drained = [&] { return epicsMessageQueuePending(q) == 0; };
    EXPECT_EQ(blockedByPreemptedThread(busy, isr, rounds, drained), 0);
    EXPECT_EQ(refused.load(), 0);
    epicsMessageQueueDestroy(q);
}

}  // namespace
