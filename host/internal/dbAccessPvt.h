// dbAccessPvt.h: run-time access to record fields by name (the shell's
// dbgf/dbpf, database links), link parsing and resolution, and the text
// forms of field values.
#ifndef INC_dbAccessPvt_H
#define INC_dbAccessPvt_H

#include <string>

#include "dbRecordType.h"
#include "link.h"

namespace host {
namespace db {

// Request types, numbered as the framework's DBR_ codes (one element).
enum RequestType : short {
    dbrString, dbrChar, dbrUChar, dbrShort, dbrUShort, dbrLong, dbrULong,
    dbrFloat, dbrDouble, dbrEnum
};
constexpr int stringSize = 40;  // a DBR_STRING value, with its terminator

// Options of a database link (pv_link.pvlMask), as the framework has them.
constexpr short pvlOptMsMode = 0x3;  // NMS 0, MS 1, MSI 2, MSS 3
constexpr short pvlOptMS = 1;
constexpr short pvlOptMSI = 2;
constexpr short pvlOptMSS = 3;
constexpr short pvlOptPP = 0x4;
constexpr short pvlOptCA = 0x8;
constexpr short pvlOptCP = 0x10;
constexpr short pvlOptCPP = 0x20;

struct RecordType;

// A field of a record, as dbNameToAddr finds it.
struct Address {
    dbCommon *precord = nullptr;
    const RecordType *type = nullptr;
    const FieldDesc *field = nullptr;
    void *pfield = nullptr;
    FieldType fieldType = dbfNoAccess;  // as the record presents it (mbbo VAL)
};

// "record" (its value field) or "record.FIELD"; S_db_notFound if none.
long nameToAddr(const char *pvname, Address &addr);
// The request type a field is read with natively (DBR_ENUM for menus).
short nativeRequestType(FieldType type);

// Reads one value as the request type into buffer (stringSize bytes for
// strings). Does not lock.
long getValue(const Address &addr, short dbrType, void *buffer);
// Writes one value, with the field's special handling; clears UDF on a
// put to the value field. Does not lock or process.
long putValue(const Address &addr, short dbrType, const void *buffer);
// dbPutField: checks DISP, locks the record, puts, and processes it when
// the field is PROC or a process-passive field of a passive record.
long putField(const Address &addr, short dbrType, const void *buffer);

// Text of a field as database tools show it (dbpr, dbl); false if it has
// none (a menu value out of range).
bool fieldText(dbCommon *precord, const FieldDesc &field, std::string &text);
// The framework's compact number text (dbpr, dbl): integers without a
// point, otherwise up to 6 (float) or 14 (double) significant digits.
std::string realText(double value, bool isDouble);

// Sets a field from database text (dbLoadRecords); false with the reason
// when the text does not fit the field.
bool loadField(dbCommon *precord, const FieldDesc &field, const std::string &text,
               std::string &why);

// ---- links ----------------------------------------------------------

// Names of the link types as dbpr shows them ("CONSTANT", "DB_LINK", ...).
const char *linkTypeName(short type);
// Link type of a device-support line ("INST_IO"); -1 if unknown.
short linkTypeOf(const char *name);
// Parses link text into the field, for the link type the field's role
// needs (INP/OUT: the DTYP's; others: constant or process variable).
bool setLink(dbCommon *precord, const FieldDesc &field, const std::string &text, std::string &why);
// After DTYP changed: INP/OUT take the new device's link type.
void relinkDeviceField(dbCommon *precord);
// dbPutField to a link field: the text replaces the link; the INP/OUT
// links of a record only while its device support is a soft one.
long putLinkField(const Address &addr, short dbrType, const void *buffer);
// The link as text (dbpr, dbgf).
std::string linkText(const FieldDesc &field, const DBLINK &link);
// Turns process-variable links of every record into database links to
// records of this IOC (joining lock sets) or channel links that stay
// unconnected.
void resolveLinks();

// Constant link into a field of the given type (the framework's
// recGblInitConstantLink); true if the link had a value.
bool initConstantLink(const DBLINK &link, FieldType type, void *dest);
// dbGetLink/dbPutLink: a constant link gives nothing and succeeds; a
// database link reads or writes the target field (processing it for PP),
// raising a LINK alarm on failure; a channel link is never connected.
long getLink(DBLINK *plink, short dbrType, void *buffer);
long putLink(DBLINK *plink, short dbrType, const void *buffer);

// A status as the framework's error symbol table gives it: the system's
// text for module 500 and below, a symbol's text ("Illegal choice"), or
// "status = (811,2) not in symbol table".
std::string statusText(long status);

}  // namespace db
}  // namespace host

#endif  // INC_dbAccessPvt_H
