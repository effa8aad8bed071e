/* testSeams.h: what tests need of the framework beyond the framework.
 *
 * The seams hook the calls the CAN library (libtip810can, and the
 * white-box build of the same objects) makes into the framework and the C
 * library, and pass them through to the real ones: failure injection for
 * its allocations and the framework objects it creates, counts of both, a
 * check that its interrupt routine calls nothing that may block, and
 * holds that let a test force an interleaving. Linking canTestSeams into
 * a test program installs them before main(); nothing else is needed. */
#ifndef INC_testSeams_H
#define INC_testSeams_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- failure injection ------------------------------------------------ */

typedef enum {
    seamObjEvent,
    seamObjMutex,
    seamObjMessageQueue,
    seamObjTimerQueue,
    seamObjTimer,
    seamObjThread,
    seamObjKinds
} seamObjKind;

/* The n-th heap allocation of the library from now fails (1 = the next);
 * 0 disarms. */
void seamFailAllocation(int n);
/* The n-th creation of that kind by the library from now fails; 0 disarms. */
void seamFailCreate(seamObjKind kind, int n);
/* Disarm every injection and zero the counters below. */
void seamFaultReset(void);

/* Counts since the last reset, to check that nothing leaked. */
int seamAllocationsLive(void);        /* the library's, not yet freed */
int seamObjectsCreated(seamObjKind kind);
int seamObjectsLive(seamObjKind kind);

/* ---- interrupt context ------------------------------------------------ */

/* Mark the calling thread as running an interrupt routine (the simulated
 * carrier does it around every routine). While marked, a call of the
 * library's into the framework that may block (a wait, a lock, a blocking
 * queue operation, a create) prints the call's name and aborts. */
void seamInterruptEnter(void);
void seamInterruptExit(void);
int seamInInterrupt(void);

/* ---- events ------------------------------------------------------------ */

struct epicsEventOSD;

/* While on, a waiter of the library's that a signal woke stops after the
 * framework's wait returned, before it goes on, until the hold is turned
 * off: lets a test act between a wake-up and the woken thread's next step. */
void seamEventHoldWoken(int on);
/* Waiters of the library's now inside a wait on the event, a woken one
 * held by seamEventHoldWoken not included. */
int seamEventSleepers(struct epicsEventOSD *event);
/* Waiters held by seamEventHoldWoken now. */
int seamEventHeld(void);
/* Called after every epicsEventSignal of the library's, in the signalling
 * thread, with the event (null: none). */
void seamEventSetSignalHook(void (*hook)(struct epicsEventOSD *event));

/* ---- message queues --------------------------------------------------- */

struct epicsMessageQueueOSD;

/* Number of epicsMessageQueueTrySend calls of the library's that the queue
 * refused (full, or a message too long) since it was created. */
unsigned long seamMessageQueueRefused(struct epicsMessageQueueOSD *queue);

/* Called after every epicsMessageQueueReceive of the library's that
 * returned a message, in the receiving thread, before the library looks
 * at the message (null: none). */
void seamSetReceiveHook(void (*hook)(struct epicsMessageQueueOSD *queue, void *message, int length));

/* ---- installation ------------------------------------------------------- */

/* Number of the library's call slots the seams hooked (0: no library
 * loaded, the seams see nothing). */
int seamHookedSlots(void);

#ifdef __cplusplus
}
#endif

#endif /* INC_testSeams_H */
