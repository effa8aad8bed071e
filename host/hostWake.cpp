// hostWake.cpp: futex sleep and wake-up (see hostWake.h).
#include "hostWake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <iterator>
#include <thread>

#ifndef SYS_futex
#define SYS_futex SYS_futex_time64
#endif

namespace host {

void futexWait(std::atomic<std::uint32_t> &word, std::uint32_t expected, double timeout)
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
                  "a futex is a plain 32-bit word");
    timespec relative{};
    timespec *limit = nullptr;
    if (timeout >= 0) {
        double whole = std::floor(timeout);
        relative.tv_sec = static_cast<time_t>(whole);
        relative.tv_nsec = static_cast<long>((timeout - whole) * 1e9);
        limit = &relative;
    }
    // EINTR, EAGAIN (the word moved on) and ETIMEDOUT all mean: look again
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected,
            limit, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t> &word, int count)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE_PRIVATE, count,
            nullptr, nullptr, 0);
}

int spinMicros()
{
    /* A real-time thread spins only briefly: one that spins keeps
     * ordinary threads off its processor, the very ones it waits for, and
     * the kernel's real-time throttling stops it for tens of milliseconds
     * once it has run too long. It is woken promptly anyway. An ordinary
     * thread spins for longer than a frame at 1 Mbit/s, so that one that
     * waits for the next of a stream of frames, or for an answer, does
     * not fall asleep. */
    static const bool multiprocessor = std::thread::hardware_concurrency() > 1;
    thread_local int micros = -1;       /* unknown yet */
    if (micros < 0)
        micros = !multiprocessor ? 0 : sched_getscheduler(0) == SCHED_OTHER ? 200 : 20;
    return micros;
}

namespace {

/* The processor time a real-time thread used over the last second, in
 * buckets of 50 ms; above 80 % it stops spinning, well before the 95 %
 * at which throttling would stop it. */
constexpr auto bucketLength = std::chrono::milliseconds(50);
constexpr int buckets = 20;
constexpr std::int64_t spinUpTo = 800000000;   /* ns of processor time a second */

struct SpinBudget {
    std::chrono::steady_clock::time_point bucketStart{};
    std::int64_t cpuAtStart = 0;
    std::int64_t used[buckets] = {};
    int next = 0;
    bool allowed = true;
};
thread_local SpinBudget budget;

bool realTime()
{
    thread_local int known = -1;
    if (known < 0)
        known = sched_getscheduler(0) != SCHED_OTHER;
    return known != 0;
}

std::int64_t threadCpuNanos()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

bool spinAllowed(std::chrono::steady_clock::time_point now)
{
    if (!realTime())
        return true;
    SpinBudget &b = budget;
    const auto elapsed = now - b.bucketStart;
    if (elapsed < bucketLength)
        return b.allowed;
    const std::int64_t cpu = threadCpuNanos();
    if (b.bucketStart != std::chrono::steady_clock::time_point{}) {
        b.used[b.next] = cpu - b.cpuAtStart;
        b.next = (b.next + 1) % buckets;
        /* buckets that passed while the thread slept used nothing */
        for (auto idle = elapsed / bucketLength - 1; idle > 0 && idle < buckets; --idle) {
            b.used[b.next] = 0;
            b.next = (b.next + 1) % buckets;
        }
        if (elapsed / bucketLength >= buckets)
            std::fill(std::begin(b.used), std::end(b.used), 0);
    }
    b.bucketStart = now;
    b.cpuAtStart = cpu;
    std::int64_t sum = 0;
    for (std::int64_t u : b.used)
        sum += u;
    b.allowed = sum < spinUpTo;
    return b.allowed;
}

}  // namespace host
