// hostWake.h: sleeping and waking for the host layer's queues: a futex
// word to sleep on, a short spin before sleeping, and wake-ups that an
// interrupt routine asks for made when it returns.
#ifndef INC_hostWake_H
#define INC_hostWake_H

#include <atomic>
#include <chrono>
#include <cstdint>

namespace host {

// Sleeps while *word == expected, at most timeout seconds (< 0: no
// limit); may return early. A wake() of the word ends the sleep.
void futexWait(std::atomic<std::uint32_t> &word, std::uint32_t expected, double timeout);
// Wakes up to count sleepers of the word.
void futexWake(std::atomic<std::uint32_t> &word, int count);

// How long a waiter spins before it sleeps, in microseconds: 0 on one
// processor (the thread that will release it needs that processor).
int spinMicros();

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Whether the calling thread may spin now. A real-time thread kept busy
// all the time (a stream of frames, each found by a short spin) never
// sleeps, and the kernel's real-time throttling stops it for tens of
// milliseconds once it has run 95 % of a second. So a real-time thread
// that has used most of the last second does not spin: it sleeps through
// the gaps until its share is down again.
bool spinAllowed(std::chrono::steady_clock::time_point now);

// Spins until ready() holds, for about spinMicros(); true if it held.
template <class Ready>
bool spinUntil(Ready ready)
{
    const int micros = spinMicros();
    if (micros == 0)
        return ready();
    const auto start = std::chrono::steady_clock::now();
    if (!spinAllowed(start))
        return ready();
    const auto until = start + std::chrono::microseconds(micros);
    for (;;) {
        for (int i = 0; i < 32; i++) {
            if (ready())
                return true;
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until)
            return ready();
    }
}

// Calls fn(arg) once the calling thread's interrupt routine has returned
// (at the outermost hostInterruptExit), or at once outside interrupt
// context: a routine that readies a thread does not pay for the system
// call that wakes it, as on a real-time kernel, where the woken thread
// runs after the interrupt anyway. Several calls keep their order. The
// object behind arg must outlive the routine.
void afterInterrupt(void (*fn)(void *), void *arg);

}  // namespace host

#endif  // INC_hostWake_H
