// callback.cpp: callback queues, one thread per priority.
#include <atomic>
#include <mutex>
#include <new>

#include "callback.h"
#include "dbLock.h"
#include "dbCommon.h"
#include "epicsInterrupt.h"
#include "epicsThread.h"
#include "errlog.h"
#include "hostInternal.h"
#include "hostRing.h"
#include "hostTimer.h"
#include "recSup.h"

namespace {

// Requests a priority's queue holds before further ones are refused.
constexpr unsigned int queueSize = 2000;

struct CallbackQueue {
    const char *name;
    unsigned int priority;
    const char *fullMessage;
    host::Ring ring{queueSize, sizeof(CALLBACK *)};
    // Set when a request found the queue full, cleared when the thread
    // takes the next one: as the framework's, an overflow is reported
    // once, and requests are refused without a word until then.
    std::atomic<bool> overflow{false};
};

CallbackQueue *queues[NUM_CALLBACK_PRIORITIES];

void serve(CallbackQueue *queue)
{
    for (;;) {
        CALLBACK *pcb = nullptr;
        if (queue->ring.receive(&pcb, sizeof pcb, -1) != sizeof pcb || !pcb)
            continue;
        queue->overflow.store(false);
        if (pcb->callback)
            pcb->callback(pcb);
    }
}

// Queues and threads are made on first use and live until the process
// ends (the threads are never joined).
void start()
{
    static const struct {
        const char *name;
        unsigned int priority;
        const char *fullMessage;
    } kinds[NUM_CALLBACK_PRIORITIES] = {
        {"cbLow", epicsThreadPriorityScanLow - 1, "callbackRequest: cbLow ring buffer full\n"},
        {"cbMedium", epicsThreadPriorityScanLow + 4, "callbackRequest: cbMedium ring buffer full\n"},
        {"cbHigh", epicsThreadPriorityScanHigh + 1, "callbackRequest: cbHigh ring buffer full\n"},
    };
    for (int p = 0; p < NUM_CALLBACK_PRIORITIES; p++) {
        auto *queue = new CallbackQueue{kinds[p].name, kinds[p].priority, kinds[p].fullMessage};
        queues[p] = queue;
        host::startThread(queue->name, queue->priority, [queue]() { serve(queue); }).detach();
    }
}

void ensureStarted()
{
    static std::once_flag once;
    std::call_once(once, start);
}

void delayedExpired(void *arg)
{
    callbackRequest(static_cast<CALLBACK *>(arg));
}

void processRecord(CALLBACK *pcb)
{
    auto *precord = static_cast<dbCommon *>(pcb->user);
    dbScanLock(precord);
    if (precord->rset && precord->rset->process)
        host::functionCast<long (*)(dbCommon *)>(precord->rset->process)(precord);
    dbScanUnlock(precord);
}

}  // namespace

extern "C" {

void callbackInit(void)
{
    ensureStarted();
}

// May be called from interrupt context: the messages go through the
// interrupt-context facility, as the framework's do.
void callbackRequest(CALLBACK *pCallback)
{
    if (!pCallback) {
        epicsInterruptContextMessage("callbackRequest: pcallback was NULL\n");
        return;
    }
    int priority = pCallback->priority;
    if (priority < 0 || priority >= NUM_CALLBACK_PRIORITIES) {
        epicsInterruptContextMessage("callbackRequest: Bad priority\n");
        return;
    }
    ensureStarted();
    CallbackQueue *queue = queues[priority];
    if (queue->overflow.load())
        return;
    if (!queue->ring.trySend(&pCallback, sizeof pCallback)) {
        epicsInterruptContextMessage(queue->fullMessage);
        queue->overflow.store(true);
    }
}

void callbackRequestDelayed(CALLBACK *pCallback, double seconds)
{
    if (!pCallback)
        return;
    if (!pCallback->timer) {
        static epicsTimerQueueId queue = host::acquireTimerQueue(true, epicsThreadPriorityScanHigh + 1);
        pCallback->timer = host::createTimer(queue, delayedExpired, pCallback);
        host::keepForever(pCallback->timer);
        if (!pCallback->timer) {
            errlogPrintf("callbackRequestDelayed: cannot create a timer\n");
            return;
        }
    }
    epicsTimerStartDelay(static_cast<epicsTimerId>(pCallback->timer), seconds);
}

void callbackRequestProcessCallback(CALLBACK *pCallback, int Priority, void *pRec)
{
    if (!pCallback)
        return;
    callbackSetCallback(processRecord, pCallback);
    callbackSetPriority(Priority, pCallback);
    callbackSetUser(pRec, pCallback);
    callbackRequest(pCallback);
}

}  // extern "C"
