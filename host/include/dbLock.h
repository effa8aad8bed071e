/* dbLock.h: per-record scan locks (recursive). */
#ifndef INC_dbLock_H
#define INC_dbLock_H

#include "shareLib.h"

/* Declares the lock and unlock pair for a record; the forward declaration suffices because only
   pointers are passed. */
struct dbCommon;

#ifdef __cplusplus
extern "C" {
#endif

epicsShareFunc void epicsShareAPI dbScanLock(struct dbCommon *precord);
epicsShareFunc void epicsShareAPI dbScanUnlock(struct dbCommon *precord);

#ifdef __cplusplus
}
#endif

#endif /* INC_dbLock_H */
