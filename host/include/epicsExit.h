/* epicsExit.h: exit hooks. */
#ifndef INC_epicsExit_H
#define INC_epicsExit_H

#include "shareLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hooks run once, newest first, at epicsExit or normal process exit;
 * 0 on success, -1 on failure. */
epicsShareFunc int epicsShareAPI epicsAtExit(void (*epicsExitFunc)(void *arg), void *arg);
epicsShareFunc void epicsShareAPI epicsExit(int status);

#ifdef __cplusplus
}
#endif

#endif /* INC_epicsExit_H */
