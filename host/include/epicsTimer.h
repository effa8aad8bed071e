/* epicsTimer.h: timer queues, each served by one thread (C interface). */
#ifndef INC_epicsTimer_H
#define INC_epicsTimer_H

#include "shareLib.h"
#include "epicsTime.h"

typedef struct epicsTimerForC *epicsTimerId;
typedef void (*epicsTimerCallback)(void *pPrivate);
typedef struct epicsTimerQueueActiveForC *epicsTimerQueueId;

#ifdef __cplusplus
extern "C" {
#endif

/* okToShare non-zero: one queue (and thread) per priority for all takers. */
epicsShareFunc epicsTimerQueueId epicsShareAPI epicsTimerQueueAllocate(
    int okToShare, unsigned int threadPriority);
epicsShareFunc void epicsShareAPI epicsTimerQueueRelease(epicsTimerQueueId queue);
epicsShareFunc epicsTimerId epicsShareAPI epicsTimerQueueCreateTimer(
    epicsTimerQueueId queue, epicsTimerCallback callback, void *arg);
epicsShareFunc void epicsShareAPI epicsTimerQueueDestroyTimer(
    epicsTimerQueueId queue, epicsTimerId id);
epicsShareFunc void epicsShareAPI epicsTimerStartTime(epicsTimerId id, const epicsTimeStamp *pTime);
/* Re-arms a timer that is already pending. */
epicsShareFunc void epicsShareAPI epicsTimerStartDelay(epicsTimerId id, double delaySeconds);
/* Returns only when the callback is not running (except when called from
 * the callback itself). */
epicsShareFunc void epicsShareAPI epicsTimerCancel(epicsTimerId id);

#ifdef __cplusplus
}
#endif

#endif /* INC_epicsTimer_H */
