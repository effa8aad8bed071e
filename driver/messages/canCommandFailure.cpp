/* canCommandFailure.cpp: the bus commands' refusals (canCommandFailure.h). */
#include "canCommandFailure.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "canAddressProblem.h"
#include "canSay.h"
#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Device.h"

namespace {

/* The rate table's rates of one sign, blank-separated. */
void ratesOfSign(bool negative, char *text, size_t size)
{
    size_t used = 0;
    text[0] = '\0';
    for (const pca::RateRow *row = t810::rateTable; row->rate != 0 && used < size; ++row) {
        if ((row->rate < 0) != negative)
            continue;
        const int n = snprintf(text + used, size - used, "%s%d", used ? " " : "", row->rate);
        if (n < 0)
            break;
        used += static_cast<size_t>(n);
    }
}

void sayBadRate(epicsInt32 status, int busRate)
{
    char rates[100], alternatives[60];
    ratesOfSign(false, rates, sizeof rates);
    ratesOfSign(true, alternatives, sizeof alternatives);
    t810::sayStatus("t810Create", status,
                    "%d kbit/s; the accepted rates are %s kbit/s (negative: %s, the same rate "
                    "sampled earlier in the bit)",
                    busRate, rates, alternatives);
}

/* The bus that has the name, or else the slot; the name first. */
void sayDuplicate(epicsInt32 status, const char *busName, int carrier, int slot)
{
    const t810Device *slotTaken = nullptr;
    for (const t810Device *bus = linkLoad(t810::pt810First); bus; bus = linkLoad(bus->next)) {
        if (strcmp(bus->busName, busName) == 0) {
            t810::sayStatus("t810Create", status,
                            "a bus named '%s' exists already (carrier %d slot %d); give another name",
                            busName, bus->carrier, bus->slot);
            return;
        }
        if (!slotTaken && bus->carrier == carrier && bus->slot == slot)
            slotTaken = bus;
    }
    if (slotTaken)
        t810::sayStatus("t810Create", status, "carrier %d slot %d is bus '%s' already", carrier,
                        slot, slotTaken->busName);
    else
        t810::sayStatus("t810Create", status, nullptr);
}

} // namespace

void t810::sayCreateFailure(epicsInt32 status, const char *busName, int carrier, int slot, int busRate)
{
    switch (status) {
    case t810ErrBusRate:
        sayBadRate(status, busRate);
        break;
    case t810ErrDuplicateBus:
        sayDuplicate(status, busName, carrier, slot);
        break;
    case t810ErrStarted:
        sayStatus("t810Create", status,
                  "bus '%s' could never be started: the driver starts the buses at iocInit, "
                  "which has run; configure every bus before iocInit",
                  busName ? busName : "");
        break;
    case canErrAddress:
        sayStatus("t810Create", status,
                  "no bus name; the form: t810Create \"can0\", carrier, slot, intVector, busRate");
        break;
    case ENOMEM:
        sayStatus("t810Create", status, "no memory for bus '%s'", busName ? busName : "");
        break;
    default:
        /* the carrier driver's own status, passed on */
        sayStatus("t810Create", status,
                  "the carrier driver finds no TIP810 in carrier %d slot %d (or no such carrier "
                  "or slot)",
                  carrier, slot);
        break;
    }
}

void t810::sayBusCommandFailure(const char *command, epicsInt32 status, const char *busName)
{
    if (status != canErrNoBus) {
        sayStatus(command, status, nullptr);
        return;
    }
    char names[200], which[100];
    busNames(names, sizeof names);
    if (busName && *busName)
        snprintf(which, sizeof which, "no bus '%s'", busName);
    else
        snprintf(which, sizeof which, "no bus name given");
    const char *sameButCase = busNameButForCase(busName);
    if (sameButCase)
        sayStatus(command, status, "%s; the buses are %s (names are case-sensitive: '%s')", which,
                  names, sameButCase);
    else if (names[0])
        sayStatus(command, status, "%s; the buses are %s", which, names);
    else
        sayStatus(command, status, "%s; no bus is configured (t810Create)", which);
}
