/* canDump.h: how the driver's frame paths and bus events feed a running
 * dump (canDump, canDump.cpp).
 *
 * The receive thread calls dumpFrame for every frame it takes from the
 * receive queue, canWrite dumpSentFrame for every frame it is about to load
 * into the transmit buffer, and the bus-state tracker dumpEvent for every
 * bus event (also in interrupt context). With no dump running that is one
 * relaxed load of the bus's dump pointer; with one, the entry is
 * filtered, stamped and pushed into the dump's ring without waiting
 * (canDumpRing.h).
 *
 * Private to the driver.
 */
#ifndef INC_canDump_H
#define INC_canDump_H

#include "canBusState.h"
#include "canDumpRing.h"
#include "t810Device.h"

namespace t810 {

/* The slow path: a dump runs, or just ended. */
void dumpCapture(t810Device *bus, const canFrame &frame, DumpKind kind);
/* The event as the error frame can-utils would log for it; from is the
 * state before the event. */
void dumpEventCapture(t810Device *bus, BusEvent event, BusState from);

inline void dumpFrame(t810Device *bus, const canFrame &frame)
{
    if (__atomic_load_n(&bus->dump, __ATOMIC_RELAXED))
        dumpCapture(bus, frame, DumpKind::received);
}

inline void dumpSentFrame(t810Device *bus, const canFrame &frame)
{
    if (__atomic_load_n(&bus->dump, __ATOMIC_RELAXED))
        dumpCapture(bus, frame, DumpKind::sent);
}

inline void dumpEvent(t810Device *bus, BusEvent event, BusState from)
{
    if (__atomic_load_n(&bus->dump, __ATOMIC_RELAXED))
        dumpEventCapture(bus, event, from);
}

} // namespace t810

#endif /* INC_canDump_H */
