/* counter.h: a count that threads bump and tests wait on.
 *
 * Takes a lock: not for interrupt context (bus-status handlers, interrupt
 * routines), where a plain std::atomic is counted and waited for with
 * sim::waitUntil instead.
 */
#ifndef INC_support_counter_H
#define INC_support_counter_H

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/patience.h"

namespace cantest {

class Counter {
public:
    void add(int n = 1)
    {
        /* notified under the lock: a waiter may end the counter's life
         * as soon as it sees the count */
        std::lock_guard<std::mutex> hold(lock_);
        count_ += n;
        changed_.notify_all();
    }
    int value() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return count_;
    }
    /* true once the count is n; false once it has gone past n, or when
     * it has not reached n within the time given */
    bool waitFor(int n, double seconds = patience) const
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return count_ >= n; });
        return count_ == n;
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    int count_ = 0;
};

}  // namespace cantest

#endif  // INC_support_counter_H
