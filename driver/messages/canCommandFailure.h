/* canCommandFailure.h: how t810Create, canBusReset, canBusStop and
 * canBusRestart say a refusal: canSay.h's line, the status in decimal and
 * its text, then what was wrong and what the driver accepts.
 *
 *   t810Create: error 53084162 (TIP810: bus rate not supported): 300 kbit/s; ...
 *   canBusStop: error 53149699 (CAN: no such bus): no bus 'can9'; the buses are can0, can1
 *
 * Private to the driver.
 */
#ifndef INC_canCommandFailure_H
#define INC_canCommandFailure_H

#include <epicsTypes.h>

namespace t810 {

/* t810Create's arguments as it was given them, and its status (not 0). */
void sayCreateFailure(epicsInt32 status, const char *busName, int carrier, int slot, int busRate);

/* A bus command's status (not 0) for the name it was given (may be null). */
void sayBusCommandFailure(const char *command, epicsInt32 status, const char *busName);

} // namespace t810

#endif /* INC_canCommandFailure_H */
