/* errlogProbe.c: how errlogPrintf cuts long lines. The same 300-character
 * line from a shell command (a thread that may block), from the main
 * thread and from a created thread (threads that may not). */
#include <stdio.h>
#include <string.h>

#include "epicsEvent.h"
#include "epicsExit.h"
#include "epicsThread.h"
#include "errlog.h"
#include "iocsh.h"

static void longLine(const char *who)
{
    char text[301];
    memset(text, 'x', 300);
    text[300] = '\0';
    errlogPrintf("%s: %s\n", who, text);
    errlogPrintf("%s: a short line\n", who);
}

static const iocshFuncDef probeLongDef = {"probeLong", 0, NULL};
static void probeLongCall(const iocshArgBuf *args)
{
    (void)args;
    longLine("shell");
}

static epicsEventId done;
static void threadBody(void *arg)
{
    (void)arg;
    longLine("thread");
    epicsEventSignal(done);
}

int main(void)
{
    done = epicsEventMustCreate(epicsEventEmpty);
    iocshRegister(&probeLongDef, probeLongCall);
    iocshCmd("probeLong");
    longLine("main");
    if (!epicsThreadCreate("probeThread", epicsThreadPriorityMedium,
                           epicsThreadGetStackSize(epicsThreadStackSmall), threadBody, NULL))
        return 1;
    epicsEventWait(done);
    epicsExit(0);
    return 0;
}
