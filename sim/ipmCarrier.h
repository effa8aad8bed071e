/* ipmCarrier.h: the IndustryPack carrier calls the CAN driver makes.
 *
 * Implemented here by the simulated carrier. Status 0 is success; a
 * failure is (simCarrierModule << 16) | code.
 *
 * ipmIrqCmd commands used by the driver:
 *   9   enable the slot's interrupt line
 *   15  disable the slot's interrupt line and drop any pending request
 *   16  clear a pending interrupt request (line stays as it was)
 */
#ifndef INC_ipmCarrier_H
#define INC_ipmCarrier_H

#ifdef __cplusplus
extern "C" {
#endif

#define simCarrierModule 520
#define S_ipm_badCarrier ((simCarrierModule << 16) | 1)  /* no such carrier */
#define S_ipm_badSlot    ((simCarrierModule << 16) | 2)  /* no such slot */
#define S_ipm_noModule   ((simCarrierModule << 16) | 3)  /* slot is empty */
#define S_ipm_badModule  ((simCarrierModule << 16) | 4)  /* other module type */
#define S_ipm_badAddress ((simCarrierModule << 16) | 5)  /* bad address space */
#define S_ipm_badCommand ((simCarrierModule << 16) | 6)  /* unknown irq command */

enum {
    ipmIrqEnable = 9,
    ipmIrqDisable = 15,
    ipmIrqClear = 16
};

typedef void (*ipmIsr)(void *parameter);

int ipmValidate(int carrier, int slot, int manufacturerId, int modelId);
void *ipmBaseAddr(int carrier, int slot, int space);
int ipmIrqCmd(int carrier, int slot, int irqNumber, int cmd);
int ipmIntConnect(int carrier, int slot, int vector, ipmIsr routine,
                  void *parameter);

#ifdef __cplusplus
}
#endif

#endif /* INC_ipmCarrier_H */
