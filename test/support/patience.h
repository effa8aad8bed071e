/* patience.h: how long the tests wait, and how they time what they do.
 *
 * Every wait in the suite is bounded by `patience`: long enough for
 * anything that is going to happen, under ThreadSanitizer and qemu. Only a
 * failing test waits that long. Wait on something that is signalled where
 * there is one (sim::waitUntil for the simulation and what interrupt
 * routines record, Counter and the recorders for handlers, events of the
 * framework); `eventually` is for conditions that nothing signals.
 */
#ifndef INC_support_patience_H
#define INC_support_patience_H

#include <chrono>
#include <functional>
#include <thread>

namespace cantest {

constexpr double patience = 20.0;   // seconds

/* Polls done() until it holds or the time is up; true if it held. */
inline bool eventually(const std::function<bool()> &done, double seconds = patience)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* Wall-clock seconds since it was made, for checks of time-outs. */
class Stopwatch {
public:
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace cantest

#endif  // INC_support_patience_H
