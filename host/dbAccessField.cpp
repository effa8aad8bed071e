// dbAccessField.cpp: reading and writing one field at run time, with the
// framework's conversions between request and field types.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbAccess.h"
#include "dbAccessPvt.h"
#include "dbScanPvt.h"
#include "dbStore.h"
#include "devSup.h"
#include "errlog.h"
#include "hostHooks.h"

namespace host {
namespace db {

namespace {

// A numeric value in transit: integers exactly, floating point as double.
struct Number {
    // Selects the member that holds the value: d when true, i when false.
    bool isFloat = false;
    long long i = 0;
    double d = 0;

    double asDouble() const { return isFloat ? d : static_cast<double>(i); }
    // Truncates toward zero, so 2.9 gives 2. NaN gives 0, and values at or beyond 9.2e18 in size
    // give the nearest end of the range, because casting a double that does not fit is undefined.
    // The limit lies just below 2 to the 63rd, about 9.223e18.
    long long asInteger() const
    {
        if (!isFloat)
            return i;
        if (std::isnan(d))
            return 0;
        if (d >= 9.2e18)
            return INT64_MAX;
        if (d <= -9.2e18)
            return INT64_MIN;
        return static_cast<long long>(d);
    }
};

Number integer(long long v)
{
    Number n;
    n.i = v;
    return n;
}

Number floating(double v)
{
    Number n;
    n.isFloat = true;
    n.d = v;
    return n;
}

// Depends on the order of FieldType: the range must hold just the types that readField and
// writeField handle. Enum, menu and device fields count as numeric because they store an index;
// strings and links do not.
bool isNumericField(FieldType type)
{
    return type >= dbfChar && type <= dbfDevice;
}

// Enum, menu and device fields are read as their unsigned 16-bit index. A type without a numeric
// form gives 0, so callers deal with strings and links first.
Number readField(const Address &addr)
{
    const void *p = addr.pfield;
    switch (addr.fieldType) {
    case dbfChar: return integer(*static_cast<const epicsInt8 *>(p));
    case dbfUChar: return integer(*static_cast<const epicsUInt8 *>(p));
    case dbfShort: return integer(*static_cast<const epicsInt16 *>(p));
    case dbfUShort:
    case dbfEnum:
    case dbfMenu:
    case dbfDevice: return integer(*static_cast<const epicsUInt16 *>(p));
    case dbfLong: return integer(*static_cast<const epicsInt32 *>(p));
    case dbfULong: return integer(*static_cast<const epicsUInt32 *>(p));
    case dbfFloat: return floating(*static_cast<const float *>(p));
    case dbfDouble: return floating(*static_cast<const double *>(p));
    default: return integer(0);
    }
}

// Stores with C's conversions: integers wrap to the field's width.
void writeField(const Address &addr, const Number &n)
{
    void *p = addr.pfield;
    switch (addr.fieldType) {
    case dbfChar: *static_cast<epicsInt8 *>(p) = static_cast<epicsInt8>(n.asInteger()); break;
    case dbfUChar: *static_cast<epicsUInt8 *>(p) = static_cast<epicsUInt8>(n.asInteger()); break;
    // For example, 70000 wraps to 4464 here. A floating value is first cut to the 64-bit range by
    // asInteger and then wrapped the same way.
    case dbfShort: *static_cast<epicsInt16 *>(p) = static_cast<epicsInt16>(n.asInteger()); break;
    case dbfUShort:
    case dbfEnum:
    case dbfMenu:
    case dbfDevice: *static_cast<epicsUInt16 *>(p) = static_cast<epicsUInt16>(n.asInteger()); break;
    case dbfLong: *static_cast<epicsInt32 *>(p) = static_cast<epicsInt32>(n.asInteger()); break;
    case dbfULong: *static_cast<epicsUInt32 *>(p) = static_cast<epicsUInt32>(n.asInteger()); break;
    case dbfFloat: *static_cast<float *>(p) = static_cast<float>(n.asDouble()); break;
    case dbfDouble: *static_cast<double *>(p) = n.asDouble(); break;
    default: break;
    }
}

// The default case stands for dbrDouble. A dbrString request must not get here, since its buffer
// holds text; putValue branches on it beforehand.
Number readRequest(short dbrType, const void *buffer)
{
    switch (dbrType) {
    case dbrChar: return integer(*static_cast<const epicsInt8 *>(buffer));
    case dbrUChar: return integer(*static_cast<const epicsUInt8 *>(buffer));
    case dbrShort: return integer(*static_cast<const epicsInt16 *>(buffer));
    case dbrUShort:
    case dbrEnum: return integer(*static_cast<const epicsUInt16 *>(buffer));
    case dbrLong: return integer(*static_cast<const epicsInt32 *>(buffer));
    case dbrULong: return integer(*static_cast<const epicsUInt32 *>(buffer));
    case dbrFloat: return floating(*static_cast<const float *>(buffer));
    default: return floating(*static_cast<const double *>(buffer));
    }
}

// Counterpart of readRequest with the same rule: getValue handles dbrString before calling it, and
// integers wrap to the width of the request type.
void writeRequest(short dbrType, const Number &n, void *buffer)
{
    switch (dbrType) {
    case dbrChar: *static_cast<epicsInt8 *>(buffer) = static_cast<epicsInt8>(n.asInteger()); break;
    case dbrUChar: *static_cast<epicsUInt8 *>(buffer) = static_cast<epicsUInt8>(n.asInteger()); break;
    case dbrShort: *static_cast<epicsInt16 *>(buffer) = static_cast<epicsInt16>(n.asInteger()); break;
    case dbrUShort:
    case dbrEnum: *static_cast<epicsUInt16 *>(buffer) = static_cast<epicsUInt16>(n.asInteger()); break;
    case dbrLong: *static_cast<epicsInt32 *>(buffer) = static_cast<epicsInt32>(n.asInteger()); break;
    case dbrULong: *static_cast<epicsUInt32 *>(buffer) = static_cast<epicsUInt32>(n.asInteger()); break;
    case dbrFloat: *static_cast<float *>(buffer) = static_cast<float>(n.asDouble()); break;
    default: *static_cast<double *>(buffer) = n.asDouble(); break;
    }
}

// The target must have room for stringSize bytes; longer text is cut and still terminated.
void copyString(char *to, const char *from)
{
    std::snprintf(to, stringSize, "%s", from);
}

// The precision a double field is shown with as a string: PREC for the
// analog records (at most 15), 6 for the others.
int precisionOf(const Address &addr)
{
    // The lookup is by field name, so any record type with a PREC field takes part.
    const FieldDesc *prec = findField(*addr.type, "PREC");
    if (!prec)
        return 6;
    int value = *static_cast<const epicsInt16 *>(prec->in(addr.precord));
    bool isValue = std::strcmp(addr.field->name, "VAL") == 0 || std::strcmp(addr.field->name, "OVAL") == 0 ||
                   std::strcmp(addr.field->name, "PVAL") == 0;
    // Only fields other than VAL, OVAL and PVAL are limited, and a negative PREC becomes 15 for
    // them, not 0. For the three value fields PREC passes unchanged and doubleText bounds it.
    if (!isValue && (value < 0 || value > 15))
        value = 15;
    return value;
}

// Floating point as a string with a given number of decimals, switching
// to exponent form where fixed point does not fit.
void doubleText(double value, int precision, char *to)
{
    if (precision < 0)
        precision = 0;
    // Up to 8 decimals and 1e7 in size, plain fixed point is used below. Larger values up to 1e16
    // keep fixed point with at most 3 decimals: 12345678.9 at precision 5 gives 12345678.900.
    // Beyond that, or above 8 decimals, the exponent form is used. NaN fails every comparison, so
    // it needs its own test.
    if (std::isnan(value) || precision > 8 || value > 1e7 || value < -1e7) {
        if (precision > 8 || value > 1e16 || value < -1e16) {
            if (precision > 17)
                precision = 17;
            // The width of precision + 7 pads on the left: 1.5 at precision 9 takes 15 characters
            // and gets one leading space to fill 16.
            std::snprintf(to, stringSize, "%*.*e", precision + 7, precision, value);
        } else {
            std::snprintf(to, stringSize, "%.*f", precision > 3 ? 3 : precision, value);
        }
        return;
    }
    std::snprintf(to, stringSize, "%.*f", precision, value);
}

void numberText(const Address &addr, const Number &n, char *to)
{
    // PREC is consulted for double fields only. Float fields, and numbers put into a string field,
    // get 6 decimals.
    if (n.isFloat)
        doubleText(n.d, addr.fieldType == dbfDouble ? precisionOf(addr) : 6, to);
    else
        std::snprintf(to, stringSize, "%lld", n.i);
}

// String to number as the framework's put conversions read it: empty is
// 0; integers in decimal with trailing text ignored; -1 when nothing
// numeric is there.
long parseNumber(FieldType type, const char *text, Number &n)
{
    // Handled apart because the conversions below consume nothing from an empty text, which would
    // count as a failure.
    if (*text == '\0') {
        n = integer(0);
        return 0;
    }
    char *end = nullptr;
    switch (type) {
    case dbfChar:
    case dbfShort:
    case dbfLong:
        // Base 10 is fixed: "010" is 10, "12abc" is 12, and "0x10" is 0 because reading stops at
        // the x.
        n = integer(std::strtol(text, &end, 10));
        break;
    case dbfUChar:
    case dbfUShort:
        // strtoul accepts a minus sign and wraps, so "-1" ends up as 255 in a dbfUChar field once
        // writeField narrows it.
        n = integer(static_cast<long long>(std::strtoul(text, &end, 10)));
        break;
    case dbfULong:
        // Through double, so that 1e3 reads as 1000.
        n = floating(std::strtod(text, &end));
        // Converted only when something was read. The cast wraps to 32 bits, so "-1" becomes
        // 4294967295.
        if (end != text)
            n = integer(static_cast<long long>(static_cast<epicsUInt32>(n.asInteger())));
        break;
    default:
        n = floating(std::strtod(text, &end));
        break;
    }
    // end has moved past the start only if a number was found.
    return end > text ? 0 : -1;
}

// Exact text wins over an index: with the choices "10" and "20", the text "10" selects index 0,
// while "1" matches no choice and selects index 1. index is set only on success.
long choiceIndex(const char *text, int count, const char *const *choices, epicsEnum16 &index)
{
    for (int i = 0; i < count; i++) {
        if (std::strcmp(choices[i], text) == 0) {
            index = static_cast<epicsEnum16>(i);
            return 0;
        }
    }
    unsigned value = 0;
    int used = 0;
    // %n yields the characters consumed, and comparing it with the length refuses trailing text
    // such as "2x". With three choices "2" is accepted and "3" is not.
    if (std::sscanf(text, "%u%n", &value, &used) == 1 && static_cast<size_t>(used) == std::strlen(text) &&
        value < static_cast<unsigned>(count)) {
        index = static_cast<epicsEnum16>(value);
        return 0;
    }
    return S_db_badChoice;
}

void dbaddrError(long status, const Address &addr, const char *routine)
{
    errlogPrintf("%s PV: %s.%s error detected in routine: %s\n\n", statusText(status).c_str(), addr.precord->name,
                 addr.field->name, routine);
}

// Converts text according to the field's type. A menu, device or number field keeps its old value
// when the text cannot be converted; the result is then an S_db code, or -1 for a number.
long putString(const Address &addr, const char *text)
{
    const RecordOps *ops = addr.type->ops;
    switch (addr.fieldType) {
    case dbfString: {
        auto *to = static_cast<char *>(addr.pfield);
        // Bounded by the field's own size, which may differ from stringSize; longer text is cut.
        std::snprintf(to, addr.field->size, "%s", text);
        return 0;
    }
    case dbfMenu: {
        epicsEnum16 index = 0;
        if (!addr.field->menu || choiceIndex(text, addr.field->menu->count, addr.field->menu->choices, index)) {
            dbaddrError(S_db_badChoice, addr, "dbFastLinkConv(cvt_st_menu)");
            return S_db_badChoice;
        }
        *static_cast<epicsEnum16 *>(addr.pfield) = index;
        return 0;
    }
    case dbfDevice: {
        // The stored index is the position in the store's list of device supports for this record
        // type, so the choices must be collected in that order.
        std::vector<const char *> choices;
        for (const DeviceSupport &d : Store::get().devices(*addr.type))
            choices.push_back(d.choice.c_str());
        epicsEnum16 index = 0;
        if (choiceIndex(text, static_cast<int>(choices.size()), choices.data(), index)) {
            dbaddrError(S_db_badChoice, addr, "dbFastLinkConv(cvt_st_device)");
            return S_db_badChoice;
        }
        *static_cast<epicsEnum16 *>(addr.pfield) = index;
        return 0;
    }
    case dbfEnum: {
        if (!ops->putEnumString) {
            errlogPrintf("%s.%s: no put_enum_str\n", addr.precord->name, addr.field->name);
            return S_db_noRSET;
        }
        // The record support gets the text first and stores the value itself on a match. Only when
        // it finds none is the text tried as an index.
        if (ops->putEnumString(addr.precord, text) == 0)
            return 0;
        epicsEnum16 index = 0;
        unsigned value = 0;
        int used = 0;
        // Same rule as in choiceIndex, whole text and below the count, but the limit comes from
        // the record. Support that supplies putEnumString must therefore supply enumCount too.
        if (std::sscanf(text, "%u%n", &value, &used) == 1 && static_cast<size_t>(used) == std::strlen(text) &&
            value < static_cast<unsigned>(ops->enumCount(addr.precord))) {
            index = static_cast<epicsEnum16>(value);
            *static_cast<epicsEnum16 *>(addr.pfield) = index;
            return 0;
        }
        errlogPrintf("%s PV: %s %s\n\n", statusText(S_db_badChoice).c_str(), addr.precord->name, text);
        return S_db_badChoice;
    }
    default: {
        Number n;
        // Returns before writeField, so the old number stays in place.
        if (parseNumber(addr.fieldType, text, n))
            return -1;
        writeField(addr, n);
        return 0;
    }
    }
}

// These kinds are passed to the record support around a write. putValue handles spcScan and
// spcNoMod itself.
bool hasRecordSpecial(Special special)
{
    return special == spcMod || special == spcReset || special == spcLinConv;
}

// Called before the write with after false and again with after true. A record support without a
// special routine refuses at the first call, so putValue then never reaches the write.
long callSpecial(const Address &addr, bool after)
{
    const RecordOps *ops = addr.type->ops;
    if (!ops->special) {
        if (!after)
            errlogPrintf("%s.%s: record support has no special\n", addr.precord->name, addr.field->name);
        return after ? 0 : S_db_noSupport;
    }
    return ops->special(addr.precord, *addr.field, after);
}

}  // namespace

// Splits at the first dot: "pump.DESC" is field DESC of record pump, and "pump" alone means its
// VAL field. addr is filled only once both record and field are found.
long nameToAddr(const char *pvname, Address &addr)
{
    if (!pvname)
        return S_db_notFound;
    std::string name = pvname;
    std::string fieldName = "VAL";
    size_t dot = name.find('.');
    if (dot != std::string::npos) {
        fieldName = name.substr(dot + 1);
        name.resize(dot);
    }
    RecordNode *node = Store::get().find(name);
    if (!node)
        return S_db_notFound;
    const FieldDesc *field = findField(*node->type, fieldName.c_str());
    if (!field)
        return S_db_notFound;
    addr.precord = node->record;
    addr.type = node->type;
    addr.field = field;
    addr.pfield = field->in(node->record);
    addr.fieldType = field->type;
    // For such a field the type depends on the individual record, so the record support is asked
    // and its answer replaces the declared type. Later conversions go by addr.fieldType, not by
    // field->type.
    if (field->special == spcDbAddr && node->type->ops->valueType)
        addr.fieldType = node->type->ops->valueType(node->record);
    return 0;
}

// Relies on the type order: codes up to dbfDouble are the same for fields and requests, enum, menu
// and device fields are requested as dbrEnum, and links as text. Anything after dbfFwdLink gives
// -1.
short nativeRequestType(FieldType type)
{
    if (type <= dbfDouble)
        return type;
    if (type <= dbfDevice)
        return dbrEnum;
    if (type <= dbfFwdLink)
        return dbrString;
    return -1;
}

// The buffer must hold stringSize bytes for dbrString, otherwise one value of the requested type.
// Links and strings are settled in the first switch; the rest go through readField, and only text
// requests need the second switch.
long getValue(const Address &addr, short dbrType, void *buffer)
{
    if (dbrType < dbrString || dbrType > dbrEnum)
        return S_db_badDbrtype;
    auto *text = static_cast<char *>(buffer);
    switch (addr.fieldType) {
    case dbfInLink:
    case dbfOutLink:
    case dbfFwdLink:
        // A link has no numeric form, so it can only be read as text.
        if (dbrType != dbrString)
            return S_db_badDbrtype;
        copyString(text, linkText(*addr.field, *static_cast<DBLINK *>(addr.pfield)).c_str());
        return 0;
    case dbfNoAccess:
        return S_db_badDbrtype;
    case dbfString: {
        const char *value = static_cast<const char *>(addr.pfield);
        if (dbrType == dbrString) {
            copyString(text, value);
            return 0;
        }
        Number n;
        // The request type also chooses how the text is parsed, as the codes agree up to
        // dbrDouble. The one type beyond it, dbrEnum, is parsed as an unsigned short.
        FieldType as = dbrType <= dbrDouble ? static_cast<FieldType>(dbrType) : dbfUShort;
        if (parseNumber(as, value, n))
            return -1;
        writeRequest(dbrType, n, buffer);
        return 0;
    }
    default:
        break;
    }
    Number n = readField(addr);
    // A numeric request on a menu, enum or device field gets the bare index, without a check that
    // it names a choice.
    if (dbrType != dbrString) {
        writeRequest(dbrType, n, buffer);
        return 0;
    }
    switch (addr.fieldType) {
    case dbfMenu: {
        const Menu *menu = addr.field->menu;
        // The range must be checked here because a numeric put stores any index in a menu field
        // through writeField.
        if (!menu || n.i < 0 || n.i >= menu->count) {
            dbaddrError(S_db_badChoice, addr, "dbFastLinkConv(cvt_menu_st)");
            return S_db_badChoice;
        }
        copyString(text, menu->choices[n.i]);
        return 0;
    }
    case dbfDevice: {
        // The choice text is found through the record, not through the index just read.
        const DeviceSupport *device = Store::get().deviceOf(addr.precord);
        if (!device) {
            dbaddrError(S_db_badChoice, addr, "dbFastLinkConv(cvt_device_st)");
            return S_db_badChoice;
        }
        copyString(text, device->choice.c_str());
        return 0;
    }
    case dbfEnum:
        if (!addr.type->ops->enumString)
            return S_db_badDbrtype;
        addr.type->ops->enumString(addr.precord, static_cast<unsigned>(n.i), text, stringSize);
        return 0;
    default:
        numberText(addr, n, text);
        return 0;
    }
}

// Runs in a fixed order: refuse what cannot be written, call the hook before the write, convert
// and store, call the hook after it. It takes no lock itself; putField holds the record's scan
// lock around it.
long putValue(const Address &addr, short dbrType, const void *buffer)
{
    if (dbrType < dbrString || dbrType > dbrEnum || (!isNumericField(addr.fieldType) && addr.fieldType != dbfString))
        return S_db_badDbrtype;
    const Special special = addr.field->special;
    if (special == spcNoMod) {
        dbaddrError(S_db_noMod, addr, "dbPut");
        return S_db_noMod;
    }
    // The record leaves its scan list while the old settings are still in the field, and scanAdd
    // below puts it back according to the new ones.
    if (special == spcScan)
        scanRemove(addr.precord);
    else if (hasRecordSpecial(special)) {
        if (long status = callSpecial(addr, false))
            return status;
    }
    long status = 0;
    if (dbrType == dbrString) {
        // A failure is kept, not returned at once, so that the steps after the write still run.
        // Otherwise a bad text for a scan field would leave the record off its scan list.
        status = putString(addr, static_cast<const char *>(buffer));
    } else if (addr.fieldType == dbfString) {
        char text[stringSize];
        // The field type is a string here, so floating values always get 6 decimals: 1.5 is stored
        // as 1.500000, cut if the field is shorter.
        numberText(addr, readRequest(dbrType, buffer), text);
        std::snprintf(static_cast<char *>(addr.pfield), addr.field->size, "%s", text);
    } else {
        writeField(addr, readRequest(dbrType, buffer));
    }
    if (special == spcScan)
        scanAdd(addr.precord);
    else if (hasRecordSpecial(special)) {
        // An error from this second call takes precedence over a conversion error kept in status.
        if (long after = callSpecial(addr, true))
            return after;
    }
    if (status)
        return status;
    // Only a successful write to VAL makes the record defined; puts to other fields leave udf
    // alone.
    if (std::strcmp(addr.field->name, "VAL") == 0)
        addr.precord->udf = FALSE;
    return 0;
}

// Unlike putValue, this takes the lock and may process the record. The return value is that of the
// put, or of dbProcess if processing was started.
long putField(const Address &addr, short dbrType, const void *buffer)
{
    dbCommon *precord = addr.precord;
    // While disp is set every put is refused except one to disp itself, which is the way to enable
    // puts again.
    if (precord->disp && addr.pfield != &precord->disp)
        return S_db_putDisabled;
    // Link fields go to putLinkField before the scan lock is taken here, since putValue refuses
    // them.
    if (addr.field->isLink())
        return putLinkField(addr, dbrType, buffer);
    dbScanLock(precord);
    long status = putValue(addr, dbrType, buffer);
    // A write to proc processes the record whatever its scan setting; other fields do so only if
    // marked processPassive and the record is passive, with scan equal to 0. A failed put
    // processes nothing.
    if (status == 0 && (addr.pfield == &precord->proc || (addr.field->processPassive && precord->scan == 0))) {
        if (precord->pact) {
            if (precord->tpro) {
                const char *thread = hostThreadNameSelf();
                std::printf("%s: Active %s\n", thread ? thread : "_main_", precord->name);
            }
            // The record is busy, so the request is noted for another pass instead of calling
            // dbProcess, which would count it as an active hit.
            precord->rpro = TRUE;
        } else {
            // Set before processing, so that the record can tell that a put caused it; dbProcess
            // clears it again if the record is disabled.
            precord->putf = TRUE;
            status = dbProcess(precord);
        }
    }
    dbScanUnlock(precord);
    return status;
}

}  // namespace db
}  // namespace host
