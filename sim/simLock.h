/* simLock.h: the lock of a simulation domain. Taken a dozen times per
 * frame by an interrupt routine's register accesses, so as cheap as an
 * uncontended lock gets: one atomic operation each way; a contended one
 * spins a little, then sleeps on the word (a futex). */
#ifndef INC_simLock_H
#define INC_simLock_H

#include <atomic>
#include <cstdint>

namespace sim {
namespace detail {

class DomainMutex {
public:
    void lock()
    {
        std::uint32_t free = 0;
        if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            lockContended();
    }
    bool try_lock()
    {
        std::uint32_t free = 0;
        return state_.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void unlock()
    {
        if (state_.exchange(0, std::memory_order_release) == 2)
            wakeOne();
    }

private:
    void lockContended();
    void wakeOne();
    std::atomic<std::uint32_t> state_{0};   /* 0 free, 1 locked, 2 locked and waited for */
};

} // namespace detail
} // namespace sim

#endif /* INC_simLock_H */
