/* t810WindowBoard.cpp: the board's window accessors, plain volatile
 * accesses to the window the carrier driver maps.
 *
 * The IOC's board is 32-bit big-endian PowerPC: the 16-bit word at an
 * even offset has the byte at the odd offset after it, the controller
 * register, as its low-order byte, which is what t810Window.h promises.
 * On a little-endian host that byte would be the high-order one.
 */
#include "t810Window.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
#pragma message("t810WindowBoard.cpp: the 16-bit window accesses assume the big-endian board; " \
                "on this host the register would be the word's high-order byte")
#endif

namespace {

volatile epicsUInt16 *wordAt(volatile void *window, unsigned offset)
{
    return reinterpret_cast<volatile epicsUInt16 *>(
        static_cast<volatile char *>(window) + offset);
}

} // namespace

extern "C" {

epicsUInt8 t810WindowRead8(volatile void *window, unsigned offset)
{
    return static_cast<volatile epicsUInt8 *>(window)[offset];
}

void t810WindowWrite8(volatile void *window, unsigned offset, epicsUInt8 value)
{
    static_cast<volatile epicsUInt8 *>(window)[offset] = value;
}

epicsUInt16 t810WindowRead16(volatile void *window, unsigned offset)
{
    return *wordAt(window, offset);
}

void t810WindowWrite16(volatile void *window, unsigned offset, epicsUInt16 value)
{
    *wordAt(window, offset) = value;
}

} // extern "C"
