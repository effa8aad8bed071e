/* canBusControl.cpp: reset, stop and restart a bus by name.
 *
 * Also called from the interrupt routine (stop and restart): a walk of the
 * bus list, control-register accesses and the token's give-back, no lock. */
#include "canBusState.h"
#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Internal.h"

namespace {

/* Reset request on; the interrupt enables stay as they are. */
void requestReset(volatile void *chip)
{
    epicsUInt8 control = t810RegRead(chip, pca::CONTROL);
    t810RegWrite(chip, pca::CONTROL, static_cast<epicsUInt8>(control | pca::CR_RR));
}

/* The bus-status handlers told what a user's command did to the bus. */
void tellHandlers(t810Device *bus, epicsInt32 status)
{
    for (canCallbackEntry *entry = linkLoad(bus->signalHandlers); entry; entry = linkLoad(entry->next))
        entry->handler.sig(entry->user, status);
}

} // namespace

void t810::stopController(t810Device *bus)
{
    /* no writer loads the buffer from here on */
    t810::t810SetOperating(bus, false);
    requestReset(bus->chip);
}

void t810::restartController(t810Device *bus)
{
    t810RegWrite(bus->chip, pca::CONTROL, pca::CR_RUN);
    t810::t810SetOperating(bus, true);
    t810::t810GiveToken(bus);
}

void t810::t810ClearCounters(t810Device *bus)
{
    storeRelaxed(bus->messagesSent, 0);
    storeRelaxed(bus->messagesReceived, 0);
    storeRelaxed(bus->messageOverruns, 0);
    storeRelaxed(bus->discardedMessages, 0);
    storeRelaxed(bus->errorInterrupts, 0);
    storeRelaxed(bus->busOffEvents, 0);
}

epicsInt32 canBusReset(const char *busName)
{
    t810Device *bus;
    epicsInt32 status = canOpen(busName, &bus);
    if (status != 0) return status;

    requestReset(bus->chip);
    t810::t810ClearCounters(bus);
    t810RegWrite(bus->chip, pca::CONTROL, pca::CR_RUN);
    t810::t810SetOperating(bus, true);
    /* A writer waiting for a transmission that never completed goes on;
     * only now, since a controller in reset ignores a transmission
     * request and no transmit interrupt would return the token. */
    t810::t810GiveToken(bus);
    t810::noteBusEvent(bus, t810::BusEvent::reset);
    tellHandlers(bus, canBusOk);
    return 0;
}

epicsInt32 canBusStop(const char *busName)
{
    t810Device *bus;
    epicsInt32 status = canOpen(busName, &bus);
    if (status == 0) {
        t810::stopController(bus);
        t810::noteBusEvent(bus, t810::BusEvent::stopped);
        tellHandlers(bus, canBusStopped);
    }
    return status;
}

epicsInt32 canBusRestart(const char *busName)
{
    t810Device *bus;
    epicsInt32 status = canOpen(busName, &bus);
    if (status == 0) {
        t810::restartController(bus);
        t810::noteBusEvent(bus, t810::BusEvent::restarted);
        tellHandlers(bus, canBusOk);
    }
    return status;
}
