/* devCanAnalog.h: the value encoding shared by the ai and ao kinds.
 *
 * The address parameter p selects it: p = 0 is no value, or with the word
 * "float" an IEEE single and with "double" an IEEE double; any other p an
 * integer whose span is |p| (|p| - 1 when that is a power of two), held
 * in the fewest whole bytes, two's complement when p is negative.
 *
 * With the base of the analog kinds (AnalogKind) and their
 * special_linconv.
 *
 * Private to the device support.
 */
#ifndef INC_devCanAnalog_H
#define INC_devCanAnalog_H

#include <string.h>

#include <cstdint>

#include <epicsTypes.h>
#include <menuConvert.h>

#include "canBus.h"
#include "devCan.h"

namespace devcan {

/* sign values of a block whose mask is 0 */
constexpr epicsInt32 noValue = 0;
constexpr epicsInt32 ieeeSingle = 4;
constexpr epicsInt32 ieeeDouble = 8;

struct Encoding {
    epicsUInt32 mask;   /* all-ones mask of an integer; 0: not an integer */
    epicsInt32 sign;    /* integer: the mask's top bit if signed, else 0;
                           otherwise noValue, ieeeSingle or ieeeDouble */
};

inline epicsUInt32 magnitudeOf(epicsInt32 p)
{
    /* |-2147483648| is 2147483648 in 32 unsigned bits */
    return p < 0 ? 0u - static_cast<epicsUInt32>(p) : static_cast<epicsUInt32>(p);
}

inline epicsUInt32 spanOf(epicsInt32 p)
{
    const epicsUInt32 r = magnitudeOf(p);
    const bool powerOfTwo = r != 0 && (r & (r - 1)) == 0;
    return powerOfTwo ? r - 1 : r;
}

/* Parameters -1 and -2 have no integer (a span of 0 or 1) and name no
 * floating type: like 1 and 2 they carry no value. */
inline Encoding encodingOf(epicsInt32 p, const char *paramText)
{
    Encoding e{0, noValue};
    if (p == 0) {
        if (paramText && strcmp(paramText, "float") == 0)
            e.sign = ieeeSingle;
        else if (paramText && strcmp(paramText, "double") == 0)
            e.sign = ieeeDouble;
        return e;
    }
    const epicsUInt32 span = spanOf(p);
    if (span > 1) {
        std::uint64_t power = 1;
        while (power < span)
            power <<= 1;
        e.mask = static_cast<epicsUInt32>(power - 1);
        if (p < 0)
            e.sign = static_cast<epicsInt32>((e.mask >> 1) + 1);
    }
    return e;
}

/* Bytes of an integer with this mask. */
inline unsigned widthOf(epicsUInt32 mask)
{
    return mask <= 0xFF ? 1 : mask <= 0xFFFF ? 2 : mask <= 0xFFFFFF ? 3 : 4;
}

/* ESLO as one raw count of EGUF - EGUL, ROFF the shift of a signed raw
 * value onto 0 .. mask. A span of 0 (p = 1 or -1) has no step: ESLO is
 * left as it is rather than made infinite. */
template <class Record>
void setLinear(Record &rec, epicsInt32 p, epicsInt32 sign)
{
    const epicsUInt32 span = spanOf(p);
    rec.roff = static_cast<epicsUInt32>(sign);
    if (span != 0)
        rec.eslo = (rec.eguf - rec.egul) / static_cast<double>(span);
}

/* The encoding's conversion set-up of init_record. */
template <class Record>
void setUpConversion(Record &rec, epicsInt32 p, epicsInt32 sign)
{
    if (p == 0)
        return;
    if (rec.linr == menuConvertLINEAR)
        setLinear(rec, p, sign);
    else
        rec.roff = 0;
}

/* special_linconv: after a change of the conversion fields (after != 0),
 * whatever LINR holds. */
template <class Record>
long linearConversion(Record &rec, epicsInt32 p, epicsInt32 sign, int after)
{
    if (after && p != 0)
        setLinear(rec, p, sign);
    return 0;
}

/* ---- what the ai and ao kinds share ----------------------------------- */

/* The base of an analog kind (Kind: its Record and Fields, the fields
 * holding mask and sign), as ByteInput and ByteOutput are for the byte
 * kinds: the encoding and its conversion set-up at init_record. */
template <class R>
struct AnalogKind {
    template <class Fields>
    static bool setUp(R &rec, const canAddress &address, Fields &f)
    {
        const Encoding e = encodingOf(address.parameter, address.paramText);
        f.mask = e.mask;
        f.sign = e.sign;
        setUpConversion(rec, address.parameter, e.sign);
        return true;
    }
};

/* The table's special_linconv: the conversion set up again after a change
 * of its fields, for a record that was initialised. */
template <class Kind>
long specialLinconv(void *record, int after)
{
    using S = Support<Kind>;
    typename Kind::Record &rec = *static_cast<typename Kind::Record *>(record);
    const typename S::Block *block = S::blockOf(record);
    if (!block || !block->address.bus)
        return 0;   /* not initialised: nothing to set up */
    return linearConversion(rec, block->address.parameter, block->kind.sign, after);
}

} // namespace devcan

#endif /* INC_devCanAnalog_H */
