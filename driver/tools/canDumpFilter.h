/* canDumpFilter.h: which frames a dump writes, in candump's filter syntax.
 *
 *   filters = filter { "," filter }
 *   filter  = id ":" mask      passes when  received & mask == id & mask
 *           | id "~" mask      passes when  received & mask != id & mask
 *           | "#" mask         error events whose class bits mask has
 *
 * id and mask are 1 to 8 hex digits. "received" is the frame's identifier,
 * with 0x40000000 (candump's remote-request flag) added for a remote
 * request, so "123:7FF" passes data frames and remote requests of 0x123,
 * "123:400007FF" its data frames alone. A frame passes when any filter
 * passes it; no filter at all passes every frame.
 *
 *   123:7FF           identifier 0x123
 *   100:700,200:7FF   0x100 to 0x1FF, and 0x200
 *   123~7FF           every identifier but 0x123
 *   0:40000000        data frames only
 *
 * Private to the driver (and to white-box tests).
 */
#ifndef INC_canDumpFilter_H
#define INC_canDumpFilter_H

#include <epicsTypes.h>

#include "canBus.h"

namespace t810 {

/* candump's flag for a remote request in a filter's identifier */
constexpr epicsUInt32 dumpRemoteFlag = 0x40000000u;

struct DumpFilter {
    epicsUInt32 id;
    epicsUInt32 mask;
    bool inverse;
};

struct DumpFilters {
    static constexpr unsigned most = 16;
    unsigned count;
    DumpFilter filter[most];
    /* candump's "#mask": the error classes dumped. Without filters every
     * frame and every error event is dumped; with filters only those, and
     * error events only when a mask names their class. */
    bool errorMaskGiven;
    epicsUInt32 errorMask;

    bool passesError(epicsUInt32 classBits) const
    {
        if (count == 0 && !errorMaskGiven) return true;
        return errorMaskGiven && (classBits & errorMask) != 0;
    }

    bool passes(const canFrame &frame) const
    {
        if (count == 0) return true;
        const epicsUInt32 received =
            frame.identifier | (frame.rtr == canRemoteRequest ? dumpRemoteFlag : 0u);
        for (unsigned i = 0; i < count; ++i) {
            const DumpFilter &f = filter[i];
            if (((received & f.mask) == (f.id & f.mask)) != f.inverse) return true;
        }
        return false;
    }
};

/* The accepted forms, for messages that refuse a text. */
extern const char dumpFilterForms[];

/* The filters of the text (null or "": none); null on success, else why
 * the text is refused (filters then unchanged). */
const char *parseDumpFilters(const char *text, DumpFilters &filters);

} // namespace t810

#endif /* INC_canDumpFilter_H */
