/* devCanByte.h: what the bi, bo, mbbi, mbbo, mbbiDirect and mbboDirect
 * kinds share. Their value is one byte of the frame, at the address's
 * offset; the parameter (0 to 7) is the bit number of a bi or bo and the
 * shift of a group of bits for the others. A kind is one of the two bases
 * below with its messages and message handler added.
 *
 * Private to the device support.
 */
#ifndef INC_devCanByte_H
#define INC_devCanByte_H

#include <stdio.h>

#include "devCan.h"

namespace devcan {

struct ByteFields {
    epicsUInt32 data;   /* input: the byte last received; output: RVAL AND MASK last sent */
};

inline bool validBit(const canAddress &address)
{
    return address.parameter >= 0 && address.parameter <= 7;
}

/* bi, bo: MASK is the bit. mbbi, mbbo, mbbiDirect, mbboDirect: the record
 * support made MASK from NOBT; it is moved up to the group's place. */
template <class Record, bool group>
bool setUpBits(Record &rec, const canAddress &address)
{
    if (!validBit(address))
        return false;
    if constexpr (group) {
        rec.shft = static_cast<decltype(rec.shft)>(address.parameter);
        rec.mask = rec.mask << address.parameter;
    } else {
        rec.mask = 1u << address.parameter;
    }
    return true;
}

/* What setUpBits refused, in words for the operator. */
template <bool group>
void describeBits(const canAddress &address, char *text, size_t size)
{
    snprintf(text, size, "%s %d (the parameter) is not 0 to 7", group ? "shift" : "bit number",
             static_cast<int>(address.parameter));
}

template <class R, bool group>
struct ByteInput {
    using Record = R;
    using Fields = ByteFields;
    static constexpr Direction direction = Direction::input;
    static constexpr Results results =
        Results().onInit(convertRval).onNoBus(noConversion).onPending(noConversion).onRequest(noConversion);

    static DBLINK &link(Record &rec) { return rec.inp; }
    static bool setUp(Record &rec, const canAddress &address, Fields &)
    {
        return setUpBits<Record, group>(rec, address);
    }
    static void refusal(const canAddress &address, char *text, size_t size)
    {
        describeBits<group>(address, text, size);
    }
    static bool store(Fields &f, const canAddress &address, const canFrame &frame)
    {
        storeRelaxed(f.data, static_cast<epicsUInt32>(frameByte(frame, address.offset)));
        return true;
    }
    /* not shifted here: the record support applies SHFT */
    static long take(Record &rec, const Fields &f)
    {
        rec.rval = loadRelaxed(f.data) & rec.mask;
        return 0;
    }
};

template <class R, bool group>
struct ByteOutput {
    using Record = R;
    using Fields = ByteFields;
    static constexpr Direction direction = Direction::output;
    static constexpr Results results =
        Results().onInit(noConversion).onNoBus(failed).onPending(failed).onRequest(convertRval);

    static DBLINK &link(Record &rec) { return rec.out; }
    static bool setUp(Record &rec, const canAddress &address, Fields &)
    {
        return setUpBits<Record, group>(rec, address);
    }
    static void refusal(const canAddress &address, char *text, size_t size)
    {
        describeBits<group>(address, text, size);
    }
    /* The frame reaches up to the value's byte; the bytes before it are 0. */
    static bool fill(Record &rec, const canAddress &address, Fields &f, canFrame &frame)
    {
        const epicsUInt32 value = rec.rval & rec.mask;
        f.data = value;
        frame.length = static_cast<epicsUInt8>(address.offset + 1);
        frame.data[address.offset] = static_cast<epicsUInt8>(value);
        return true;
    }
};

} // namespace devcan

#endif /* INC_devCanByte_H */
