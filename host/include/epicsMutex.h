/* epicsMutex.h: recursive mutual exclusion. */
#ifndef INC_epicsMutex_H
#define INC_epicsMutex_H

#include "shareLib.h"

/* Lets C and C++ code create, take, release and destroy a mutex through an opaque handle; taking
   it returns a status that tells success from time-out or error. */
typedef struct epicsMutexParm *epicsMutexId;

typedef enum {
    epicsMutexLockOK = 0,
    epicsMutexLockTimeout = 1,
    epicsMutexLockError = 2
} epicsMutexLockStatus;

/* Stays a macro so that __FILE__ and __LINE__ expand at the caller. */
#define epicsMutexCreate() epicsMutexOsiCreate(__FILE__, __LINE__)

#ifdef __cplusplus
extern "C" {
#endif

epicsShareFunc epicsMutexId epicsShareAPI epicsMutexOsiCreate(const char *pFileName, int lineno);
epicsShareFunc epicsMutexLockStatus epicsShareAPI epicsMutexLock(epicsMutexId id);
epicsShareFunc void epicsShareAPI epicsMutexUnlock(epicsMutexId id);
epicsShareFunc void epicsShareAPI epicsMutexDestroy(epicsMutexId id);

#ifdef __cplusplus
}
#endif

#endif /* INC_epicsMutex_H */
