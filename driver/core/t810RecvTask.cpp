/* t810RecvTask.cpp: the receive thread, which dispatches received frames
 * to the message handlers of their identifier and hands replies to a
 * waiting canRead, and the release of removed handler entries.
 *
 * Release of an entry removed from a message list: the list is walked
 * without a lock, so a removed entry may still be the one the walker
 * stands on, or about to be. canMsgDelete marks the entry removed before
 * it returns, and the walk never calls a marked entry, so no handler is
 * called after its canMsgDelete has returned (a call already under way
 * runs to its end). The walker keeps a walk sequence number, odd while it
 * walks a frame's list. An entry unlinked while the number is even cannot
 * be reached by any later walk and is freed at once; otherwise it is put
 * on the retired list, which the receive thread empties and frees when
 * the walk is over. Nobody waits: not the deleting thread for a handler
 * (a handler may be waiting for a lock that thread holds), and not the
 * receive thread for anyone. Handlers may add and remove registrations of
 * their own bus, their own identifier (even their own entry) and of other
 * buses. */
#include <stdio.h>
#include <stdlib.h>

#include <chrono>

#include <epicsEvent.h>
#include <epicsMessageQueue.h>
#include <epicsMutex.h>
#include <epicsThread.h>

#include "canObserver.h"
#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Device.h"
#include "t810Guard.h"
#include "t810RecvWait.h"

namespace {

/* The receive queue as the wait policy (t810RecvWait.h) sees it. */
struct ReceiptQueue {
    using Time = std::chrono::steady_clock::time_point;
    epicsMessageQueueId id;

    int pending() { return epicsMessageQueuePending(id); }
    bool receive(canReceipt &r)
    {
        return epicsMessageQueueReceive(id, &r, sizeof r) == static_cast<int>(sizeof r);
    }
    bool tryReceive(canReceipt &r)
    {
        return epicsMessageQueueTryReceive(id, &r, sizeof r) == static_cast<int>(sizeof r);
    }
    void sleepMicros(epicsInt32 d) { epicsThreadSleep(d * 1e-6); }
    Time now() { return std::chrono::steady_clock::now(); }
    static long microsBetween(Time a, Time b)
    {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(b - a).count());
    }
};

/* Read-modify-writes on both sides (seq_cst): either the remover sees the
 * odd number of a walk that may reach its entry, or that walk began after
 * the unlink and cannot reach it. */
epicsUInt32 walkSequence = 0;
t810::t810Entry *retired = nullptr;

void freeEntry(t810::t810Entry *entry)
{
    entry->entry.next = nullptr;
    free(entry);
}

/* On the receive thread between walks: nothing on the list can be reached
 * any more. */
void releaseRetired()
{
    /* mostly empty: looked at before it is taken (an entry pushed as it is
     * looked at is released after the next frame, or on its remover's
     * wake-up, as one pushed just after the take) */
    if (!loadRelaxed(retired)) return;
    t810::t810Entry *entry = exchangeAcquire(retired, static_cast<t810::t810Entry *>(nullptr));
    while (entry) {
        t810::t810Entry *next = entry->retiredNext;
        freeEntry(entry);
        entry = next;
    }
}

/* Calls the entries not marked removed; returns how many were called. A
 * removed entry keeps its link, so the walk goes on through it. */
unsigned walk(canCallbackEntry *first, const canFrame &frame)
{
    unsigned called = 0;
    for (canCallbackEntry *entry = first; entry; entry = loadAcquire(entry->next)) {
        if (loadSeqCst(t810::t810EntryOf(entry)->removed))
            continue;
        entry->handler.msg(entry->user, &frame);
        ++called;
    }
    return called;
}

/* Complete a waiting canRead whose identifier matches. */
void handOffReply(t810Device *bus, const canFrame &frame)
{
    /* without the lock nothing is handed off: the reader may be clearing
     * the buffer to return (it times out instead) */
    MutexGuard handoff(bus->handoffLock);
    if (!handoff.locked()) return;
    canFrame *reader = bus->readBuffer;
    if (reader && reader->identifier == frame.identifier) {
        *reader = frame;
        storeRelaxed(bus->readBuffer, static_cast<canFrame *>(nullptr));
        epicsEventSignal(bus->readDone);
    }
}

void receive(canReceipt &receipt)
{
    t810Device *bus = receipt.device;
    const canFrame &frame = receipt.frame;
    addRelaxed(bus->messagesReceived, 1);
    /* the one writer of bytesReceived */
    storeRelaxed(bus->bytesReceived, loadRelaxed(bus->bytesReceived) + t810DataBytesOf(frame));
    /* the observers (a dump) see the frame before its handlers do */
    t810::tellFrameReceived(bus, frame);

    addSeqCst(walkSequence, 1u);        /* odd: walking */
    /* the head is read once: what decides "nobody listens" is the list
     * this walk sees */
    canCallbackEntry *first = loadAcquire(bus->messageHandlers[frame.identifier & pca::ID_MASK]);
    const unsigned called = first ? walk(first, frame) : 0;
    addSeqCst(walkSequence, 1u);        /* even: done */
    releaseRetired();

    if (called == 0) {
        addRelaxed(bus->discardedMessages, 1);
        storeRelaxed(bus->lastDiscardedId, frame.identifier);
    }
    handOffReply(bus, frame);
}

} // namespace

void t810::t810RecvTask(void *)
{
    if (!receiptQueue) {
        fprintf(stderr, "CANbus Receive queue does not exist, task exiting.\n");
        return;
    }
    printf("CANbus receive task started\n");
    fflush(stdout);

    ReceiptQueue queue{receiptQueue};
    ReceiptTaker<ReceiptQueue> taker;
    canReceipt receipt;
    for (;;) {
        if (!taker.take(queue, receipt, t810recvCoalesceUs, t810maxQueued))
            continue;
        if (receipt.device)
            receive(receipt);
        else
            releaseRetired();           /* a remover's wake-up, not a frame */
    }
}

void t810::t810RetireEntry(canCallbackEntry *removed)
{
    t810::t810Entry *entry = t810EntryOf(removed);
    const epicsUInt32 seen = addSeqCst(walkSequence, 0u);
    if (!(seen & 1u)) {                 /* no walk under way: none can reach it */
        freeEntry(entry);
        return;
    }
    t810::t810Entry *head = loadRelaxed(retired);
    do {
        entry->retiredNext = head;
    } while (!compareExchangeRelease(retired, head, entry));
    /* The walk ended meanwhile and may have emptied the list before this
     * entry was on it: wake the receive thread to release it, unless
     * frames are waiting (it releases after each of them). */
    if (loadSeqCst(walkSequence) != seen && receiptQueue &&
        epicsMessageQueuePending(receiptQueue) == 0) {
        canReceipt wakeUp = {};
        epicsMessageQueueTrySend(receiptQueue, &wakeUp, sizeof wakeUp);
    }
}
