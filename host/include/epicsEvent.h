/* epicsEvent.h: binary semaphores. */
#ifndef INC_epicsEvent_H
#define INC_epicsEvent_H

#include "shareLib.h"

/* Declares binary semaphores behind an opaque handle. A signal makes the event full and a
   successful wait empties it again, so several signals before a wait release only one wait. */
typedef struct epicsEventOSD *epicsEventId;

typedef enum {
    epicsEventEmpty = 0,
    epicsEventFull = 1
} epicsEventInitialState;

/* Success is zero, so a status used directly as a condition is true on time-out or error; compare
   with epicsEventWaitOK instead. */
typedef enum {
    epicsEventWaitOK = 0,
    epicsEventWaitTimeout = 1,
    epicsEventWaitError = 2
} epicsEventWaitStatus;

#ifdef __cplusplus
extern "C" {
#endif

epicsShareFunc epicsEventId epicsShareAPI epicsEventCreate(epicsEventInitialState initialState);
epicsShareFunc epicsEventId epicsShareAPI epicsEventMustCreate(epicsEventInitialState initialState);
epicsShareFunc void epicsShareAPI epicsEventDestroy(epicsEventId id);
/* Safe from interrupt context: takes no lock. */
epicsShareFunc void epicsShareAPI epicsEventSignal(epicsEventId id);
epicsShareFunc epicsEventWaitStatus epicsShareAPI epicsEventWait(epicsEventId id);
/* A time-out of 0 s or less does not wait. */
epicsShareFunc epicsEventWaitStatus epicsShareAPI epicsEventWaitWithTimeout(epicsEventId id, double timeOut);
epicsShareFunc epicsEventWaitStatus epicsShareAPI epicsEventTryWait(epicsEventId id);

#ifdef __cplusplus
}
#endif

#endif /* INC_epicsEvent_H */
