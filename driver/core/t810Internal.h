/* t810Internal.h: helpers shared by the driver's own sources. */
#ifndef INC_t810Internal_H
#define INC_t810Internal_H

#include "t810Device.h"

namespace t810 {

/* The six event counters back to 0; lastDiscardedId is left alone. */
void t810ClearCounters(t810Device *bus);

/* The controller held in reset, or taken out of it, with the transmit
 * token given back: what canBusStop and canBusRestart do to the chip, and
 * the interrupt routine's overrun recovery, which is no stop a user asked
 * for. Safe in interrupt context. */
void stopController(t810Device *bus);
void restartController(t810Device *bus);

} // namespace t810

#endif /* INC_t810Internal_H */
