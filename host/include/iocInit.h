/* iocInit.h: IOC initialisation. */
#ifndef INC_iocInit_H
#define INC_iocInit_H

#include "shareLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* iocBuild then iocRun; 0 on success. */
epicsShareFunc int iocInit(void);
/* Drivers, device support and records initialised, PINI records processed. */
epicsShareFunc int iocBuild(void);
/* Scanning started: periodic threads, I/O Intr, interruptAccept. */
epicsShareFunc int iocRun(void);

#ifdef __cplusplus
}
#endif

#endif /* INC_iocInit_H */
