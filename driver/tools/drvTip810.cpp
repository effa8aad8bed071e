/* drvTip810.cpp: the driver table, its registrar and the shell commands
 * t810Create, t810Report, canBusReset, canBusStop and canBusRestart, and
 * those of the field tools: canSend, canDump, canDumpStop and canStats. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <drvSup.h>
#include <iocsh.h>

#include "canBus.h"
#include "canCommandFailure.h"
#include "canIocsh.h"
#include "canSay.h"

namespace {

/* A command's failure is said on the console: the shell itself takes no
 * status from a command. */
void sayFailure(const char *command, epicsInt32 status, const char *busName)
{
    if (status != 0) t810::sayBusCommandFailure(command, status, busName);
}

/* t810Create keeps the bus name. The command takes it as a plain string
 * and makes the lasting copy itself: the shell's persistent-string kind
 * duplicates a missing argument without looking, which ends the IOC. */
const iocshArg t810CreateArg0 = {"busName", iocshArgString};
const iocshArg t810CreateArg1 = {"carrier", iocshArgInt};
const iocshArg t810CreateArg2 = {"slot", iocshArgInt};
const iocshArg t810CreateArg3 = {"intVector", iocshArgInt};
const iocshArg t810CreateArg4 = {"busRate", iocshArgInt};
const iocshArg *const t810CreateArgs[] = {&t810CreateArg0, &t810CreateArg1, &t810CreateArg2,
                                          &t810CreateArg3, &t810CreateArg4};
const iocshFuncDef t810CreateFuncDef = CAN_IOCSH_FUNC("t810Create", 5, t810CreateArgs,
    "t810Create busName carrier slot intVector busRate\n"
    "  Configures the TIP810 in a carrier slot as a CAN bus; before iocInit.\n"
    "  busName: the bus's name, unique, as the records' links name it (@can0/...)\n"
    "  carrier, slot: the IndustryPack carrier's number and the slot on it, from 0\n"
    "  intVector: interrupt vector, 0 to 0xFF\n"
    "  busRate in kbit/s: 5 10 20 50 100 125 250 500 1000 1600;\n"
    "    -125 -250 -500 -1000: the same rate sampled earlier in the bit\n"
    "  Example: t810Create \"can0\", 0, 0, 0x60, 500\n");
void t810CreateCallFunc(const iocshArgBuf *args)
{
    /* A missing or empty name stays null, and t810Create refuses it as it
     * refuses any other bad argument (a bus named "" would take the links
     * that name no bus); the copy lives as long as its bus. */
    char *name = nullptr;
    if (const char *given = args[0].sval; given && *given) {
        const size_t size = strlen(given) + 1;
        name = static_cast<char *>(malloc(size));
        if (!name) {
            t810::sayStatus("t810Create", ENOMEM, "no memory for the bus name");
            return;
        }
        memcpy(name, given, size);
    }
    const epicsInt32 status = t810Create(name, args[1].ival, args[2].ival,
                                         args[3].ival, args[4].ival);
    /* a bus refused keeps none of it */
    if (status != 0) {
        t810::sayCreateFailure(status, args[0].sval, args[1].ival, args[2].ival, args[4].ival);
        free(name);
    }
}

const iocshArg t810ReportArg0 = {"interest", iocshArgInt};
const iocshArg *const t810ReportArgs[] = {&t810ReportArg0};
const iocshFuncDef t810ReportFuncDef = CAN_IOCSH_FUNC("t810Report", 1, t810ReportArgs,
    "t810Report interest\n"
    "  Prints a line for each bus (name, carrier, slot, rate) and, by interest:\n"
    "  0: nothing more; from 1 on the receive queue's use, and\n"
    "  1: the bus's counters; 2: the identifiers with handlers and whether a\n"
    "  canRead waits; 3: the controller's status register, bit by bit\n"
    "  Example: t810Report 1\n");
void t810ReportCallFunc(const iocshArgBuf *args)
{
    t810Report(args[0].ival);
}

const iocshArg busNameArg = {"busName", iocshArgString};
const iocshArg *const canBusResetArgs[] = {&busNameArg};
const iocshArg *const canBusStopArgs[] = {&busNameArg};
const iocshArg *const canBusRestartArgs[] = {&busNameArg};
const iocshFuncDef canBusResetFuncDef = CAN_IOCSH_FUNC("canBusReset", 1, canBusResetArgs,
    "canBusReset busName\n"
    "  Puts the bus's controller through reset, sets its six counters to 0\n"
    "  and starts it again; a writer waiting for the transmitter goes on.\n"
    "  busName: as given to t810Create\n"
    "  Example: canBusReset can0\n");
