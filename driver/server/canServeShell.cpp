/* canServeShell.cpp: the shell commands canServe, canServeStop and
 * canServeStats, registered by a registrar of their own (tip810can.dbd). */
#include <iocsh.h>
#include <epicsExport.h>

#include "canBus.h"
#include "canIocsh.h"

namespace {

// The place of a descriptor in canServeArgs fixes the index of its value in args: port is args[0],
// clients is args[3]. A reordering has to be made in canServeCallFunc too. iocsh keeps pointers to
// these objects, so they need static storage.
const iocshArg portArg = {"port", iocshArgInt};
const iocshArg addressArg = {"address", iocshArgString};
const iocshArg modeArg = {"mode", iocshArgString};
const iocshArg clientsArg = {"clients", iocshArgInt};
const iocshArg *const canServeArgs[] = {&portArg, &addressArg, &modeArg, &clientsArg};
// The 4 must match the length of canServeArgs, since iocsh takes that many descriptors from the
// array.
const iocshFuncDef canServeFuncDef = CAN_IOCSH_FUNC("canServe", 4, canServeArgs,
    "canServe [port] [address] [mode] [clients]\n"
    "  Serves every bus by its name to socketcand clients (python-can's\n"
    "  socketcand interface, ...): raw, BCM and control modes.\n"
    "  port: TCP port, 0 or none: 29536\n"
    "  address: IPv4 address to listen on, none: 127.0.0.1 (this host only;\n"
    "    reach it from a desk through an SSH tunnel)\n"
    "  mode: ro (the default): clients watch, every send refused; rw: they may send\n"
    "  clients: at most that many at once, 1 to 16, 0 or none: 4\n"
    "  Example: canServe 29536 127.0.0.1 ro 4\n");
void canServeCallFunc(const iocshArgBuf *args)
{
    // iocsh gives 0 for an omitted integer and null for an omitted string, so a bare "canServe"
    // passes 0, null, null, 0. No default is put in here.
    canServe(args[0].ival, args[1].sval, args[2].sval, args[3].ival);
}

const iocshFuncDef canServeStopFuncDef = CAN_IOCSH_FUNC("canServeStop", 0, nullptr,
    "canServeStop\n"
    "  Ends the server started by canServe and closes every connection.\n");
void canServeStopCallFunc(const iocshArgBuf *)
{
    canServeStop();
}

const iocshFuncDef canServeStatsFuncDef = CAN_IOCSH_FUNC("canServeStats", 0, nullptr,
    "canServeStats\n"
    "  The server's address and mode, its connections, what it refused,\n"
    "  closed and dropped, and each client's bus, mode and frames.\n");
void canServeStatsCallFunc(const iocshArgBuf *)
{
    canServeStats();
}

} // namespace

// Adds the command names to the shell and starts no server. C linkage lets the registrar named in
// the dbd file be found under its plain name.
extern "C" void canServeRegistrar(void)
{
    iocshRegister(&canServeFuncDef, canServeCallFunc);
    iocshRegister(&canServeStopFuncDef, canServeStopCallFunc);
    iocshRegister(&canServeStatsFuncDef, canServeStatsCallFunc);
}

epicsExportRegistrar(canServeRegistrar);
