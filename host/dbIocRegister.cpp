// dbIocRegister.cpp: the IOC shell's database commands and var.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbAccessDefs.h"
#include "dbStore.h"
#include "dbTest.h"
#include "hostIoc.h"
#include "iocInit.h"
#include "iocsh.h"

namespace {

using host::db::Store;
using host::db::Variable;

// Each handler here reads its arguments by position, and the iocshFuncDef registered with it fixes
// what every position holds. The union member read must match the declared type: sval for
// iocshArgString, ival for iocshArgInt. Changing the order or type in an argument table therefore
// means changing the handler too.
void dbLoadDatabaseCallFunc(const iocshArgBuf *args)
{
    // A nonzero result marks the shell command as failed; the handlers for dbl, dbgf, dbpf and the
    // like ignore what their calls return.
    if (dbLoadDatabase(args[0].sval, args[1].sval, args[2].sval))
        hostShellCommandFailed();
}

void dbLoadRecordsCallFunc(const iocshArgBuf *args)
{
    if (dbLoadRecords(args[0].sval, args[1].sval))
        hostShellCommandFailed();
}

void iocInitCallFunc(const iocshArgBuf *)
{
    if (iocInit())
        hostShellCommandFailed();
}

void dblCallFunc(const iocshArgBuf *args)
{
    dbl(args[0].sval, args[1].sval);
}

void dbnrCallFunc(const iocshArgBuf *args)
{
    dbnr(args[0].ival);
}

void dbgfCallFunc(const iocshArgBuf *args)
{
    dbgf(args[0].sval);
}

void dbpfCallFunc(const iocshArgBuf *args)
{
    dbpf(args[0].sval, args[1].sval);
}

void dbprCallFunc(const iocshArgBuf *args)
{
    dbpr(args[0].sval, args[1].ival);
}

void dbtrCallFunc(const iocshArgBuf *args)
{
    dbtr(args[0].sval);
}

void dbiorCallFunc(const iocshArgBuf *args)
{
    dbior(args[0].sval, args[1].ival);
}

// Integer variables are shared with the library's threads (the receive
// thread keeps t810maxQueued, the interrupt routine reads
// canSilenceErrors): read and written as single atomic accesses.
void showVariable(const std::string &name, const Variable &v)
{
    // The address is untyped, so isDouble alone decides how many bytes are read. It was set from
    // the type in the variable() line.
    if (v.isDouble)
        std::printf("%s = %g\n", name.c_str(), *static_cast<double *>(v.address));
    else
        std::printf("%s = %d\n", name.c_str(), __atomic_load_n(static_cast<int *>(v.address), __ATOMIC_RELAXED));
}

// The variables named by variable() lines of the loaded definitions.
void varCallFunc(const iocshArgBuf *args)
{
    const char *name = args[0].sval;
    const char *value = args[1].sval;
    Store &store = Store::get();
    // Without a name the command lists the whole table; with a name alone it shows one entry, and
    // with both it assigns.
    if (!name) {
        for (const auto &entry : store.variables)
            showVariable(entry.first, entry.second);
        return;
    }
    auto found = store.variables.find(name);
    if (found == store.variables.end()) {
        std::fprintf(stderr, "Var %s not found.\n", name);
        hostShellCommandFailed();
        return;
    }
    const Variable &v = found->second;
    if (!value) {
        showVariable(name, v);
        return;
    }
    char *end = nullptr;
    if (v.isDouble) {
        double d = std::strtod(value, &end);
        // Both tests are needed. An empty value leaves end on the terminator and would pass as 0,
        // so *value rejects it; *end rejects trailing text, as in "1.5x", where parsing stops at
        // the x.
        if (*value && *end == '\0') {
            *static_cast<double *>(v.address) = d;
            return;
        }
        std::fprintf(stderr, "Invalid double value. Var %s not changed.\n", name);
    } else {
        // Base 0 lets the prefix choose the radix: "0x10" stores 16, "010" stores 8 and "10"
        // stores 10.
        long l = std::strtol(value, &end, 0);
        if (*value && *end == '\0') {
            __atomic_store_n(static_cast<int *>(v.address), static_cast<int>(l), __ATOMIC_RELAXED);
            return;
        }
        std::fprintf(stderr, "Invalid integer value. Var %s not changed.\n", name);
    }
    // Reached just from the two failed parses, since a successful store has already returned; the
    // variable keeps its old value.
    hostShellCommandFailed();
}

// These descriptors are shared by several commands. They have static storage because the argument
// tables and definitions below hold their addresses, which the shell uses long after registration.
const iocshArg fileNameArg = {"file name", iocshArgString};
const iocshArg pathArg = {"path", iocshArgString};
const iocshArg substitutionsArg = {"substitutions", iocshArgString};
const iocshArg recordNameArg = {"record name", iocshArgString};
const iocshArg interestArg = {"interest level", iocshArgInt};

const iocshArg *const dbLoadDatabaseArgs[] = {&fileNameArg, &pathArg, &substitutionsArg};
// The count must equal the length of the argument table, as the shell has no other way to know
// where the table ends.
const iocshFuncDef dbLoadDatabaseFuncDef = {"dbLoadDatabase", 3, dbLoadDatabaseArgs};
const iocshArg *const dbLoadRecordsArgs[] = {&fileNameArg, &substitutionsArg};
const iocshFuncDef dbLoadRecordsFuncDef = {"dbLoadRecords", 2, dbLoadRecordsArgs};
const iocshFuncDef iocInitFuncDef = {"iocInit", 0, nullptr};

const iocshArg dblArg0 = {"record type", iocshArgString};
const iocshArg dblArg1 = {"fields", iocshArgString};
const iocshArg *const dblArgs[] = {&dblArg0, &dblArg1};
const iocshFuncDef dblFuncDef = {"dbl", 2, dblArgs};
const iocshArg dbnrArg0 = {"verbose", iocshArgInt};
const iocshArg *const dbnrArgs[] = {&dbnrArg0};
const iocshFuncDef dbnrFuncDef = {"dbnr", 1, dbnrArgs};
const iocshArg *const recordNameArgs[] = {&recordNameArg};
const iocshFuncDef dbgfFuncDef = {"dbgf", 1, recordNameArgs};
const iocshFuncDef dbtrFuncDef = {"dbtr", 1, recordNameArgs};
const iocshArg valueArg = {"value", iocshArgString};
const iocshArg *const dbpfArgs[] = {&recordNameArg, &valueArg};
const iocshFuncDef dbpfFuncDef = {"dbpf", 2, dbpfArgs};
const iocshArg *const dbprArgs[] = {&recordNameArg, &interestArg};
const iocshFuncDef dbprFuncDef = {"dbpr", 2, dbprArgs};
const iocshArg driverNameArg = {"driver name", iocshArgString};
const iocshArg *const dbiorArgs[] = {&driverNameArg, &interestArg};
const iocshFuncDef dbiorFuncDef = {"dbior", 2, dbiorArgs};
// The brackets are split over the two names so that the usage line reads "[variable [value]]": a
// value makes sense only after a variable.
const iocshArg varArg0 = {"[variable", iocshArgString};
const iocshArg varArg1 = {"[value]]", iocshArgString};
const iocshArg *const varArgs[] = {&varArg0, &varArg1};
const iocshFuncDef varFuncDef = {"var", 2, varArgs};

}  // namespace

// It has C linkage so that it can be called by its plain name. The commands exist in the shell
// only once this has run, so it must come before any script that uses them.
extern "C" void hostIocRegister(void)
{
    iocshRegister(&dbLoadDatabaseFuncDef, dbLoadDatabaseCallFunc);
    iocshRegister(&dbLoadRecordsFuncDef, dbLoadRecordsCallFunc);
    iocshRegister(&iocInitFuncDef, iocInitCallFunc);
    iocshRegister(&dblFuncDef, dblCallFunc);
    iocshRegister(&dbnrFuncDef, dbnrCallFunc);
    iocshRegister(&dbgfFuncDef, dbgfCallFunc);
    iocshRegister(&dbpfFuncDef, dbpfCallFunc);
    iocshRegister(&dbprFuncDef, dbprCallFunc);
    iocshRegister(&dbtrFuncDef, dbtrCallFunc);
    iocshRegister(&dbiorFuncDef, dbiorCallFunc);
    iocshRegister(&varFuncDef, varCallFunc);
}
