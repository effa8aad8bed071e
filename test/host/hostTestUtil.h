// hostTestUtil.h: waiting helpers for the host-layer tests. Everything
// waits on a condition with a generous time-out: the suite also runs under
// ThreadSanitizer and qemu.
#ifndef INC_hostTestUtil_H
#define INC_hostTestUtil_H

#include <chrono>
#include <functional>
#include <thread>

namespace hosttest {

constexpr double patience = 20.0;  // seconds

// Polls until done() holds or the patience runs out; true if it held.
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

}  // namespace hosttest

#endif  // INC_hostTestUtil_H
