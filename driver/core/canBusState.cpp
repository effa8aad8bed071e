/* canBusState.cpp: the controller's state and its events (canBusState.h). */
#include "canBusState.h"

#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Guard.h"

namespace {

using t810::BusEvent;
using t810::BusState;

/* After a restart the controller is on the bus again; the status register
 * says whether an error count is still at the warning limit. */
BusState stateOfStatus(const t810Device *bus)
{
    const epicsUInt8 status = t810RegRead(bus->chip, pca::STATUS);
    if (status & pca::SR_BS) return t810::stateBusOff;
    if (status & pca::SR_ES) return t810::stateErrorWarning;
    return t810::stateErrorActive;
}

/* The state after the event; from is the state before it. */
BusState stateAfter(const t810Device *bus, BusState from, BusEvent event)
{
    switch (event) {
    /* programmed in reset since t810Create: its error counts are 0 */
    case BusEvent::started: return t810::stateErrorActive;
    case BusEvent::restarted:
    case BusEvent::reset: return stateOfStatus(bus);
    case BusEvent::errorWarning: return t810::stateErrorWarning;
    case BusEvent::busOff: return t810::stateBusOff;
    case BusEvent::errorActive: return t810::stateErrorActive;
    case BusEvent::stopped: return t810::stateStopped;
    case BusEvent::receiveOverrun: break;
    }
    return from;
}

} // namespace

void t810::noteBusEvent(t810Device *bus, BusEvent event)
{
    /* the interrupt routine and a bus command may note at once: each
     * change is made from the state it saw */
    epicsInt32 seen = loadAcquire(bus->busState);
    BusState from, to;
    do {
        from = static_cast<BusState>(seen);
        to = stateAfter(bus, from, event);
    } while (!compareExchangeAcqRel(bus->busState, seen, static_cast<epicsInt32>(to)));
    tellBusEvent(bus, event, from);
    if (to == from) return;
    if (void (*listener)(void *) = loadAcquire(bus->stateListener))
        listener(loadRelaxed(bus->stateListenerUser));
}

t810::BusState t810::busState(const t810Device *bus)
{
    return static_cast<BusState>(loadAcquire(bus->busState));
}

const char *t810::busStateName(epicsInt32 state)
{
    switch (state) {
    case stateErrorActive: return "error-active";
    case stateErrorWarning: return "error-warning";
    case stateBusOff: return "bus-off";
    case stateStopped: return "stopped";
    }
    return "unknown";
}

bool t810::listenToState(t810Device *bus, void (*listener)(void *), void *user)
{
    MutexGuard guard(bus->registerLock);
    if (!guard.locked()) return false;
    const bool free = loadRelaxed(bus->stateListener) == nullptr;
    if (free) {
        storeRelaxed(bus->stateListenerUser, user);
        storeRelease(bus->stateListener, listener);
    }
    return free;
}
