/* hostHooks.h: test hooks of the host layer.
 *
 * Not part of the framework API: failure injection for the library's heap
 * allocations and host objects, and the interrupt-context marking used by
 * the simulated carrier.
 */
#ifndef INC_hostHooks_H
#define INC_hostHooks_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- failure injection ------------------------------------------------ */

typedef enum {
    hostObjEvent,
    hostObjMutex,
    hostObjMessageQueue,
    hostObjTimerQueue,
    hostObjTimer,
    hostObjThread,
    hostObjKinds
} hostObjKind;

/* The n-th library allocation from now fails (1 = the next); 0 disarms. */
void hostFailAllocation(int n);
/* The n-th creation of that kind from now fails (1 = the next); 0 disarms. */
void hostFailCreate(hostObjKind kind, int n);
/* Disarm every injection and zero the counters below. */
void hostFaultReset(void);

/* Counts since the last reset, to check that nothing leaked. */
int hostAllocationsLive(void);        /* library allocations not yet freed */
int hostObjectsCreated(hostObjKind kind);
int hostObjectsLive(hostObjKind kind);

/* The library's heap; the driver reaches it through canAlloc.h. */
void *hostLibCalloc(size_t count, size_t size);
void *hostLibMalloc(size_t size);
void hostLibFree(void *ptr);

/* ---- interrupt context ------------------------------------------------ */

/* Mark the calling thread as running an interrupt routine. While marked,
 * epicsInterruptIsInterruptContext() is true and a blocking call (event
 * wait, mutex lock, blocking queue send or receive, sleep) aborts with a
 * message naming the call. */
void hostInterruptEnter(void);
void hostInterruptExit(void);

/* ---- events ------------------------------------------------------------ */

struct epicsEventOSD;

/* While on, a waiter woken by a signal stops before it takes the event,
 * until the hold is turned off: lets a test place a try-wait between a
 * signal and the woken waiter's return. */
void hostEventHoldWoken(int on);
/* Number of waiters asleep on the event that no signal has woken yet. */
int hostEventSleepers(struct epicsEventOSD *event);
/* Called after every epicsEventSignal, in the signalling thread, with the
 * event (null: none). */
void hostEventSetSignalHook(void (*hook)(struct epicsEventOSD *event));

/* ---- exit hooks ------------------------------------------------------- */

/* Runs the pending epicsAtExit hooks now, newest first, as epicsExit would
 * but without ending the process; each hook still runs only once. Lets a
 * test check its exit hooks while its fixture is alive. Returns how many
 * ran. */
int hostRunExitHooks(void);

/* ---- thread introspection --------------------------------------------- */

/* Name and priority given to epicsThreadCreate for the calling thread (the
 * host's own threads: "timerQueue", "cbLow", "cbMedium", "cbHigh"); NULL
 * and 0 for a thread the host did not start. */
const char *hostThreadNameSelf(void);
unsigned int hostThreadPrioritySelf(void);

#ifdef __cplusplus
}
#endif

#endif /* INC_hostHooks_H */
