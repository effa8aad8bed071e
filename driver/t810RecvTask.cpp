/* t810RecvTask.cpp: the receive thread, which dispatches received frames
 * to the message handlers of their identifier and hands replies to a
 * waiting canRead, and the safe release of removed handler entries.
 *
 * Release of an entry removed from a message list: the list is walked
 * without a lock, so a removed entry may still be the one the walker
 * stands on. The walker keeps a dispatch sequence number, odd while it
 * walks a frame's handlers. A thread that has unlinked an entry waits
 * until the number is even or has moved on; after that no walk can reach
 * the entry. On the receive thread itself (a handler removing a
 * registration) waiting would deadlock, so the entry is kept, its next
 * link intact, and freed when the current dispatch ends; the walk does
 * not call it again. Handlers may thus add and remove registrations of
 * their own bus, their own identifier (even their own entry) and of
 * other buses. */
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <epicsEvent.h>
#include <epicsMessageQueue.h>
#include <epicsMutex.h>

#include "canAlloc.h"
#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Device.h"

namespace {

std::atomic<unsigned> dispatchSequence{0};

/* Entries removed by handlers during the current dispatch; set on the
 * receive thread only, which owns them. */
thread_local std::vector<canCallbackEntry *> *retiredDuringDispatch = nullptr;

constexpr size_t retiredReserve = 64;
constexpr unsigned busySpins = 100;

void freeEntry(canCallbackEntry *entry)
{
    entry->next = nullptr;
    canFree(entry);
}

bool retiredInThisDispatch(const canCallbackEntry *entry)
{
    for (const canCallbackEntry *retired : *retiredDuringDispatch)
        if (retired == entry) return true;
    return false;
}

/* The entry after this one that a handler of this dispatch has not
 * removed. A removed entry keeps its link, so one removed right behind
 * another removed one is still reached through it; it must not be called
 * once its canMsgDelete has returned. */
canCallbackEntry *nextToCall(const canCallbackEntry *entry)
{
    canCallbackEntry *next = linkLoad(entry->next);
    while (next && retiredInThisDispatch(next))
        next = linkLoad(next->next);
    return next;
}

void dispatch(canCallbackEntry *const &head, const canFrame &frame)
{
    /* odd: walking. A read-modify-write, like the remover's read below:
     * the two are ordered, so either the remover sees this odd number or
     * this walk starts after the unlink and cannot reach the entry. */
    dispatchSequence.fetch_add(1);
    for (canCallbackEntry *entry = linkLoad(head); entry; entry = nextToCall(entry))
        entry->handler.msg(entry->user, &frame);
    dispatchSequence.fetch_add(1);      /* even: done */

    for (canCallbackEntry *entry : *retiredDuringDispatch)
        freeEntry(entry);
    retiredDuringDispatch->clear();
}

/* Complete a waiting canRead whose identifier matches. */
void handOffReply(t810Device *bus, const canFrame &frame)
{
    epicsMutexLock(bus->handoffLock);
    canFrame *reader = bus->readBuffer;
    if (reader && reader->identifier == frame.identifier) {
        *reader = frame;
        bus->readBuffer = nullptr;
        epicsEventSignal(bus->readDone);
    }
    epicsMutexUnlock(bus->handoffLock);
}

void receive(canReceipt &receipt)
{
    t810Device *bus = receipt.device;
    const canFrame &frame = receipt.frame;
    counterAdd(bus->messagesReceived);

    canCallbackEntry *const &head = bus->messageHandlers[frame.identifier & pca::ID_MASK];
    if (linkLoad(head)) {
        dispatch(head, frame);
    } else {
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

    std::vector<canCallbackEntry *> retired;
    retired.reserve(retiredReserve);
    retiredDuringDispatch = &retired;

    canReceipt receipt;
    for (;;) {
        epicsInt32 waiting = epicsMessageQueuePending(receiptQueue);
        if (waiting > counterGet(t810maxQueued)) counterSet(t810maxQueued, waiting);
        if (epicsMessageQueueReceive(receiptQueue, &receipt, sizeof receipt) !=
            static_cast<int>(sizeof receipt))
            continue;
        receive(receipt);
    }
}

void t810::t810RetireEntry(canCallbackEntry *entry)
{
    if (retiredDuringDispatch) {   /* a handler on the receive thread */
        retiredDuringDispatch->push_back(entry);
        return;
    }
    /* read-modify-write rather than a load: ordered after the unlink */
    unsigned seen = dispatchSequence.fetch_add(0);
    /* an odd number: a walk is under way and may reach the entry */
    for (unsigned spins = 0; (seen & 1u) && dispatchSequence.load() == seen; ++spins) {
        if (spins < busySpins)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    freeEntry(entry);
}
