/* ipmCarrier.h: the IndustryPack carrier calls the driver makes.
 *
 * Provided by the carrier driver of the IOC (by the simulated carrier in
 * the host build); the driver library leaves them to be resolved where
 * the executable is linked. Status 0 is success; the driver passes any
 * other status on unchanged. A carrier in place of the real one answers
 * with the codes below, (ipmCarrierModule << 16) | code.
 */
#ifndef INC_ipmCarrier_H
#define INC_ipmCarrier_H

#ifdef __cplusplus
extern "C" {
#endif

#define ipmCarrierModule 520
#define S_ipm_badCarrier ((ipmCarrierModule << 16) | 1)  /* no such carrier */
#define S_ipm_badSlot    ((ipmCarrierModule << 16) | 2)  /* no such slot */
#define S_ipm_noModule   ((ipmCarrierModule << 16) | 3)  /* slot is empty */
#define S_ipm_badModule  ((ipmCarrierModule << 16) | 4)  /* other module type */
#define S_ipm_badAddress ((ipmCarrierModule << 16) | 5)  /* bad address space */
#define S_ipm_badCommand ((ipmCarrierModule << 16) | 6)  /* unknown irq command */

/* ipmIrqCmd commands used by the driver */
enum {
    ipmIrqEnable = 9,    /* enable the slot's interrupt line */
    ipmIrqDisable = 15,  /* disable it and drop any pending request */
    ipmIrqClear = 16     /* drop a pending request; the line stays as it was */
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
