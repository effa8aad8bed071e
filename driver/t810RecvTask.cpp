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

#include <atomic>

#include <epicsEvent.h>
#include <epicsMessageQueue.h>
#include <epicsMutex.h>

#include "canBusStats.h"
#include "canDump.h"
#include "server/canServeFeed.h"
#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Device.h"

namespace {

/* Read-modify-writes on both sides (seq_cst): either the remover sees the
 * odd number of a walk that may reach its entry, or that walk began after
 * the unlink and cannot reach it. */
std::atomic<unsigned> walkSequence{0};
std::atomic<t810::t810Entry *> retired{nullptr};

void freeEntry(t810::t810Entry *entry)
{
    entry->entry.next = nullptr;
    free(entry);
}

/* On the receive thread between walks: nothing on the list can be reached
 * any more. */
void releaseRetired()
{
    t810::t810Entry *entry = retired.exchange(nullptr, std::memory_order_acquire);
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
    for (canCallbackEntry *entry = first; entry; entry = linkLoad(entry->next)) {
        if (__atomic_load_n(&t810::t810EntryOf(entry)->removed, __ATOMIC_SEQ_CST))
            continue;
        entry->handler.msg(entry->user, &frame);
        ++called;
    }
    return called;
}

/* Complete a waiting canRead whose identifier matches. */
void handOffReply(t810Device *bus, const canFrame &frame)
{
    epicsMutexLock(bus->handoffLock);
    canFrame *reader = bus->readBuffer;
    if (reader && reader->identifier == frame.identifier) {
        *reader = frame;
        __atomic_store_n(&bus->readBuffer, nullptr, __ATOMIC_RELAXED);
        epicsEventSignal(bus->readDone);
    }
    epicsMutexUnlock(bus->handoffLock);
}

void receive(canReceipt &receipt)
{
    t810Device *bus = receipt.device;
    const canFrame &frame = receipt.frame;
    counterAdd(bus->messagesReceived);
    t810::countReceivedBytes(bus, frame);
    /* a dump sees the frame before its handlers do */
    t810::dumpFrame(bus, frame);
    t810::serveFrameReceived(bus, frame);

    walkSequence.fetch_add(1);          /* odd: walking */
    /* the head is read once: what decides "nobody listens" is the list
     * this walk sees */
    canCallbackEntry *first = linkLoad(bus->messageHandlers[frame.identifier & pca::ID_MASK]);
    const unsigned called = first ? walk(first, frame) : 0;
    walkSequence.fetch_add(1);          /* even: done */
    releaseRetired();

    if (called == 0) {
        counterAdd(bus->discardedMessages);
        counterSet(bus->lastDiscardedId, frame.identifier);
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

    canReceipt receipt;
    for (;;) {
        epicsInt32 waiting = epicsMessageQueuePending(receiptQueue);
        if (waiting > counterGet(t810maxQueued)) counterSet(t810maxQueued, waiting);
        if (epicsMessageQueueReceive(receiptQueue, &receipt, sizeof receipt) !=
            static_cast<int>(sizeof receipt))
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
    const unsigned seen = walkSequence.fetch_add(0);
    if (!(seen & 1u)) {                 /* no walk under way: none can reach it */
        freeEntry(entry);
        return;
    }
    t810::t810Entry *head = retired.load(std::memory_order_relaxed);
    do {
        entry->retiredNext = head;
    } while (!retired.compare_exchange_weak(head, entry, std::memory_order_release,
                                            std::memory_order_relaxed));
    /* The walk ended meanwhile and may have emptied the list before this
     * entry was on it: wake the receive thread to release it, unless
     * frames are waiting (it releases after each of them). */
    if (walkSequence.load() != seen && receiptQueue &&
        epicsMessageQueuePending(receiptQueue) == 0) {
        canReceipt wakeUp = {};
        epicsMessageQueueTrySend(receiptQueue, &wakeUp, sizeof wakeUp);
    }
}
