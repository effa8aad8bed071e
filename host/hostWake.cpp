// hostWake.cpp: futex sleep and wake-up (see hostWake.h).
#include "hostWake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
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

/* Spin time a real-time thread may use per period: a tenth, well inside
 * the 5 % of every second that throttling leaves to other threads
 * however busy the thread is otherwise. */
constexpr std::chrono::milliseconds spinPeriod{100};
constexpr std::chrono::milliseconds spinShare{10};

struct SpinBudget {
    std::chrono::steady_clock::time_point periodStart{};
    std::chrono::steady_clock::duration spent{};
};
thread_local SpinBudget budget;

bool realTime()
{
    thread_local int known = -1;
    if (known < 0)
        known = sched_getscheduler(0) != SCHED_OTHER;
    return known != 0;
}

}  // namespace

bool spinAllowed(std::chrono::steady_clock::time_point now)
{
    if (!realTime())
        return true;
    if (now - budget.periodStart >= spinPeriod) {
        budget.periodStart = now;
        budget.spent = {};
    }
    return budget.spent < spinShare;
}

void spun(std::chrono::steady_clock::duration spent)
{
    budget.spent += spent;
}

}  // namespace host
