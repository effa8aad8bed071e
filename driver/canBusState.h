/* canBusState.h: what a bus's controller is doing, in SocketCAN's words as
 * far as the controller shows it, and the events that change it.
 *
 * The PCA82C200's status register has the error-warning limit (ES) and
 * bus-off (BS) and nothing more: no error counters and no error-passive
 * flag, so a controller past 127 errors still reads error-warning. The
 * interrupt routine, the bus-control commands and start-up call
 * noteBusEvent where each event happens; it keeps the state word, tells
 * the state's listener of a change and puts the event into a running dump
 * as an error frame. Safe in interrupt context: no lock, no wait, no
 * allocation.
 *
 * Private to the driver.
 */
#ifndef INC_canBusState_H
#define INC_canBusState_H

#include "t810Device.h"

namespace t810 {

/* The states, numbered as the TIP810 mbbi STATE shows them. */
enum BusState : epicsInt32 {
    stateErrorActive = 0,
    stateErrorWarning = 1,
    stateBusOff = 2,
    stateStopped = 3,
};

enum class BusEvent {
    started,         /* start-up took the controller out of reset */
    errorWarning,    /* ES set: an error count reached the warning limit */
    busOff,          /* BS set */
    errorActive,     /* an error interrupt with ES and BS clear: recovered */
    overrun,         /* receive overrun (the controller stopped and restarted) */
    stopped,         /* canBusStop */
    restarted,       /* canBusRestart or canBusReset */
};

void noteBusEvent(t810Device *bus, BusEvent event);

BusState busState(const t810Device *bus);
/* "error-active", "error-warning", "bus-off", "stopped" */
const char *busStateName(epicsInt32 state);

/* Call listener(user) after each change of the bus's state, in the thread
 * or interrupt routine that changed it: it must neither block nor wait.
 * One listener a bus; false when the bus has one already. */
bool listenToState(t810Device *bus, void (*listener)(void *user), void *user);

} // namespace t810

#endif /* INC_canBusState_H */
