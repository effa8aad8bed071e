/* simInterruptContext.h: marking the simulated interrupt delivery as
 * interrupt context.
 *
 * The project's framework layer can tell interrupt context from a thread
 * (hostHooks.h) and checks that nothing blocks there. The real framework
 * on Linux has no interrupt context (epicsInterruptIsInterruptContext()
 * is always false), so built against it the marks do nothing. */
#ifndef INC_simInterruptContext_H
#define INC_simInterruptContext_H

#ifdef HOST_TEST_HOOKS
#include "hostHooks.h"
#endif

namespace sim {

inline void interruptEnter()
{
#ifdef HOST_TEST_HOOKS
    hostInterruptEnter();
#endif
}

inline void interruptExit()
{
#ifdef HOST_TEST_HOOKS
    hostInterruptExit();
#endif
}

} // namespace sim

#endif /* INC_simInterruptContext_H */
