/* t810Config.cpp: the bus list, bus configuration, look-up by name and
 * the controller status read. */
#include <stdlib.h>
#include <string.h>
#include <errno.h>

#include <epicsEvent.h>
#include <epicsMutex.h>

#include "canBusState.h"
#include "canErrSymbols.h"
#include "canObserver.h"
#include "ipmCarrier.h"
#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Device.h"

namespace {

/* the status texts come with the driver, in a static link too */
[[gnu::used]] const char *const keepErrSymbols = &t810::errSymbolsLinked;

/* IndustryPack identification of the TIP810 module */
constexpr int tip810Manufacturer = 0xB3;
constexpr int tip810Model = 0x01;
constexpr int registerSpace = 1;   /* the module's I/O space */

void destroyDevice(t810Device *bus)
{
    if (bus->txLock) epicsMutexDestroy(bus->txLock);
    if (bus->registerLock) epicsMutexDestroy(bus->registerLock);
    if (bus->handoffLock) epicsMutexDestroy(bus->handoffLock);
    if (bus->readLock) epicsMutexDestroy(bus->readLock);
    if (bus->readDone) epicsEventDestroy(bus->readDone);
    if (bus->txReady) epicsEventDestroy(bus->txReady);
    free(bus);
}

/* The host objects of a new record, in creation order; false when one
 * could not be created (those made so far are left for destroyDevice). */
bool createHostObjects(t810Device *bus)
{
    bus->txReady = epicsEventCreate(epicsEventFull);
    if (!bus->txReady) return false;
    bus->readDone = epicsEventCreate(epicsEventEmpty);
    if (!bus->readDone) return false;
    bus->readLock = epicsMutexCreate();
    if (!bus->readLock) return false;
    bus->handoffLock = epicsMutexCreate();
    if (!bus->handoffLock) return false;
    bus->registerLock = epicsMutexCreate();
    if (!bus->registerLock) return false;
    bus->txLock = epicsMutexCreate();
    return bus->txLock != nullptr;
}

bool alreadyConfigured(const char *busName, int carrier, int slot)
{
    for (const t810Device *bus = loadAcquire(t810::pt810First); bus; bus = loadAcquire(bus->next)) {
        if (strcmp(bus->busName, busName) == 0 ||
            (bus->carrier == carrier && bus->slot == slot))
            return true;
    }
    return false;
}

void appendToList(t810Device *bus)
{
    t810Device **link = &t810::pt810First;
    while (t810Device *at = loadAcquire(*link))
        link = &at->next;
    storeRelease(*link, bus);
}

/* The next bus's number: the buses are numbered in creation order. */
epicsUInt32 nextNumber()
{
    epicsUInt32 number = 0;
    for (const t810Device *at = loadAcquire(t810::pt810First); at; at = loadAcquire(at->next)) ++number;
    return number;
}

/* Programmed in reset: the controller stays off the bus until start-up. */
void programController(volatile void *chip, const pca::RateRow &row)
{
    t810RegWrite(chip, pca::CONTROL, pca::CR_RR);
    t810RegWrite(chip, pca::ACCEPT_CODE, pca::ACCEPT_CODE_ALL);
    t810RegWrite(chip, pca::ACCEPT_MASK, pca::ACCEPT_MASK_ALL);
    t810RegWrite(chip, pca::BUS_TIMING0, row.btr0);
    t810RegWrite(chip, pca::BUS_TIMING1, row.btr1);
    t810RegWrite(chip, pca::OUTPUT_CTRL, pca::OUTPUT_CTRL_NORMAL);
}

} // namespace

t810Device *t810::pt810First = nullptr;

/* Bit timings for the controller's 16 MHz clock; a negative rate selects
 * 8 quanta per bit with an earlier sample point. */
const pca::RateRow t810::rateTable[] = {
    {5, 0x7F, 0x7F},
    {10, 0x67, 0x2F},
    {20, 0x53, 0x2F},
    {50, 0x47, 0x2F},
    {100, 0x43, 0x2F},
    {125, 0x03, 0x1C},
    {250, 0x01, 0x1C},
    {500, 0x00, 0x1C},
    {1000, 0x00, 0x14},
    {1600, 0x00, 0x11},
    {-125, 0x07, 0x23},
    {-250, 0x03, 0x23},
    {-500, 0x01, 0x23},
    {-1000, 0x00, 0x23},
    {0, 0x00, 0x00},
};

const pca::RateRow *t810::t810FindRate(epicsInt32 busRate)
{
    if (busRate == 0) return nullptr;
    for (const pca::RateRow *row = rateTable; row->rate != 0; ++row) {
        if (row->rate == busRate) return row;
    }
    return nullptr;
}

epicsInt32 t810Create(const char *busName, int carrier, int slot,
                      int intVector, int busRate)
{
    /* start-up has passed: the bus would stay in reset for good */
    if (loadSeqCst(t810::driverStarted)) return t810ErrStarted;

    int status = ipmValidate(carrier, slot, tip810Manufacturer, tip810Model);
    if (status != 0) return status;

    const pca::RateRow *row = t810::t810FindRate(busRate);
    if (!row) return t810ErrBusRate;

    /* every look-up compares names, so a record without one must never
     * enter the list */
    if (!busName) return canErrAddress;

    if (alreadyConfigured(busName, carrier, slot)) return t810ErrDuplicateBus;

    t810Device *bus = static_cast<t810Device *>(calloc(1, sizeof(t810Device)));
    if (!bus) return ENOMEM;

    /* calloc leaves the counters zero, readBuffer null and all lists empty */
    bus->next = nullptr;
    bus->busName = busName;
    bus->magic = t810Magic;
    bus->carrier = carrier;
    bus->slot = slot;
    bus->intVector = intVector;
    bus->busRate = busRate;
    bus->txTokenFree = 1;         /* txReady is created full */
    bus->busState = t810::stateStopped;   /* in reset until start-up */
    bus->chip = ipmBaseAddr(carrier, slot, registerSpace);

    /* the observers make their state of the bus before it is listed */
    bus->number = nextNumber();
    if (!createHostObjects(bus) || !t810::tellBusCreated(bus)) {
        destroyDevice(bus);
        return ENOMEM;
    }

    appendToList(bus);
    programController(bus->chip, *row);
    ipmIrqCmd(carrier, slot, 0, ipmIrqClear);
    return 0;
}

epicsInt32 canOpen(const char *busName, t810Device **pbus)
{
    if (!busName) return canErrNoBus;
    for (t810Device *bus = loadAcquire(t810::pt810First); bus; bus = loadAcquire(bus->next)) {
        if (strcmp(bus->busName, busName) == 0) {
            *pbus = bus;
            return 0;
        }
    }
    return canErrNoBus;
}

int t810Status(t810Device *bus)
{
    if (!t810Valid(bus)) return -1;
    return t810RegRead(bus->chip, pca::STATUS);
}
