/* epicsTime.h: time stamps, seconds and nanoseconds since 1990-01-01 UTC. */
#ifndef INC_epicsTime_H
#define INC_epicsTime_H

#include "shareLib.h"
#include "epicsTypes.h"

/* Seconds from the POSIX epoch (1970) to the framework's epoch (1990). */
#define POSIX_TIME_AT_EPICS_EPOCH 631152000u

typedef struct epicsTimeStamp {
    epicsUInt32 secPastEpoch;
    epicsUInt32 nsec;
} epicsTimeStamp;

#ifdef __cplusplus
extern "C" {
#endif

/* Current wall-clock time; 0 on success. */
epicsShareFunc int epicsShareAPI epicsTimeGetCurrent(epicsTimeStamp *pDest);

#ifdef __cplusplus
}
#endif

#endif /* INC_epicsTime_H */
