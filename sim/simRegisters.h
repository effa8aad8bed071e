/* simRegisters.h: the simulated TIP810's register window.
 *
 * Controller register n is the byte at offset 2n+1; the data registers are
 * also reached as 16-bit words at the even offset below them, the register
 * in the low-order byte. The module's vector register is the byte at 0x41.
 */
#ifndef INC_simRegisters_H
#define INC_simRegisters_H

#include <cstdint>

namespace sim {
namespace reg {

constexpr unsigned offsetOf(unsigned n) { return 2 * n + 1; }
constexpr unsigned registerOf(unsigned offset) { return (offset - 1) / 2; }

enum : unsigned {
    CONTROL = 0, COMMAND = 1, STATUS = 2, INTERRUPT = 3,
    ACCEPT_CODE = 4, ACCEPT_MASK = 5, TIMING0 = 6, TIMING1 = 7,
    OUTPUT = 8, TEST = 9,
    TX_ID = 10, TX_DESC = 11, TX_DATA = 12,     /* 12..19 */
    RX_ID = 20, RX_DESC = 21, RX_DATA = 22,     /* 22..29 */
    CLOCK_DIV = 31,
    REGISTERS = 32
};

constexpr unsigned VECTOR_OFFSET = 0x41;
constexpr unsigned WINDOW_BYTES = 0x80;        /* IndustryPack I/O space */

constexpr unsigned txDataWord(unsigned i) { return 0x18 + 2 * i; }
constexpr unsigned rxDataWord(unsigned i) { return 0x2C + 2 * i; }

/* control */
constexpr std::uint8_t CR_RR = 0x01, CR_RIE = 0x02, CR_TIE = 0x04,
                       CR_EIE = 0x08, CR_OIE = 0x10;
/* command */
constexpr std::uint8_t CMD_TR = 0x01, CMD_AT = 0x02, CMD_RRB = 0x04,
                       CMD_CDO = 0x08, CMD_GTS = 0x10;
/* status */
constexpr std::uint8_t SR_RBS = 0x01, SR_DOS = 0x02, SR_TBS = 0x04,
                       SR_TCS = 0x08, SR_RS = 0x10, SR_TS = 0x20,
                       SR_ES = 0x40, SR_BS = 0x80;
/* interrupt (cleared by reading) */
constexpr std::uint8_t IR_RI = 0x01, IR_TI = 0x02, IR_EI = 0x04,
                       IR_DOI = 0x08, IR_WUI = 0x10;
/* descriptor */
constexpr std::uint8_t DESC_RTR = 0x10, DESC_LENGTH = 0x0F;

constexpr unsigned warningLimit = 96;
constexpr unsigned passiveLimit = 128;
constexpr unsigned busOffLimit = 255;          /* bus-off above this */

} // namespace reg
} // namespace sim

#endif /* INC_simRegisters_H */
