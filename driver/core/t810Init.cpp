/* t810Init.cpp: driver start-up, the exit hook and the driver-wide
 * variables. */
#include <errno.h>
#include <stdio.h>

#include <epicsExit.h>
#include <epicsMessageQueue.h>
#include <epicsThread.h>
#include <epicsTimer.h>

#include "canBusState.h"
#include "canObserver.h"
#include "ipmCarrier.h"
#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Internal.h"

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
/* the receive queue's element on the IOC: a 4-byte handle and the frame */
static_assert(sizeof(canReceipt) == 24, "canReceipt must be 24 bytes on the 32-bit target");
#endif

epicsTimerQueueId canTimerQ = nullptr;
epicsInt32 t810maxQueued = 0;
epicsInt32 canSilenceErrors = 0;
epicsInt32 t810recvCoalesceUs = 0;
epicsMessageQueueId t810::receiptQueue = nullptr;
epicsInt32 t810::driverStarted = 0;

namespace {

constexpr int timerQueueShared = 1;
constexpr unsigned timerQueuePriority = epicsThreadPriorityLow;      /* 10 */
constexpr unsigned receiveTaskPriority = epicsThreadPriorityHigh;    /* 90 */
constexpr int vectorBits = 0xFF;   /* the module's vector register holds 8 bits */

/* Connect the interrupt and take the controller out of reset; a failed
 * connection stops nothing, but the operator is told which bus has no
 * interrupt routine. */
int startBus(t810Device *bus)
{
    t810::t810ClearCounters(bus);
    int status = ipmIntConnect(bus->carrier, bus->slot, bus->intVector, t810::t810ISR, bus);
    if (status != 0) {
        printf("t810Initialise: bus '%s': interrupt not connected, status %d\n",
               bus->busName, status);
        fflush(stdout);
    }
    t810RegWrite(bus->chip, pca::VECTOR, static_cast<epicsUInt8>(bus->intVector & vectorBits));
    ipmIrqCmd(bus->carrier, bus->slot, 0, ipmIrqEnable);
    t810RegWrite(bus->chip, pca::CONTROL, pca::CR_RUN);
    t810::t810SetOperating(bus, true);
    t810::noteBusEvent(bus, t810::BusEvent::started);
    return status;
}

} // namespace

long t810Initialise(void)
{
    /* from here on t810Create refuses: nothing would start a bus made now */
    storeSeqCst(t810::driverStarted, 1);
    t810Device *first = loadAcquire(t810::pt810First);

    /* first, so the controllers are put back into reset at exit whatever
     * happens below */
    epicsAtExit(t810Shutdown, nullptr);

    t810::receiptQueue = epicsMessageQueueCreate(t810QueueCapacity, sizeof(canReceipt));
    canTimerQ = epicsTimerQueueAllocate(timerQueueShared, timerQueuePriority);
    if (!t810::receiptQueue || !canTimerQ) return ENOMEM;

    /* the receive thread exists before any interrupt can queue a receipt */
    if (!epicsThreadCreate("canRecvTask", receiveTaskPriority,
                           epicsThreadGetStackSize(epicsThreadStackMedium),
                           t810::t810RecvTask, nullptr))
        return -1;

    /* every bus is started; the first failure is the result */
    int status = 0;
    for (t810Device *bus = first; bus; bus = loadAcquire(bus->next)) {
        const int started = startBus(bus);
        if (status == 0) status = started;
    }
    t810::tellDriverStarted();
    return status;
}

void t810Shutdown(void *)
{
    for (t810Device *bus = loadAcquire(t810::pt810First); t810Valid(bus); bus = loadAcquire(bus->next)) {
        /* reset request, every interrupt off */
        t810::t810SetOperating(bus, false);
        t810RegWrite(bus->chip, pca::CONTROL, pca::CR_RR);
        storeRelease(bus->busState, static_cast<epicsInt32>(t810::stateStopped));
        ipmIrqCmd(bus->carrier, bus->slot, 0, ipmIrqDisable);
    }
}
