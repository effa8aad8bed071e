/* callback.h: deferred calls run by the callback threads, one per priority. */
#ifndef INC_callback_H
#define INC_callback_H

#include "shareLib.h"

#define NUM_CALLBACK_PRIORITIES 3
#define priorityLow     0
#define priorityMedium  1
#define priorityHigh    2

typedef struct callbackPvt {
    void (*callback)(struct callbackPvt *);
    int priority;
    void *user;
    void *timer;   /* owned by callbackRequestDelayed: zero-initialise */
} CALLBACK;

#define callbackSetCallback(PFUN, PCALLBACK) ((PCALLBACK)->callback = (PFUN))
#define callbackSetPriority(PRIORITY, PCALLBACK) ((PCALLBACK)->priority = (PRIORITY))
#define callbackSetUser(USER, PCALLBACK) ((PCALLBACK)->user = (void *)(USER))
#define callbackGetUser(USER, PCALLBACK) ((USER) = (void *)((CALLBACK *)(PCALLBACK))->user)

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the callback threads; callbackRequest does so too when needed. */
epicsShareFunc void epicsShareAPI callbackInit(void);
/* Never blocks; safe from interrupt context. A request that finds its
 * priority's queue full is refused; the first refusal after the queue's
 * thread last took a request is reported, the others are silent. */
epicsShareFunc void epicsShareAPI callbackRequest(CALLBACK *pCallback);
epicsShareFunc void epicsShareAPI callbackRequestDelayed(CALLBACK *pCallback, double seconds);
/* Queues dbScanLock, the record's process entry and dbScanUnlock. */
epicsShareFunc void epicsShareAPI callbackRequestProcessCallback(CALLBACK *pCallback,
    int Priority, void *pRec);

#ifdef __cplusplus
}
#endif

#endif /* INC_callback_H */
