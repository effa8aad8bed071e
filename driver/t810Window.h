/* t810Window.h: byte and 16-bit access to an IndustryPack module's
 * register window.
 *
 * The window base is the address ipmBaseAddr() returned for the module's
 * slot. Byte accesses take any offset; 16-bit accesses take an even
 * offset and carry the register at the odd offset after it in the word's
 * low-order byte, as the big-endian board maps the module. Callable from
 * any thread and from interrupt context.
 *
 * Two implementations: the board's volatile accesses (board/t810WindowBoard.cpp,
 * compiled into the driver for the IOC) and the simulated modules' (sim/),
 * which the host build links into each executable beside the driver.
 */
#ifndef INC_t810Window_H
#define INC_t810Window_H

#include <epicsTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

epicsUInt8 t810WindowRead8(volatile void *window, unsigned offset);
void t810WindowWrite8(volatile void *window, unsigned offset, epicsUInt8 value);
epicsUInt16 t810WindowRead16(volatile void *window, unsigned offset);
void t810WindowWrite16(volatile void *window, unsigned offset, epicsUInt16 value);

#ifdef __cplusplus
}
#endif

#endif /* INC_t810Window_H */
