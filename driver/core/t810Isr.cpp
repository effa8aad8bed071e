/* t810Isr.cpp: the interrupt routine of one bus.
 *
 * Interrupt context: no lock, no wait, no allocation. Besides register
 * accesses and counter increments it only queues receipts without
 * waiting, signals events, hands messages to the interrupt-context
 * message facility and calls the bus-status handlers. */
#include <epicsEvent.h>
#include <epicsInterrupt.h>
#include <epicsMessageQueue.h>

#include "canBusState.h"
#include "canObserver.h"
#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Device.h"
#include "t810Internal.h"

namespace {

bool silenced()
{
    return loadRelaxed(canSilenceErrors) != 0;
}

/* The facility prints the text as given, so each message carries its
 * own line end. */
void report(const char *message)
{
    if (!silenced()) epicsInterruptContextMessage(message);
}

/* Data overrun: the controller is stopped and restarted, and the
 * interrupt register read again; that value decides the rest. */
epicsUInt8 handleOverrun(t810Device *bus)
{
    addRelaxed(bus->messageOverruns, 1);
    t810::stopController(bus);
    t810::restartController(bus);
    t810::noteBusEvent(bus, t810::BusEvent::receiveOverrun);
    return t810RegRead(bus->chip, pca::INTERRUPT);
}

void handleReceive(t810Device *bus)
{
    volatile void *chip = bus->chip;
    canReceipt receipt = {};
    epicsUInt8 idReg = t810RegRead(chip, pca::RX_ID);
    epicsUInt8 desc = t810RegRead(chip, pca::RX_DESC);

    receipt.device = bus;
    canFrame &frame = receipt.frame;
    frame.identifier = pca::identifierOf(idReg, desc);
    /* the length code as received; above 8 still means 8 data bytes */
    frame.length = desc & pca::DESC_DLC_MASK;
    if (desc & pca::DESC_RTR) {
        frame.rtr = canRemoteRequest;
    } else {
        frame.rtr = canDataFrame;
        unsigned count = frame.length < pca::DATA_BYTES ? frame.length : pca::DATA_BYTES;
        for (unsigned i = 0; i < count; ++i)
            frame.data[i] = t810DataRead(chip, pca::rxDataWord(i));
    }
    /* release receive buffer */
    t810RegWrite(chip, pca::COMMAND, pca::CMR_RRB);

    if (epicsMessageQueueTrySend(t810::receiptQueue, &receipt, sizeof receipt) != 0)
        report("Warning: CANbus receive queue overflow\n");
}

void handleError(t810Device *bus)
{
    volatile void *chip = bus->chip;
    epicsUInt8 busBits = t810RegRead(chip, pca::STATUS) & pca::SR_BUS_BITS;
    epicsInt32 status;

    if (busBits & pca::SR_BS) {
        addRelaxed(bus->busOffEvents, 1);
        /* the controller set its reset request at bus-off; clearing it
         * lets it rejoin the bus */
        epicsUInt8 control = t810RegRead(chip, pca::CONTROL);
        t810RegWrite(chip, pca::CONTROL, static_cast<epicsUInt8>(control & ~pca::CR_RR));
        /* the frame in the buffer was dropped: the token goes back, once
         * the controller can take a request again */
        t810::t810GiveToken(bus);
        report("t810ISR: CANbus off event\n");
        t810::noteBusEvent(bus, t810::BusEvent::busOff);
        status = canBusOff;
    } else if (busBits & pca::SR_ES) {
        addRelaxed(bus->errorInterrupts, 1);
        report("t810ISR: CANbus error event\n");
        t810::noteBusEvent(bus, t810::BusEvent::errorWarning);
        status = canBusError;
    } else {
        report("t810ISR: CANbus OK\n");
        t810::noteBusEvent(bus, t810::BusEvent::errorActive);
        status = canBusOk;
    }

    for (canCallbackEntry *entry = loadAcquire(bus->signalHandlers); entry;
         entry = loadAcquire(entry->next))
        entry->handler.sig(entry->user, status);
}

void handleTransmit(t810Device *bus)
{
    addRelaxed(bus->messagesSent, 1);
    addRelaxed(bus->bytesSent, loadRelaxed(bus->bytesLoaded));
    t810::tellFrameSent(bus);
    /* the transmit buffer is free for the next writer */
    t810::t810GiveToken(bus);
}

} // namespace

void t810::t810ISR(void *device)
{
    t810Device *bus = static_cast<t810Device *>(device);
    const epicsUInt8 first = t810RegRead(bus->chip, pca::INTERRUPT);
    epicsUInt8 pending = first;

    if (first & pca::IR_DOI) {
        /* The second read decides the receive (the restart emptied the
         * buffer); the first read cleared its error, transmit and wake-up
         * flags, so those causes are handled from it as well. */
        pending = handleOverrun(bus) |
                  (first & (pca::IR_EI | pca::IR_TI | pca::IR_WUI));
    }
    if (pending & pca::IR_RI) handleReceive(bus);
    if (pending & pca::IR_EI) handleError(bus);
    if (pending & pca::IR_TI) handleTransmit(bus);
    if (pending & pca::IR_WUI) report("Wake-up Interrupt from CANbus\n");
}
