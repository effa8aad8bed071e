/* simInterruptContext.h: marking the simulated interrupt delivery as
 * interrupt context.
 *
 * The real framework on Linux has no interrupt context; a test that checks
 * what the interrupt routine calls installs marks (setInterruptMarks in
 * simulation.h) that the engine calls around every routine it runs. */
#ifndef INC_simInterruptContext_H
#define INC_simInterruptContext_H

#include <atomic>

namespace sim {

using InterruptMark = void (*)();

struct InterruptMarks {
    std::atomic<InterruptMark> enter{nullptr};
    std::atomic<InterruptMark> exit{nullptr};
};

extern InterruptMarks interruptMarks;

inline void interruptEnter()
{
    if (InterruptMark mark = interruptMarks.enter.load(std::memory_order_acquire)) mark();
}

inline void interruptExit()
{
    if (InterruptMark mark = interruptMarks.exit.load(std::memory_order_acquire)) mark();
}

} // namespace sim

#endif /* INC_simInterruptContext_H */
