/* t810Report: the driver's console report, by level of interest. */
#include <stdio.h>

#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Device.h"

namespace {

/* The status register, one line per bit: format, bit, word when set and
 * when clear. */
struct StatusLine {
    // Handed to printf as its format, so each entry must hold exactly one %s, which receives the
    // chosen word.
    const char *format;
    epicsUInt8 bit;
    const char *set;
    const char *clear;
};
const StatusLine statusLines[] = {
    {"\tBus Status             : %s\n", pca::SR_BS, "Bus-Off", "Bus-On"},
    {"\tError Status           : %s\n", pca::SR_ES, "Error", "Ok"},
    {"\tData Overrun           : %s\n", pca::SR_DOS, "Overrun", "Ok"},
    {"\tReceive Status         : %s\n", pca::SR_RS, "Receiving", "Idle"},
    {"\tReceive Buffer Status  : %s\n", pca::SR_RBS, "Full", "Empty"},
    {"\tTransmit Status        : %s\n", pca::SR_TS, "Transmitting", "Idle"},
    {"\tTransmission Complete  : %s\n", pca::SR_TCS, "Complete", "Incomplete"},
    {"\tTransmit Buffer Access : %s\n", pca::SR_TBS, "Released", "Locked"},
};

constexpr int idsPerRow = 10;

// Each counter is loaded on its own while interrupts and the receive thread go on counting, so the
// lines need not agree with one another.
void reportCounters(const t810Device *bus)
{
    printf("\tMessages Sent       : %5d\n", loadRelaxed(bus->messagesSent));
    printf("\tMessages Received   : %5d\n", loadRelaxed(bus->messagesReceived));
    printf("\tMessage Overruns    : %5d\n", loadRelaxed(bus->messageOverruns));
    // Loaded once, so that the number printed and the test below use the same value.
    const epicsInt32 discarded = loadRelaxed(bus->discardedMessages);
    printf("\tDiscarded Messages  : %5d\n", discarded);
    // The identifier has a meaning only after a discard; clearing the counters leaves the old one
    // in place, and a count of 0 hides it.
    if (discarded > 0)
        printf("\tLast Discarded ID   : %#5x\n",
               static_cast<unsigned>(loadRelaxed(bus->lastDiscardedId)));
    printf("\tError Interrupts    : %5d\n", loadRelaxed(bus->errorInterrupts));
    printf("\tBus Off Events      : %5d\n", loadRelaxed(bus->busOffEvents));
}

// Looks only at the list heads and follows no entry, so it takes no lock and cannot touch an entry
// being freed.
void reportRegistrations(t810Device *bus)
{
    printf("\tCallbacks registered: ");
    int printed = 0;
    for (unsigned id = 0; id < t810IdCount; ++id) {
        if (!loadAcquire(bus->messageHandlers[id])) continue;
        // The row break comes before an identifier, at the 1st, 11th, 21st and so on, so no empty
        // row ends the list.
        if (printed % idsPerRow == 0) printf("\n\t    ");
        printf("0x%-3hx  ", static_cast<unsigned short>(id));
        ++printed;
    }
    if (printed == 0) printf("None.");
    printf("\n\tcanRead Status : %s\n",
           loadRelaxed(bus->readBuffer) ? "Active" : "Idle");
}

void reportChipStatus(const t810Device *bus)
{
    printf("    pca82c200 Chip Status:\n");
    // One read serves all the lines, so they describe the same moment.
    const epicsUInt8 status = t810RegRead(bus->chip, pca::STATUS);
    for (const StatusLine &line : statusLines)
        printf(line.format, (status & line.bit) ? line.set : line.clear);
}

} // namespace

// Levels select, they do not add up: 3 prints the chip status without counters or registrations,
// and 4 only the queue and bus lines.
extern "C" epicsInt32 t810Report(int interest)
{
    if (interest > 0) {
        const epicsInt32 maxQueued = loadRelaxed(t810maxQueued);
        // The capacity is divided first: 1000 / 100 = 10, so a maximum of 257 shows as 25 %. A
        // capacity below 100 would divide by zero.
        printf("  Receive queue holds %d messages, max %d = %d %% used.\n",
               static_cast<int>(t810QueueCapacity), maxQueued,
               maxQueued / static_cast<epicsInt32>(t810QueueCapacity / 100));
    }
    for (t810Device *bus = loadAcquire(t810::pt810First); bus; bus = loadAcquire(bus->next)) {
        // A bad record ends the report before its name or next link is used.
        if (bus->magic != t810Magic) {
            printf("t810 device list is corrupt\n");
            return t810ErrNotDevice;
        }
        /* carrier and slot are printed as the short values %hd takes */
        printf("  '%s' : IP Carrier %hd Slot %hd, Bus rate %d Kbits/sec\n", bus->busName,
               static_cast<short>(bus->carrier), static_cast<short>(bus->slot), bus->busRate);
        switch (interest) {
        case 1: reportCounters(bus); break;
        case 2: reportRegistrations(bus); break;
        case 3: reportChipStatus(bus); break;
        default: break;
        }
    }
    return 0;
}
