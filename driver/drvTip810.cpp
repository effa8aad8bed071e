/* drvTip810.cpp: the driver table, its registrar and the shell commands
 * t810Create, t810Report, canBusReset, canBusStop and canBusRestart. */
#include <stdio.h>

#include <drvSup.h>
#include <iocsh.h>

#include "canBus.h"

namespace {

/* A command's failure is said on the console: the shell itself takes no
 * status from a command. */
void sayFailure(const char *command, epicsInt32 status)
{
    if (status != 0) printf("%s: error %d\n", command, status);
}

/* t810Create keeps the bus name, so it takes a persistent string. */
const iocshArg t810CreateArg0 = {"busName", iocshArgPersistentString};
const iocshArg t810CreateArg1 = {"carrier", iocshArgInt};
const iocshArg t810CreateArg2 = {"slot", iocshArgInt};
const iocshArg t810CreateArg3 = {"intVector", iocshArgInt};
const iocshArg t810CreateArg4 = {"busRate", iocshArgInt};
const iocshArg *const t810CreateArgs[] = {&t810CreateArg0, &t810CreateArg1, &t810CreateArg2,
                                          &t810CreateArg3, &t810CreateArg4};
const iocshFuncDef t810CreateFuncDef = {"t810Create", 5, t810CreateArgs};
void t810CreateCallFunc(const iocshArgBuf *args)
{
    sayFailure("t810Create", t810Create(args[0].sval, args[1].ival, args[2].ival,
                                        args[3].ival, args[4].ival));
}

const iocshArg t810ReportArg0 = {"interest", iocshArgInt};
const iocshArg *const t810ReportArgs[] = {&t810ReportArg0};
const iocshFuncDef t810ReportFuncDef = {"t810Report", 1, t810ReportArgs};
void t810ReportCallFunc(const iocshArgBuf *args)
{
    t810Report(args[0].ival);
}

const iocshArg busNameArg = {"busName", iocshArgString};
const iocshArg *const canBusResetArgs[] = {&busNameArg};
const iocshArg *const canBusStopArgs[] = {&busNameArg};
const iocshArg *const canBusRestartArgs[] = {&busNameArg};
const iocshFuncDef canBusResetFuncDef = {"canBusReset", 1, canBusResetArgs};
const iocshFuncDef canBusStopFuncDef = {"canBusStop", 1, canBusStopArgs};
const iocshFuncDef canBusRestartFuncDef = {"canBusRestart", 1, canBusRestartArgs};
void canBusResetCallFunc(const iocshArgBuf *args)
{
    sayFailure("canBusReset", canBusReset(args[0].sval));
}
void canBusStopCallFunc(const iocshArgBuf *args)
{
    sayFailure("canBusStop", canBusStop(args[0].sval));
}
void canBusRestartCallFunc(const iocshArgBuf *args)
{
    sayFailure("canBusRestart", canBusRestart(args[0].sval));
}

/* The framework takes a long from the report entry: t810Report's 32-bit
 * status widened, never read from a register half it did not set. */
long reportEntry(int interest)
{
    return t810Report(interest);
}

/* Entries are stored as long (*)() and called with the arguments their
 * kind takes. */
template <class F>
DRVSUPFUN driverEntry(F *function)
{
    return reinterpret_cast<DRVSUPFUN>(reinterpret_cast<void (*)()>(function));
}

} // namespace

extern "C" {

void drvTip810Registrar(void)
{
    iocshRegister(&t810CreateFuncDef, t810CreateCallFunc);
    iocshRegister(&t810ReportFuncDef, t810ReportCallFunc);
    iocshRegister(&canBusResetFuncDef, canBusResetCallFunc);
    iocshRegister(&canBusStopFuncDef, canBusStopCallFunc);
    iocshRegister(&canBusRestartFuncDef, canBusRestartCallFunc);
}

/* report(level), then init() during IOC initialisation */
drvet drvTip810 = {2, driverEntry(reportEntry), driverEntry(t810Initialise)};

} // extern "C"

#include <epicsExport.h>
extern "C" {
epicsExportAddress(drvet, drvTip810);
epicsExportRegistrar(drvTip810Registrar);
/* the variables tip810can.dbd names, settable from the shell (var) */
epicsExportAddress(int, canSilenceErrors);
epicsExportAddress(int, t810maxQueued);
}
