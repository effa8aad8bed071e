/* callbackProbe.c: callback requests on a full queue. The low-priority
 * callback thread is held in a gate while more requests are made than
 * its queue holds; the refusal is reported once per overflow, and the
 * queue holds as many as the framework's. Done twice: once the thread
 * takes a callback again, the next overflow is reported again. */
#include <stdio.h>

#include "callback.h"
#include "epicsEvent.h"
#include "epicsExit.h"

enum { queueSize = 2000, extra = 5 };

static epicsEventId gateEntered, gateOpen, drained, markerRan;
static int ran; /* written by the callback thread only */

static void gate(CALLBACK *pcb)
{
    (void)pcb;
    epicsEventSignal(gateEntered);
    epicsEventWait(gateOpen);
}

static void count(CALLBACK *pcb)
{
    (void)pcb;
    if (++ran == queueSize)
        epicsEventSignal(drained);
}

static void marker(CALLBACK *pcb)
{
    (void)pcb;
    epicsEventSignal(markerRan);
}

static CALLBACK gateCb, countCb, markerCb;

static void overflowOnce(int round)
{
    int i;
    ran = 0;
    callbackRequest(&gateCb);
    epicsEventWait(gateEntered);
    for (i = 0; i < queueSize + extra; i++)
        callbackRequest(&countCb);
    epicsEventSignal(gateOpen);
    if (epicsEventWaitWithTimeout(drained, 30.0) != epicsEventWaitOK)
        printf("round %d: only %d callbacks ran\n", round, ran);
    callbackRequest(&markerCb);
    epicsEventWait(markerRan);
    printf("round %d: %d requests, %d ran\n", round, queueSize + extra, ran);
}

int main(void)
{
    gateEntered = epicsEventMustCreate(epicsEventEmpty);
    gateOpen = epicsEventMustCreate(epicsEventEmpty);
    drained = epicsEventMustCreate(epicsEventEmpty);
    markerRan = epicsEventMustCreate(epicsEventEmpty);
    callbackSetCallback(gate, &gateCb);
    callbackSetPriority(priorityLow, &gateCb);
    callbackSetCallback(count, &countCb);
    callbackSetPriority(priorityLow, &countCb);
    callbackSetCallback(marker, &markerCb);
    callbackSetPriority(priorityLow, &markerCb);
    callbackInit();
    overflowOnce(1);
    overflowOnce(2);
    fflush(stdout);
    epicsExit(0);
    return 0;
}
