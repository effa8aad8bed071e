/* epicsInterrupt.h: interrupt locking and interrupt-context services. */
#ifndef INC_epicsInterrupt_H
#define INC_epicsInterrupt_H

#include "shareLib.h"

#ifdef __cplusplus
extern "C" {
#endif

epicsShareFunc int epicsShareAPI epicsInterruptLock(void);
epicsShareFunc void epicsShareAPI epicsInterruptUnlock(int key);
epicsShareFunc int epicsShareAPI epicsInterruptIsInterruptContext(void);
/* Prints the message as one line; never blocks. */
epicsShareFunc void epicsShareAPI epicsInterruptContextMessage(const char *message);

#ifdef __cplusplus
}
#endif

#endif /* INC_epicsInterrupt_H */
