/* epicsThread.h: named threads with a priority. */
#ifndef INC_epicsThread_H
#define INC_epicsThread_H

#include "shareLib.h"

/* Declares thread creation, a stack-size lookup and a sleep in seconds. A new thread is given a
   name, a priority, a stack size and a function with its single pointer argument. */
typedef void (*EPICSTHREADFUNC)(void *parm);
typedef struct epicsThreadOSD *epicsThreadId;

typedef enum {
    epicsThreadStackSmall = 0,
    epicsThreadStackMedium = 1,
    epicsThreadStackBig = 2
} epicsThreadStackSizeClass;

/* Larger numbers are more urgent, within 0 to 99. */
#define epicsThreadPriorityMax          99
#define epicsThreadPriorityMin           0
#define epicsThreadPriorityLow          10
#define epicsThreadPriorityMedium       50
#define epicsThreadPriorityHigh         90
#define epicsThreadPriorityCAServerLow  20
#define epicsThreadPriorityCAServerHigh 40
#define epicsThreadPriorityScanLow      60
#define epicsThreadPriorityScanHigh     70
/* Equal to BaseMax and one above High (90), which leaves 92 to 99 above the named levels. */
#define epicsThreadPriorityIocsh        91
#define epicsThreadPriorityBaseMax      91

#ifdef __cplusplus
extern "C" {
#endif

epicsShareFunc unsigned int epicsShareAPI epicsThreadGetStackSize(epicsThreadStackSizeClass size);
/* stackSize takes the result of epicsThreadGetStackSize, not the class itself: epicsThreadStackBig
   would pass just 2. */
epicsShareFunc epicsThreadId epicsShareAPI epicsThreadCreate(const char *name,
    unsigned int priority, unsigned int stackSize, EPICSTHREADFUNC funptr, void *parm);
epicsShareFunc void epicsShareAPI epicsThreadSleep(double seconds);

#ifdef __cplusplus
}
#endif

#endif /* INC_epicsThread_H */