const iocshFuncDef canBusStopFuncDef = CAN_IOCSH_FUNC("canBusStop", 1, canBusStopArgs,
    "canBusStop busName\n"
    "  Holds the bus's controller in reset: it neither sends, receives nor\n"
    "  acknowledges until canBusRestart or canBusReset.\n"
    "  busName: as given to t810Create\n"
    "  Example: canBusStop can0\n");
const iocshFuncDef canBusRestartFuncDef = CAN_IOCSH_FUNC("canBusRestart", 1, canBusRestartArgs,
    "canBusRestart busName\n"
    "  Starts the bus's controller again, stopped or not; the counters stay.\n"
    "  busName: as given to t810Create\n"
    "  Example: canBusRestart can0\n");
void canBusResetCallFunc(const iocshArgBuf *args)
{
    sayFailure("canBusReset", canBusReset(args[0].sval), args[0].sval);
}
void canBusStopCallFunc(const iocshArgBuf *args)
{
    sayFailure("canBusStop", canBusStop(args[0].sval), args[0].sval);
}
void canBusRestartCallFunc(const iocshArgBuf *args)
{
    sayFailure("canBusRestart", canBusRestart(args[0].sval), args[0].sval);
}

/* The field tools say their own failures. */
const iocshArg frameArg = {"frame", iocshArgString};
const iocshArg *const canSendArgs[] = {&busNameArg, &frameArg};
const iocshFuncDef canSendFuncDef = CAN_IOCSH_FUNC("canSend", 2, canSendArgs,
    "canSend busName frame\n"
    "  Sends one frame, written as can-utils' cansend takes it:\n"
    "    123#DEADBEEF  123#DE.AD.BE.EF  123# (no data)  123#R  123#R4 (remote request, length 4)\n"
    "    123#1122334455667788_C  123#R8_C (8 bytes, length code 9 to F, as canDump writes it)\n"
    "  The identifier is three hex digits, 000 to 7FF; up to 8 data bytes.\n"
    "  Example: canSend can0 301#06CC\n");
void canSendCallFunc(const iocshArgBuf *args)
{
    canSend(args[0].sval, args[1].sval);
}

const iocshArg filtersArg = {"filters", iocshArgString};
const iocshArg countArg = {"count", iocshArgInt};
const iocshArg fileArg = {"file", iocshArgString};
const iocshArg *const canDumpArgs[] = {&busNameArg, &filtersArg, &countArg, &fileArg};
const iocshFuncDef canDumpFuncDef = CAN_IOCSH_FUNC("canDump", 4, canDumpArgs,
    "canDump busName [filters] [count] [file]\n"
    "  Writes each frame the bus receives (R) or this IOC sends (T), and each\n"
    "  bus event as an error frame, a line each in can-utils' log format:\n"
    "  (1700000000.123456) can0 123#DEADBEEF R\n"
    "  filters: candump's, comma-separated, hex: id:mask passes a frame when\n"
    "    received & mask == id & mask, id~mask when not, #mask the error events\n"
    "    of those classes; \"\" passes every frame and event\n"
    "  count: that many frames, then the dump ends; 0: until canDumpStop busName\n"
    "  file: appended to; without one, the console\n"
    "  An output that cannot keep up loses lines, and the dump says how many.\n"
    "  Example: canDump can0 \"100:700,200~7FF\" 50 /tmp/can0.log\n");
void canDumpCallFunc(const iocshArgBuf *args)
{
    canDump(args[0].sval, args[1].sval, args[2].ival, args[3].sval);
}

const iocshArg *const canDumpStopArgs[] = {&busNameArg};
const iocshFuncDef canDumpStopFuncDef = CAN_IOCSH_FUNC("canDumpStop", 1, canDumpStopArgs,
    "canDumpStop busName\n"
    "  Ends the bus's dump, once it has written the frames it holds.\n"
    "  Example: canDumpStop can0\n");
void canDumpStopCallFunc(const iocshArgBuf *args)
{
    canDumpStop(args[0].sval);
}

const iocshArg *const canStatsArgs[] = {&busNameArg};
const iocshFuncDef canStatsFuncDef = CAN_IOCSH_FUNC("canStats", 1, canStatsArgs,
    "canStats [busName]\n"
    "  The controller's state (error-active, error-warning, bus-off, stopped),\n"
    "  the bus's counters, the frames/s it received and sent over the last\n"
    "  second and its load (47 bits a frame, 8 a data byte, over the bit rate;\n"
    "  stuff bits left out); of every bus without one.\n"
    "  Example: canStats can0\n");
void canStatsCallFunc(const iocshArgBuf *args)
{
    canStats(args[0].sval);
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
    iocshRegister(&canSendFuncDef, canSendCallFunc);
    iocshRegister(&canDumpFuncDef, canDumpCallFunc);
    iocshRegister(&canDumpStopFuncDef, canDumpStopCallFunc);
    iocshRegister(&canStatsFuncDef, canStatsCallFunc);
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
epicsExportAddress(int, t810recvCoalesceUs);
}
