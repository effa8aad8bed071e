/* pca82c200.h: register map of the TIP810 module (PCA82C200 controller in
 * BasicCAN layout plus the module's vector register), the register
 * accessors, frame packing helpers and the bit-timing table.
 *
 * Private to the driver. Controller register n is the byte at offset
 * 2n+1 of the module's window; the data registers are also reached as
 * 16-bit words at the even offset below, the data in the low-order byte.
 */
#ifndef INC_pca82c200_H
#define INC_pca82c200_H

#include <epicsTypes.h>

#include "t810Window.h"

namespace pca {

/* ---- byte offsets in the window ------------------------------------- */
constexpr unsigned regOffset(unsigned n) { return 2 * n + 1; }

constexpr unsigned CONTROL      = regOffset(0);   /* 0x01 */
constexpr unsigned COMMAND      = regOffset(1);   /* 0x03 */
constexpr unsigned STATUS       = regOffset(2);   /* 0x05 */
constexpr unsigned INTERRUPT    = regOffset(3);   /* 0x07 */
constexpr unsigned ACCEPT_CODE  = regOffset(4);   /* 0x09 */
constexpr unsigned ACCEPT_MASK  = regOffset(5);   /* 0x0B */
constexpr unsigned BUS_TIMING0  = regOffset(6);   /* 0x0D */
constexpr unsigned BUS_TIMING1  = regOffset(7);   /* 0x0F */
constexpr unsigned OUTPUT_CTRL  = regOffset(8);   /* 0x11 */
constexpr unsigned TEST         = regOffset(9);   /* 0x13 */
constexpr unsigned TX_ID        = regOffset(10);  /* 0x15 */
constexpr unsigned TX_DESC      = regOffset(11);  /* 0x17 */
constexpr unsigned RX_ID        = regOffset(20);  /* 0x29 */
constexpr unsigned RX_DESC      = regOffset(21);  /* 0x2B */
constexpr unsigned CLOCK_DIV    = regOffset(31);  /* 0x3F */
constexpr unsigned VECTOR       = 0x41;           /* module's vector register */
constexpr unsigned WINDOW_SIZE  = 0x42;

constexpr unsigned DATA_BYTES   = 8;
/* word offsets of data byte i (the register is the word's low-order byte) */
constexpr unsigned txDataWord(unsigned i) { return 0x18 + 2 * i; }
constexpr unsigned rxDataWord(unsigned i) { return 0x2C + 2 * i; }

/* ---- control register ------------------------------------------------ */
constexpr epicsUInt8 CR_RR  = 0x01;   /* reset request */
constexpr epicsUInt8 CR_RIE = 0x02;   /* receive interrupt enable */
constexpr epicsUInt8 CR_TIE = 0x04;   /* transmit interrupt enable */
constexpr epicsUInt8 CR_EIE = 0x08;   /* error interrupt enable */
constexpr epicsUInt8 CR_OIE = 0x10;   /* overrun interrupt enable */
constexpr epicsUInt8 CR_RUN = CR_RIE | CR_TIE | CR_EIE | CR_OIE;   /* 0x1E */

/* ---- command register ------------------------------------------------ */
constexpr epicsUInt8 CMR_TR  = 0x01;  /* transmission request */
constexpr epicsUInt8 CMR_AT  = 0x02;  /* abort transmission */
constexpr epicsUInt8 CMR_RRB = 0x04;  /* release receive buffer */
constexpr epicsUInt8 CMR_CDO = 0x08;  /* clear data overrun */
constexpr epicsUInt8 CMR_GTS = 0x10;  /* go to sleep */

/* ---- status register ------------------------------------------------- */
constexpr epicsUInt8 SR_RBS = 0x01;   /* receive buffer status: frame waiting */
constexpr epicsUInt8 SR_DOS = 0x02;   /* data overrun */
constexpr epicsUInt8 SR_TBS = 0x04;   /* transmit buffer released */
constexpr epicsUInt8 SR_TCS = 0x08;   /* transmission complete */
constexpr epicsUInt8 SR_RS  = 0x10;   /* receiving */
constexpr epicsUInt8 SR_TS  = 0x20;   /* transmitting */
constexpr epicsUInt8 SR_ES  = 0x40;   /* error status (warning limit) */
constexpr epicsUInt8 SR_BS  = 0x80;   /* bus status: bus-off */
constexpr epicsUInt8 SR_BUS_BITS = SR_BS | SR_ES;

/* ---- interrupt register (cleared by reading) ------------------------- */
constexpr epicsUInt8 IR_RI  = 0x01;   /* receive */
constexpr epicsUInt8 IR_TI  = 0x02;   /* transmit */
constexpr epicsUInt8 IR_EI  = 0x04;   /* error */
constexpr epicsUInt8 IR_DOI = 0x08;   /* data overrun */
constexpr epicsUInt8 IR_WUI = 0x10;   /* wake-up */

/* ---- values written at configuration ---------------------------------- */
constexpr epicsUInt8 ACCEPT_CODE_ALL = 0x00;
constexpr epicsUInt8 ACCEPT_MASK_ALL = 0xFF;  /* every identifier accepted */
/* normal output mode, both transmit outputs push-pull, not inverted */
constexpr epicsUInt8 OUTPUT_CTRL_NORMAL = 0xDA;

/* ---- descriptor byte --------------------------------------------------- */
constexpr epicsUInt8 DESC_RTR      = 0x10;
constexpr epicsUInt8 DESC_DLC_MASK = 0x0F;
constexpr unsigned   DESC_ID_SHIFT = 5;     /* identifier bits 2..0 in 7..5 */
constexpr unsigned   ID_HIGH_SHIFT = 3;     /* identifier bits 10..3 */
constexpr epicsUInt16 ID_MASK      = 0x7FF;

constexpr epicsUInt8 idRegister(epicsUInt16 id)
{
    return static_cast<epicsUInt8>((id >> ID_HIGH_SHIFT) & 0xFF);
}
constexpr epicsUInt8 descriptor(epicsUInt16 id, bool remote, unsigned length)
{
    return static_cast<epicsUInt8>(((id << DESC_ID_SHIFT) & 0xE0) |
                                   (remote ? DESC_RTR : 0) |
                                   (length & DESC_DLC_MASK));
}
constexpr epicsUInt16 identifierOf(epicsUInt8 idReg, epicsUInt8 desc)
{
    return static_cast<epicsUInt16>(((idReg << ID_HIGH_SHIFT) |
                                     (desc >> DESC_ID_SHIFT)) & ID_MASK);
}

/* ---- bit timing -------------------------------------------------------- */
struct RateRow {
    epicsInt32 rate;          /* kbit/s, negative: alternative timing */
    epicsUInt8 btr0;
    epicsUInt8 btr1;
};

} // namespace pca

namespace t810 {

/* The bit-timing table, ended by a row of rate 0. */
extern const pca::RateRow rateTable[];

/* The row for busRate, or null when 0 or not in the table. */
const pca::RateRow *t810FindRate(epicsInt32 busRate);

} // namespace t810

/* ---- register accessors ------------------------------------------------
 * Every register access of the driver goes through these four, over the
 * window accessors of t810Window.h: volatile accesses on the board, the
 * simulated module in the host build.
 */
inline epicsUInt8 t810RegRead(volatile void *chip, unsigned offset)
{
    return t810WindowRead8(chip, offset);
}
inline void t810RegWrite(volatile void *chip, unsigned offset, epicsUInt8 value)
{
    t810WindowWrite8(chip, offset, value);
}
/* the data register is the word's low-order byte */
inline epicsUInt8 t810DataRead(volatile void *chip, unsigned wordOffset)
{
    return static_cast<epicsUInt8>(t810WindowRead16(chip, wordOffset) & 0xFF);
}
inline void t810DataWrite(volatile void *chip, unsigned wordOffset, epicsUInt8 value)
{
    t810WindowWrite16(chip, wordOffset, value);
}

#endif /* INC_pca82c200_H */
