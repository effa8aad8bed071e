/* canErrSymbols.cpp: the driver's and the CAN layer's status codes in the
 * framework's error-symbol table, so that its messages (a record's
 * initialisation error, errMessage, errSymLookup) show their text.
 *
 * Added when the library is loaded: 3.14 builds its table once, at the
 * first look-up, from what has been added by then; 7.0 adds at any time.
 * t810Config.cpp refers to errSymbolsLinked, so that a static link that
 * takes the driver takes this object too (one nothing refers to is left
 * out of the program, and its constructor with it). */
/* errSymbolAdd: declared in errMdef.h by 3.14, in errSymTbl.h by 7.0 */
#include <errMdef.h>
#include <errSymTbl.h>

#include "canBus.h"
#include "canErrSymbols.h"

namespace {

struct Symbol {
    long status;
    const char *text;
};

constexpr Symbol symbols[] = {
    {t810ErrDuplicateBus, "TIP810: a bus of that name, or on that carrier and slot, already exists"},
    {t810ErrBusRate, "TIP810: bus rate not supported"},
    {t810ErrNotDevice, "TIP810: not a valid bus, or its read failed"},
    {t810ErrTxBusy, "TIP810: transmit buffer not free"},
    {t810ErrTimeout, "TIP810: timed out"},
    {t810ErrBusStopped, "TIP810: bus stopped"},
    {t810ErrStarted, "TIP810: the driver has started (iocInit): too late to configure a bus"},
    {canErrFrame, "CAN: frame, identifier or handler out of range"},
    {canErrAddress, "CAN: bad CAN address"},  /* also t810Create without a name */
    {canErrNoBus, "CAN: no such bus"},
    {canErrNoHandler, "CAN: no such handler"},
};

struct Registration {
    Registration()
    {
        /* 3.14 takes the text as char * but only keeps the pointer */
        for (const Symbol &s : symbols)
            errSymbolAdd(s.status, const_cast<char *>(s.text));
    }
};

const Registration registration;

} // namespace

extern const char t810::errSymbolsLinked = 1;
