/* canAddressParse.h: canIoParse with where it stopped, for describing a
 * refused address to the operator (canAddressProblem.h).
 *
 * Private to the driver.
 */
#ifndef INC_canAddressParse_H
#define INC_canAddressParse_H

#include "canBus.h"

namespace t810 {

/* Where the parse of an address text ended, in the order of its steps. */
enum class AddressStop {
    accepted,       /* well formed, and the bus is configured */
    noText,         /* a null text */
    noName,         /* no letter or digit */
    noSeparator,    /* no '/' or ':' after the bus name's start */
    noMemory,       /* the bus name could not be copied */
    timeout,        /* the time-out is not followed by ':' */
    identifierEnd,  /* neither '.' nor a blank after the identifier */
    offsetRange,    /* the offset is above 7 */
    offsetEnd,      /* no blank after the offset */
    noBus,          /* well formed, but no bus of that name */
};

struct AddressParse {
    AddressStop stop = AddressStop::accepted;
    const char *field = nullptr;   /* the start of the field the stop is about */
    const char *end = nullptr;     /* the character the parse stopped at */
};

/* The bus name at the start of a link text, as canIoParse reads it: the
 * characters before it that are not ASCII letters or digits are skipped,
 * the name runs up to the first '/' or ':'. Every table's link finds its
 * bus this way. */
struct BusNameSplit {
    const char *name;        /* the name's first character; at the NUL if none */
    const char *separator;   /* the '/' or ':' after it, null if none */
};
BusNameSplit splitBusName(const char *text);

/* The configured bus named by the characters from start up to (not
 * including) end; null if none is configured, or without memory for the
 * name's copy. */
t810Device *busNamed(const char *start, const char *end);

/* canIoParse itself (same statuses, same fields written), telling in how
 * (may be null) where it stopped. */
epicsInt32 parseAddress(const char *canString, canAddress *pcanAddress, AddressParse *how);

} // namespace t810

#endif /* INC_canAddressParse_H */
