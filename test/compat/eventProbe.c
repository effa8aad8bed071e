/* eventProbe.c: epicsEventWaitWithTimeout with time-outs that do not
 * wait, and with one that is not a number, on an empty and a full
 * event. */
#include <math.h>
#include <stdio.h>

#include "epicsEvent.h"
#include "epicsExit.h"

static const char *statusName(epicsEventWaitStatus status)
{
    switch (status) {
    case epicsEventWaitOK: return "ok";
    case epicsEventWaitTimeout: return "timeout";
    case epicsEventWaitError: return "error";
    }
    return "?";
}

static void probe(const char *what, double timeOut)
{
    epicsEventId empty = epicsEventMustCreate(epicsEventEmpty);
    epicsEventId full = epicsEventMustCreate(epicsEventFull);
    printf("%s: empty %s,", what, statusName(epicsEventWaitWithTimeout(empty, timeOut)));
    printf(" full %s", statusName(epicsEventWaitWithTimeout(full, timeOut)));
    printf(" (then %s)\n", epicsEventTryWait(full) == epicsEventWaitOK ? "still full" : "empty");
    epicsEventDestroy(empty);
    epicsEventDestroy(full);
}

int main(void)
{
    probe("NAN", NAN);
    probe("-NAN", -NAN);
    probe("0", 0.0);
    probe("-1", -1.0);
    probe("1e-3", 1e-3);
    fflush(stdout);
    epicsExit(0);
    return 0;
}
