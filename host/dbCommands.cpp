// dbCommands.cpp: the database commands of the IOC shell, with the
// framework's output formats (dbl, dbnr, dbgf, dbpf, dbpr, dbtr, dbior,
// var), and the loaders' shell entries.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

#include "dbAccess.h"
#include "dbAccessPvt.h"
#include "dbLoad.h"
#include "dbStore.h"
#include "dbTabPrint.h"
#include "dbTest.h"
#include "errlog.h"
#include "hostInternal.h"
#include "hostIoc.h"
#include "iocInit.h"
#include "iocsh.h"
#include "recGbl.h"

namespace host {
namespace db {

namespace {

// Indexed by request type, so the order must follow the type numbers from dbrString up to dbrEnum.
// printValue checks that range before it looks up a name.
const char *const requestNames[] = {"STRING", "CHAR",  "UCHAR",  "SHORT", "USHORT",
                                    "LONG",   "ULONG", "FLOAT",  "DOUBLE", "ENUM"};

// Resolves a name for the commands that act on one field. On failure it prints the message and
// marks the shell command as failed, so callers need only return -1. addr is to be used only after
// a true result.
bool findAddress(const char *pname, Address &addr)
{
    if (nameToAddr(pname, addr) == 0)
        return true;
    std::printf("PV '%s' not found\n", pname);
    hostShellCommandFailed();
    return false;
}

// A time stamp as the framework prints it; "<undefined>" before the
// first processing.
std::string timeText(const epicsTimeStamp &stamp)
{
    // Both parts must be zero for a stamp to count as unset; zero seconds with some nanoseconds is
    // still printed as a time.
    if (stamp.secPastEpoch == 0 && stamp.nsec == 0)
        return "<undefined>";
    // EPICS counts seconds from 1990 and POSIX from 1970. Widening to time_t before the offset is
    // added keeps the sum from wrapping in 32 bits.
    time_t seconds = static_cast<time_t>(stamp.secPastEpoch) + POSIX_TIME_AT_EPICS_EPOCH;
    struct tm local;
    localtime_r(&seconds, &local);
    char text[64];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // The fraction is appended where strftime stopped. Zero padding to nine digits keeps its place
    // value: 5000000 ns prints as ".005000000", not ".5000000".
    std::snprintf(text + n, sizeof text - n, ".%09u", stamp.nsec);
    return text;
}

// Formats into a fixed buffer, so a result longer than 159 characters is cut off without notice.
// Callers with text of open length, such as reportField, join strings instead.
std::string format(const char *pattern, ...) HOST_PRINTF_STYLE(1, 2);
std::string format(const char *pattern, ...)
{
    char text[160];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// One value of dbgf: the type's name, then the value in its format.
void printValue(TabPrinter &out, long status, short dbrType, const void *buffer)
{
    // dbgf comes here with a negative type when the field has no request type. The test must
    // precede the use of requestNames, which would otherwise be read out of bounds.
    if (dbrType < dbrString || dbrType > dbrEnum) {
        std::printf(" illegal request type.");
        return;
    }
    out.put(std::string("DBR_") + requestNames[dbrType] + ": ");
    // After a failed read the buffer holds no value worth printing, so the function leaves before
    // the switch reads it.
    if (status) {
        out.put(dbrType == dbrString ? "DBR_STRING: failed." : " failed.");
        out.flush();
        return;
    }
    switch (dbrType) {
    case dbrString: {
        const char *text = static_cast<const char *>(buffer);
        // An empty string prints nothing after the type name, not even a pair of quotes.
        if (*text)
            out.put(format(" \"%s\"", text));
        break;
    }
    case dbrChar: {
        // Widening to int extends the sign, so the hex column shows 32 bits whatever the field's
        // width: an epicsInt8 of -1 prints as -1 and 0xffffffff. The unsigned cases widen with
        // zeros, so 255 prints as 0xff.
        int v = *static_cast<const epicsInt8 *>(buffer);
        out.put(format("%-9d 0x%-9x", v, static_cast<unsigned>(v)));
        break;
    }
    case dbrUChar: {
        unsigned v = *static_cast<const epicsUInt8 *>(buffer);
        out.put(format("%-9u 0x%-9x", v, v));
        break;
    }
    case dbrShort: {
        int v = *static_cast<const epicsInt16 *>(buffer);
        out.put(format("%-9d 0x%-9x", v, static_cast<unsigned>(v)));
        break;
    }
    case dbrUShort: {
        unsigned v = *static_cast<const epicsUInt16 *>(buffer);
        out.put(format("%-9u 0x%-9x", v, v));
        break;
    }
    case dbrLong: {
        int v = *static_cast<const epicsInt32 *>(buffer);
        out.put(format("%-9d 0x%-9x", v, static_cast<unsigned>(v)));
        break;
    }
    case dbrULong: {
        unsigned v = *static_cast<const epicsUInt32 *>(buffer);
        out.put(format("%-9u 0x%-9x", v, v));
        break;
    }
    case dbrFloat:
        out.put(format("%-13.6g", static_cast<double>(*static_cast<const float *>(buffer))));
        break;
    case dbrDouble:
        out.put(format("%-13.6g", *static_cast<const double *>(buffer)));
        break;
    case dbrEnum:
        out.put(format("%-9u", static_cast<unsigned>(*static_cast<const epicsEnum16 *>(buffer))));
        break;
    }
    out.flush();
}

// One field of dbpr.
std::string reportField(const Address &addr, const FieldDesc &field)
{
    dbCommon *precord = addr.precord;
    // The field is read in place in the record, so the caller must hold the record's lock, as dbpr
    // does for its whole loop.
    void *p = field.in(precord);
    if (field.isLink()) {
        auto &link = *static_cast<DBLINK *>(p);
        const char *kind = linkTypeName(link.type);
        if (!kind)
            return format("%s: Illegal Link Type", field.name);
        return std::string(field.name) + ":" + kind + " " + linkText(field, link);
    }
    // fieldText gives no text for these fields, so they are shown here in a raw form chosen by
    // what is known about them. TIME is recognised by its address within the record, not by its
    // name.
    if (field.type == dbfNoAccess) {
        if (p == &precord->time)
            return std::string(field.name) + ": " + timeText(precord->time);
        // Shows the address stored in the field; what it points to is not read.
        if (field.pointer)
            return format("%s: %p", field.name, *static_cast<void **>(p));
        std::string bytes;
        const auto *byte = static_cast<const unsigned char *>(p);
        // Other private fields are dumped as hex bytes in memory order, and larger ones are cut
        // after 20 bytes to keep the entry short.
        for (unsigned i = 0; i < field.size && i < 20; i++)
            bytes += format("%02x ", byte[i]);
        return std::string(field.name) + ": " + bytes;
    }
    std::string text;
    // Reached, for example, when a menu index lies outside its menu or when the record has no
    // device support to name.
    if (!fieldText(precord, field, text))
        text = "<nil>";
    return std::string(field.name) + ": " + text;
}

// Splits on white space of any length, so doubled or trailing blanks give no empty names. A null
// argument gives an empty list, and order and repeats are kept because each name becomes a column
// in dbl.
std::vector<std::string> splitFields(const char *fields)
{
    std::vector<std::string> names;
    std::istringstream in(fields ? fields : "");
    std::string name;
    while (in >> name)
        names.push_back(name);
    return names;
}

}  // namespace

}  // namespace db
}  // namespace host

using namespace host::db;

extern "C" {

// The shell sees only 0 or -1: every nonzero status of the loader is folded into -1. The path and
// substitutions are passed on unchecked and may be null when the user leaves them out.
int dbLoadDatabase(const char *filename, const char *path, const char *substitutions)
{
    if (!filename || !*filename) {
        std::printf("Usage: dbLoadDatabase \"file name\", \"path\", \"substitutions\"\n");
        return -1;
    }
    return loadDatabase(filename, path, substitutions) == 0 ? 0 : -1;
}

// Works like dbLoadDatabase but has no path argument, so the loader gets a null path.
int dbLoadRecords(const char *filename, const char *substitutions)
{
    if (!filename || !*filename) {
        std::printf("Usage: dbLoadRecords \"file name\", \"substitutions\"\n");
        return -1;
    }
    return loadDatabase(filename, nullptr, substitutions) == 0 ? 0 : -1;
}

// Lists record names, one to a line, with the requested fields as further columns. For a record
// named x of type ai with value 1, the fields "VAL recordType FOO" give: x, "1", "ai", and then an
// empty column.
long dbl(const char *precordTypename, const char *fields)
{
    // An omitted type, an empty one and "*" all mean every type. They are reduced to null here,
    // which leaves type null for the list call below.
    if (precordTypename && (!*precordTypename || std::strcmp(precordTypename, "*") == 0))
        precordTypename = nullptr;
    const RecordType *type = nullptr;
    if (precordTypename) {
        type = findRecordType(precordTypename);
        if (!type) {
            std::printf("No record type\n");
            // The function still returns 0 for an unknown type; the failure reaches the shell
            // through this call.
            hostShellCommandFailed();
            return 0;
        }
    }
    std::vector<std::string> names = splitFields(fields);
    for (RecordNode *node : Store::get().list(type)) {
        std::string line = node->name;
        // One lock spans all columns of a record, so they show the same moment of processing. It
        // is released before the line is printed, which keeps slow output from holding up the
        // record.
        dbScanLock(node->record);
        for (const std::string &name : names) {
            const FieldDesc *field = findField(*node->type, name.c_str());
            std::string text;
            if (!field) {
                // recordType is not looked for until the field search has failed, so a real field
                // of that name would win. Any other unknown name leaves a bare comma, which keeps
                // later columns in place.
                if (name == "recordType")
                    line += std::string(", \"") + node->type->name + "\"";
                else
                    line += ", ";
                continue;
            }
            // A known field without text prints as "" and so differs from an unknown field, which
            // has no quotes.
            if (!fieldText(node->record, *field, text))
                text.clear();
            line += ", \"" + text + "\"";
        }
        dbScanUnlock(node->record);
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

long dbnr(int verbose)
{
    std::printf("Records  Aliases  Record Type\n");
    int records = 0;
    int aliases = 0;
    int count = 0;
    const RecordType *const *types = recordTypes(&count);
    for (int t = 0; t < count; t++) {
        int r = 0;
        int a = 0;
        // Each node is either an alias or a record in its own right, so the two counts do not
        // overlap.
        for (RecordNode *node : Store::get().list(types[t]))
            (node->alias ? a : r)++;
        records += r;
        aliases += a;
        // The row depends on the record count alone. A type without records is hidden unless
        // verbose is set, but its aliases have already gone into the total.
        if (verbose || r)
            std::printf(" %5d    %5d    %s\n", r, a, types[t]->name);
    }
    std::printf("Total %d records, %d aliases\n", records, aliases);
    return 0;
}

// Returns 1 for wrong usage and -1 for an unknown name. Once the name is resolved it returns 0
// even if the read fails; that failure shows only in the printed text.
long dbgf(const char *pname)
{
    if (!pname || !*pname) {
        std::printf("Usage: dbgf \"pv name\"\n");
        return 1;
    }
    Address addr;
    if (!findAddress(pname, addr))
        return -1;
    // Enumerated fields are read as their strings.
    short dbrType = nativeRequestType(addr.fieldType);
    if (dbrType == dbrEnum)
        dbrType = dbrString;
    // The double member gives the buffer the alignment that numeric reads need, while the text
    // member gives it room for a string.
    union {
        char text[stringSize];
        double d;
    } buffer = {};
    // Stands as the result when no read is attempted because the field has no request type.
    long status = S_db_badDbrtype;
    if (dbrType >= 0) {
        dbScanLock(addr.precord);
        status = getValue(addr, dbrType, &buffer);
        dbScanUnlock(addr.precord);
    } else {
        errlogPrintf("%s PV: %s error detected in routine: dbGet: Request type is %d\n\n\n",
                     statusText(S_db_badDbrtype).c_str(), pname, static_cast<int>(dbfNoAccess));
    }
    TabPrinter out(10);
    printValue(out, status, dbrType, &buffer);
    return 0;
}

// An empty value is accepted and passed on, since it is a valid string; only a null value counts
// as wrong usage.
long dbpf(const char *pname, const char *pvalue)
{
    if (!pname || !*pname || !pvalue) {
        std::printf("Usage: dbpf \"pv name\", \"value\"\n");
        return 1;
    }
    Address addr;
    if (!findAddress(pname, addr))
        return -1;
    // The value goes in as a string whatever the field's type, so conversion is left to putField.
    long status = putField(addr, dbrString, pvalue);
    if (status) {
        // A status of -1 is taken as a failed conversion and named with both types. Other codes
        // have a message text and go to the error log.
        if (status == -1)
            std::printf("dbpf: Value conversion from %s to %s failed\n", "STRING", fieldTypeName(addr.fieldType));
        else
            /* as the framework's errMessage prints it, with its own place */
            errlogPrintf("filename=\"../dbTest.c\" line number=364\n%s - dbPutField error\n\n",
                         statusText(status).c_str());
        hostShellCommandFailed();
        return status;
    }
    // Reading back shows what the field holds after the put, which can differ from what was typed,
    // for instance after rounding.
    return dbgf(pname);
}

// Prints the fields whose interest is at or below the given level, so level 0 gives the shortest
// report and higher levels add to it.
long dbpr(const char *pname, int interest_level)
{
    if (!pname || !*pname) {
        std::printf("Usage: dbpr \"pv name\", level\n");
        return 1;
    }
    Address addr;
    if (!findAddress(pname, addr))
        return -1;
    TabPrinter out(20);
    FieldList fields = sortedFieldsOf(*addr.type);
    // Held across the whole loop so that all fields come from one state of the record.
    dbScanLock(addr.precord);
    for (int i = 0; i < fields.count; i++) {
        const FieldDesc &field = *fields.all[i];
        if (field.interest > interest_level)
            continue;
        out.put(reportField(addr, field));
    }
    dbScanUnlock(addr.precord);
    out.flush();
    return 0;
}

long dbtr(const char *pname)
{
    if (!pname || !*pname) {
        std::printf("Usage: dbtr \"pv name\"\n");
        return 1;
    }
    Address addr;
    if (!findAddress(pname, addr))
        return -1;
    dbCommon *precord = addr.precord;
    // pact marks a record whose processing is still under way; it is not processed again, and the
    // caller gets 1.
    if (precord->pact) {
        std::printf("record active\n");
        return 1;
    }
    dbScanLock(precord);
    // dbProcess expects its caller to hold the record's lock.
    long status = dbProcess(precord);
    dbScanUnlock(precord);
    // A processing error is reported but does not end the command: the fields are still printed
    // and 0 is returned.
    if (status)
        recGblRecordError(status, precord, "dbtr(dbProcess)");
    dbpr(pname, 3);
    return 0;
}

// Reports on drivers first and then on device supports. A given name filters both passes, compared
// with the driver name in the first and with dsetName in the second.
long dbior(const char *pdrvName, int interest_level)
{
    if (pdrvName && (!*pdrvName || std::strcmp(pdrvName, "*") == 0))
        pdrvName = nullptr;
    Store &store = Store::get();
    for (const Driver &driver : store.drivers) {
        if (pdrvName && driver.name != pdrvName)
            continue;
        if (!driver.table) {
            std::printf("No driver entry table is present for %s\n", driver.name.c_str());
        } else if (!driver.table->report) {
            std::printf("Driver: %s No report available\n", driver.name.c_str());
        } else {
            std::printf("Driver: %s\n", driver.name.c_str());
            // The report routine may write by a route other than this stdio buffer, so the heading
            // is pushed out first to stay above its output.
            std::fflush(stdout);
            // The table holds report under a general function type. It has to be cast back to the
            // signature it is called with, here one int argument.
            host::functionCast<long (*)(int)>(driver.table->report)(interest_level);
        }
    }
    int count = 0;
    const RecordType *const *types = recordTypes(&count);
    for (int t = 0; t < count; t++) {
        for (const DeviceSupport &device : store.devices(*types[t])) {
            // Device supports without a report are passed over silently, unlike drivers, for which
            // a line is printed.
            if (!device.table || !device.table->report || (pdrvName && device.dsetName != pdrvName))
                continue;
            std::printf("Device Support: %s\n", device.dsetName.c_str());
            std::fflush(stdout);
            host::functionCast<long (*)(int)>(device.table->report)(interest_level);
        }
    }
    std::fflush(stdout);
    return 0;
}

// Gives the record itself, not a copy, and takes no lock. A null or unknown name gives null.
struct dbCommon *hostFindRecord(const char *name)
{
    RecordNode *node = name ? Store::get().find(name) : nullptr;
    return node ? node->record : nullptr;
}

}  // extern "C"
