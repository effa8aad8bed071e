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
    /* The receive thread writes the counters below for every frame, the
     * interrupt routine reads chip for every frame: a line apart, so that
     * neither takes the other's cache line (the record is not aligned). */
    char receiveSideGap[64];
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
    epicsMutexId handoffLock;     /* guards readBuffer between canRead and receive thread */
    epicsMutexId registerLock;    /* serialises handler-list changes */
    epicsMutexId txLock;          /* one writer at the transmit buffer at a time */
    epicsInt32 txTokenFree;       /* the token itself: 1 while no writer holds it */
    /* 1 while the controller operates: set at start-up, restart and reset,
     * cleared by a stop and at exit. A controller in reset ignores a
     * transmission request, so canWrite loads nothing while it is 0. */
    epicsInt32 operating;
    /* The controller's state, a t810::BusState (canBusState.cpp), and who
     * is told of its changes. */
    epicsInt32 busState;
    void (*stateListener)(void *user);
    void *stateListenerUser;
    /* The bus's number, 0 for the first created: observers keep their
     * state of the bus under it (t810BusTable.h). */
    epicsUInt32 number;
    /* Data bytes of the frames sent (for the bus load): those of the frame
     * loaded last, added up at its transmit interrupt; never cleared, they
     * wrap. */
    epicsUInt32 bytesLoaded;
    epicsUInt32 bytesSent;
    /* The receive thread writes the word below for every frame: a line
     * away from the transmit side's above. */
    char receiveBytesGap[64];
    /* Data bytes of the frames received (the receive thread's), as above. */
    epicsUInt32 bytesReceived;
};

/* The driver's private globals and functions: C++ names in a namespace of
 * the driver's own, so nothing else in the IOC can collide with them, and
 * not exported from the library. */
namespace t810 {

/* head of the bus list, in creation order */
extern t810Device *pt810First;
/* 1 from t810Initialise on: a bus configured later is never started */
extern epicsInt32 driverStarted;
/* the receive queue; null until t810Initialise */
extern epicsMessageQueueId receiptQueue;

void t810ISR(void *device);
void t810RecvTask(void *unused);

/* A registration as the driver allocates it: the public entry first, so
 * the lists hold &entry. */
struct t810Entry {
    canCallbackEntry entry;
    epicsInt32 removed;          /* set by canMsgDelete: never called again */
    t810Entry *retiredNext;      /* on the receive thread's list to release */
};

inline t810Entry *t810EntryOf(canCallbackEntry *entry)
{
    return reinterpret_cast<t810Entry *>(entry);
}

/* Release a message-handler entry that has just been unlinked from its
 * list (its next link left intact) and marked removed. Never waits: if
 * the receive thread may be walking over it, the entry is handed to that
 * thread, which frees it when the walk is over. Does nothing else to the
 * list. */
void t810RetireEntry(canCallbackEntry *entry);

/* Give the transmit token back: the buffer may be loaded by the next
 * writer. txReady only wakes writers; the token is txTokenFree, which
 * exactly one of them takes, however many the wake-up let through. Safe in
 * interrupt context. */
void t810GiveToken(t810Device *bus);

/* The controller taken out of reset (1) or put into it (0), as canWrite
 * sees it. Safe in interrupt context. */
void t810SetOperating(t810Device *bus, bool operating);

} // namespace t810

/* The data bytes a frame carries on the wire: none in a remote request,
 * at most 8 whatever its length code. */
inline epicsUInt32 t810DataBytesOf(const canFrame &frame)
{
    if (frame.rtr == canRemoteRequest) return 0;
    return frame.length < 8 ? frame.length : 8;
}

/* Valid bus handle: not null and carrying t810Magic. */
inline bool t810Valid(const t810Device *bus)
{
    return bus != nullptr && bus->magic == t810Magic;
}

#endif /* INC_t810Device_H */
