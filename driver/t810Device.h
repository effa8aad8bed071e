/* t810Device.h: the per-bus record and the driver's private state.
 *
 * Private to the driver (and to white-box tests).
 */
#ifndef INC_t810Device_H
#define INC_t810Device_H

#include <epicsEvent.h>
#include <epicsMutex.h>
#include <epicsMessageQueue.h>

#include "canBus.h"

constexpr unsigned t810IdCount = 2048;        /* one handler list per identifier */
constexpr unsigned t810QueueCapacity = 1000;  /* receive queue, in receipts */

struct t810Device {
    t810Device *next;
    epicsInt32 magic;
    const char *busName;          /* the caller's text, not copied */
    epicsInt32 carrier;
    epicsInt32 slot;
    epicsInt32 intVector;
    epicsInt32 busRate;
    volatile void *chip;          /* register window */
    epicsEventId txReady;         /* transmit buffer token, created full */
    epicsInt32 messagesSent;
    epicsInt32 messagesReceived;
    epicsInt32 messageOverruns;
    epicsInt32 discardedMessages;
    epicsUInt16 lastDiscardedId;
    epicsInt32 errorInterrupts;
    epicsInt32 busOffEvents;
    epicsMutexId readLock;        /* one canRead at a time */
    canFrame *readBuffer;         /* frame of the waiting canRead, or null */
    epicsEventId readDone;        /* reply copied into readBuffer */
    canCallbackEntry *messageHandlers[t810IdCount];
    canCallbackEntry *signalHandlers;
    /* ---- beyond the record's published fields ---- */
    epicsMutexId handoffLock;     /* guards readBuffer between canRead and receive thread */
    epicsMutexId registerLock;    /* serialises handler-list changes */
};

/* The driver's private globals and functions: C++ names in a namespace of
 * the driver's own, so nothing else in the IOC can collide with them, and
 * not exported from the library. */
namespace t810 {

/* head of the bus list, in creation order */
extern t810Device *pt810First;
/* the receive queue; null until t810Initialise */
extern epicsMessageQueueId receiptQueue;

void t810ISR(void *device);
void t810RecvTask(void *unused);

/* Release a message-handler entry that has just been unlinked from its
 * list (its next link left intact), once the receive thread can no longer
 * be at it. From another thread it waits for the dispatch under way to
 * end, so call it with the bus's registerLock released: a handler may be
 * waiting for that lock. From a message handler on the receive thread
 * itself it does not wait: the release is deferred until the current
 * frame's dispatch is over. Does nothing else to the list. */
void t810RetireEntry(canCallbackEntry *entry);

} // namespace t810

/* Valid bus handle: not null and carrying t810Magic. */
inline bool t810Valid(const t810Device *bus)
{
    return bus != nullptr && bus->magic == t810Magic;
}

#endif /* INC_t810Device_H */
