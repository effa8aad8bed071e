/* canDump.h: how the driver's frame paths feed a running dump (canDump,
 * canDump.cpp).
 *
 * The receive thread calls dumpFrame for every frame it takes from the
 * receive queue, canWrite for every frame it is about to load into the
 * transmit buffer. With no dump running that is one relaxed load of the
 * bus's dump pointer; with one, the frame is filtered, stamped and pushed
 * into the dump's ring without waiting (canDumpRing.h).
 *
 * Private to the driver.
 */
#ifndef INC_canDump_H
#define INC_canDump_H

#include "t810Device.h"

namespace t810 {

/* The slow path: a dump runs, or just ended. */
void dumpCapture(t810Device *bus, const canFrame &frame);

inline void dumpFrame(t810Device *bus, const canFrame &frame)
{
    if (__atomic_load_n(&bus->dump, __ATOMIC_RELAXED))
        dumpCapture(bus, frame);
}

} // namespace t810

#endif /* INC_canDump_H */
