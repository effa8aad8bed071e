/* threadProbe.c: the scheduling policy and priority that threads get,
 * for threads created at the framework's priorities, the callback
 * threads and a timer queue's thread. Prints "<what> <priority>: <policy>
 * <os priority>" per thread. */
#include <pthread.h>
#include <sched.h>
#include <stdio.h>

#include "callback.h"
#include "epicsEvent.h"
#include "epicsExit.h"
#include "epicsThread.h"
#include "epicsTimer.h"

/* Each probe runs describeSelf inside the thread being examined, which formats its own scheduling
   into line and then signals done. The main thread starts one probe at a time, waits on done and
   only then prints line. That strict alternation is what lets line and asked be shared without a
   lock, so a second probe must not start before the wait returns. */
static epicsEventId done;
static char line[100];

static void describeSelf(const char *what, unsigned int priority)
{
    struct sched_param param;
    int policy = -1;
    const char *name = "?";
    pthread_getschedparam(pthread_self(), &policy, &param);
    /* A policy other than these three is printed as "?". */
    if (policy == SCHED_FIFO) name = "fifo";
    else if (policy == SCHED_RR) name = "rr";
    else if (policy == SCHED_OTHER) name = "other";
    snprintf(line, sizeof line, "%s %u: %s %d", what, priority, name, param.sched_priority);
}

static unsigned int asked;
static void threadBody(void *arg)
{
    (void)arg;
    describeSelf("thread", asked);
    epicsEventSignal(done);
}

/* Indexed by the callback's priority, so the order must follow those numbers: priority 2 is
   reported as 71. */
static const unsigned int callbackPriority[] = {59, 64, 71}; /* cbLow, cbMedium, cbHigh */
static void callbackBody(CALLBACK *pcb)
{
    describeSelf("callback", callbackPriority[pcb->priority]);
    epicsEventSignal(done);
}

static void timerBody(void *arg)
{
    (void)arg;
    describeSelf("timer queue", 10);
    epicsEventSignal(done);
}

int main(void)
{
    static const unsigned int priorities[] = {0, 1, 10, 50, 89, 90, 91, 99};
    unsigned int i;
    int p;
    CALLBACK cb[NUM_CALLBACK_PRIORITIES];
    epicsTimerQueueId queue;
    epicsTimerId timer;

    done = epicsEventMustCreate(epicsEventEmpty);
    for (i = 0; i < sizeof priorities / sizeof priorities[0]; i++) {
        asked = priorities[i];
        /* With no thread there is nobody to signal done, so this branch must not wait. */
        if (!epicsThreadCreate("probeThread", asked, epicsThreadGetStackSize(epicsThreadStackSmall),
                               threadBody, NULL))
            printf("thread %u: not created\n", asked);
        else {
            epicsEventWait(done);
            printf("%s\n", line);
        }
    }
    callbackInit();
    for (p = 0; p < NUM_CALLBACK_PRIORITIES; p++) {
        callbackSetCallback(callbackBody, &cb[p]);
        callbackSetPriority(p, &cb[p]);
        callbackRequest(&cb[p]);
        epicsEventWait(done);
        printf("%s\n", line);
    }
    /* The 10 must match the one timerBody prints, which is fixed text and not read from the queue. */
    queue = epicsTimerQueueAllocate(1, 10);
    timer = epicsTimerQueueCreateTimer(queue, timerBody, NULL);
    epicsTimerStartDelay(timer, 0.0);
    epicsEventWait(done);
    printf("%s\n", line);
    fflush(stdout);
    epicsExit(0);
    return 0;
}
