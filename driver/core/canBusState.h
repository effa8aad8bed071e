/* canBusState.h: what a bus's controller is doing, in SocketCAN's words as
 * far as the controller shows it, and the events that change it.
 *
 * The PCA82C200's status register has the error-warning limit (ES) and
 * bus-off (BS) and nothing more: no error counters and no error-passive
 * flag, so a controller past 127 errors still reads error-warning. The
 * interrupt routine, the bus-control commands and start-up call
 * noteBusEvent where each event happens; it keeps the state word, tells
 * the observers of the event (canObserver.h: a running dump writes it as
 * an error frame) and the state's listener of a change. Safe in interrupt
 * context: no lock, no wait, no allocation.
 *
 * Private to the driver.
 */
#ifndef INC_canBusState_H
#define INC_canBusState_H

#include "canObserver.h"
#include "t810Device.h"

namespace t810 {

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
