/* canSay.h: how the field tools (canSend, canDump, canStats) tell the
 * operator that something failed: the command, the status in decimal, as
 * every shell command prints one, the framework's text for it
 * (errSymLookup), and what it was about.
 *
 *   canSend: error 53084164 (...): bus 'can0' did not take the frame
 *
 * Private to the driver.
 */
#ifndef INC_canSay_H
#define INC_canSay_H

#include <epicsTypes.h>

namespace t810 {

/* One line on standard output; detail (printf format) may be null. */
void sayStatus(const char *command, epicsInt32 status, const char *detail, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace t810

#endif /* INC_canSay_H */
