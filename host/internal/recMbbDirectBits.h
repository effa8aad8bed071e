// recMbbDirectBits.h: the sixteen bit fields B0..BF of mbbiDirect and
// mbboDirect.
#ifndef INC_recMbbDirectBits_H
#define INC_recMbbDirectBits_H

#include "epicsTypes.h"

namespace host {
namespace rec {

constexpr unsigned bitCount = 16;

// The sixteen bit fields as X(NAME, member), in order.
#define HOST_MBB_BITS(X)                                                                                   \
    X(B0, b0), X(B1, b1), X(B2, b2), X(B3, b3), X(B4, b4), X(B5, b5), X(B6, b6), X(B7, b7), X(B8, b8), \
        X(B9, b9), X(BA, ba), X(BB, bb), X(BC, bc), X(BD, bd), X(BE, be), X(BF, bf)

template <typename R>
struct Bits {
    static constexpr epicsUInt8 R::*fields[bitCount] = {&R::b0, &R::b1, &R::b2, &R::b3, &R::b4, &R::b5, &R::b6, &R::b7, &R::b8, &R::b9, &R::ba, &R::bb, &R::bc, &R::bd, &R::be, &R::bf};

    // B0..BF from VAL.
    static void fromValue(R *prec)
    {
        for (unsigned i = 0; i < bitCount; i++)
            prec->*fields[i] = (prec->val >> i) & 1;
    }

    // VAL from B0..BF.
    static void toValue(R *prec)
    {
        for (unsigned i = 0; i < bitCount; i++) {
            if (prec->*fields[i])
                prec->val |= static_cast<epicsUInt16>(1u << i);
            else
                prec->val &= static_cast<epicsUInt16>(~(1u << i));
        }
    }

    // The bit a field is, or -1.
    static int indexOf(const R *prec, const void *field)
    {
        for (unsigned i = 0; i < bitCount; i++) {
            if (&(prec->*fields[i]) == field)
                return static_cast<int>(i);
        }
        return -1;
    }
};

}  // namespace rec
}  // namespace host

#endif  // INC_recMbbDirectBits_H
