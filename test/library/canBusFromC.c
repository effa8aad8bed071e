/* canBusFromC.c: the public header used from C (built as C99), every
 * operation called through the library. With no bus configured each one
 * must turn its arguments away with its own status: a null handle is not
 * a device, an unknown name is no bus, a missing carrier is the carrier's
 * status. Exits with the number of failed checks. */
#include <stdio.h>
#include <string.h>

#include "canBus.h"
#include "ipmCarrier.h"

static int failures = 0;

static void expectStatus(const char *call, long got, long want)
{
    if (got != want) {
        fprintf(stderr, "%s returned %ld, expected %ld\n", call, got, want);
        ++failures;
    }
}

static void expectTrue(const char *what, int holds)
{
    if (!holds) {
        fprintf(stderr, "not so: %s\n", what);
        ++failures;
    }
}

static void onMessage(void *user, const canFrame *frame)
{
    (void)user;
    (void)frame;
}

static void onSignal(void *user, epicsInt32 status)
{
    (void)user;
    (void)status;
}

static void nullHandleIsNotADevice(void)
{
    canFrame frame = {0x123, canDataFrame, 2, {0xDE, 0xAD}};
    canFrame reply = {0x181, canRemoteRequest, 8, {0}};

    expectStatus("canWrite(NULL)", canWrite(NULL, &frame, 0.1), t810ErrNotDevice);
    expectStatus("canRead(NULL)", canRead(NULL, &reply, 0.1), t810ErrNotDevice);
    expectStatus("canMessage(NULL)", canMessage(NULL, 0x123, onMessage, NULL), t810ErrNotDevice);
    expectStatus("canMsgDelete(NULL)", canMsgDelete(NULL, 0x123, onMessage, NULL), t810ErrNotDevice);
    expectStatus("canSignal(NULL)", canSignal(NULL, onSignal, NULL), t810ErrNotDevice);
    expectStatus("t810Status(NULL)", t810Status(NULL), -1);
}

static void unknownNameIsNoBus(void)
{
    t810Device *bus = NULL;
    /* static: the parsed name's heap copy stays reachable to the end */
    static canAddress address;

    expectStatus("canOpen", canOpen("noSuchBus", &bus), canErrNoBus);
    expectTrue("canOpen leaves the handle alone", bus == NULL);
    expectStatus("canBusReset", canBusReset("noSuchBus"), canErrNoBus);
    expectStatus("canBusStop", canBusStop("noSuchBus"), canErrNoBus);
    expectStatus("canBusRestart", canBusRestart("noSuchBus"), canErrNoBus);

    /* parsed in full, then the look-up fails; the fields read back in C */
    expectStatus("canIoParse", canIoParse("noSuchBus/100:0x181.2 4095", &address), canErrNoBus);
    expectTrue("bus name", address.busName && strcmp(address.busName, "noSuchBus") == 0);
    expectTrue("time-out", address.timeout == 0.1);
    expectTrue("identifier", address.identifier == 0x181);
    expectTrue("offset", address.offset == 2);
    expectTrue("parameter", address.parameter == 4095);
    expectTrue("no bus", address.bus == NULL);
}

static void missingCarrierIsTheCarriersStatus(void)
{
    t810Device *bus = NULL;
    expectStatus("t810Create", t810Create("CAN0", 0, 0, 0x60, 500), S_ipm_badCarrier);
    expectStatus("canOpen after a refused t810Create", canOpen("CAN0", &bus), canErrNoBus);
}

static void startsAndStopsWithoutBuses(void)
{
    expectStatus("t810Initialise", t810Initialise(), 0);
    expectTrue("canTimerQ created", canTimerQ != NULL);
    expectTrue("t810maxQueued starts at 0", t810maxQueued == 0);
    canSilenceErrors = 1;
    t810Shutdown(NULL);
}

int main(void)
{
    nullHandleIsNotADevice();
    unknownNameIsNoBus();
    missingCarrierIsTheCarriersStatus();
    startsAndStopsWithoutBuses();
    return failures;
}
