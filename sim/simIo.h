/* simIo.h: register access to a simulated IndustryPack module window.
 *
 * The window base is the address ipmBaseAddr() returned for the module's
 * slot. Byte accesses take any offset; word accesses take an even offset
 * and carry the odd register in the low-order 8 bits, as on the
 * big-endian board. Callable from any thread and from interrupt context.
 */
#ifndef INC_simIo_H
#define INC_simIo_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned char simIoRead8(volatile void *window, unsigned offset);
void simIoWrite8(volatile void *window, unsigned offset, unsigned char value);
unsigned short simIoRead16(volatile void *window, unsigned offset);
void simIoWrite16(volatile void *window, unsigned offset, unsigned short value);

#ifdef __cplusplus
}
#endif

#endif /* INC_simIo_H */
