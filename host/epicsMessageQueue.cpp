// epicsMessageQueue.cpp: message queues over the lock-free ring.
#include <atomic>
#include <new>

#include "epicsMessageQueue.h"
#include "hostHooks.h"
#include "hostInternal.h"
#include "hostRing.h"

// Offers a host::Ring as a message queue behind plain C functions that take an opaque id. Sends
// and receives go straight to the ring, and the calls that may wait report to host::checkBlocking
// first. Only refused try-sends are counted. A null id gives an error or zero instead of a crash.
struct epicsMessageQueueOSD {
    host::Ring ring;
    std::atomic<unsigned long> refused{0};  // try-sends refused (hostMessageQueueRefused)
    epicsMessageQueueOSD(unsigned int capacity, unsigned int size) : ring(capacity, size) {}
};

extern "C" {

epicsMessageQueueId epicsMessageQueueCreate(unsigned int capacity, unsigned int maximumMessageSize)
{
    if (!host::tryCreate(hostObjMessageQueue))
        return nullptr;
    auto *q = new (std::nothrow) epicsMessageQueueOSD(capacity, maximumMessageSize);
    if (!q)
        return nullptr;
    // The ring reports a failed setup through ok(). The queue is then deleted before host::created
    // is called, so creations and the host::destroyed calls stay paired.
    if (!q->ring.ok()) {
        delete q;
        return nullptr;
    }
    host::created(hostObjMessageQueue);
    return q;
}

int epicsMessageQueueTrySend(epicsMessageQueueId id, void *message, unsigned int messageSize)
{
    if (!id)
        return -1;
    if (id->ring.trySend(message, messageSize))
        return 0;
    // Relaxed order is enough for a plain tally that guards no other data.
    id->refused.fetch_add(1, std::memory_order_relaxed);
    return -1;
}

int epicsMessageQueueSend(epicsMessageQueueId id, void *message, unsigned int messageSize)
{
    host::checkBlocking("epicsMessageQueueSend");
    if (!id)
        return -1;
    return id->ring.send(message, messageSize, -1) ? 0 : -1;
}

int epicsMessageQueueReceive(epicsMessageQueueId id, void *message, unsigned int size)
{
    host::checkBlocking("epicsMessageQueueReceive");
    if (!id)
        return -1;
    return id->ring.receive(message, size, -1);
}

int epicsMessageQueueReceiveWithTimeout(epicsMessageQueueId id, void *message, unsigned int size,
                                        double timeout)
{
    if (timeout > 0)
        host::checkBlocking("epicsMessageQueueReceiveWithTimeout");
    if (!id)
        return -1;
    // Zero, negative and NaN timeouts all fail the comparison and become 0, a receive that does
    // not wait. Passing -1 through would instead select the unlimited wait used by
    // epicsMessageQueueReceive.
    return id->ring.receive(message, size, timeout > 0 ? timeout : 0);
}

unsigned long hostMessageQueueRefused(epicsMessageQueueId id)
{
    return id ? id->refused.load(std::memory_order_relaxed) : 0;
}

int epicsMessageQueuePending(epicsMessageQueueId id)
{
    return id ? id->ring.pending() : 0;
}

// No thread may still be inside a call on this queue, or use the id afterwards, because the ring
// is freed with it.
void epicsMessageQueueDestroy(epicsMessageQueueId id)
{
    if (!id)
        return;
    delete id;
    host::destroyed(hostObjMessageQueue);
}

}  // extern "C"
