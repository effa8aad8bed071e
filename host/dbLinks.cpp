// dbLinks.cpp: link fields: parsing database text, resolving record
// names, and reading and writing through links.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "alarm.h"
#include "dbAccess.h"
#include "dbAccessPvt.h"
#include "dbLockPvt.h"
#include "dbStore.h"
#include "errlog.h"
#include "recGbl.h"

namespace host {
namespace db {

namespace {

// Database links keep the target record in pv_link.pvt (see link.h); the
// target field is kept here, by link.
struct LinkTargets {
    // Guards byLink. Lookups come from processing records while putLinkField may add or erase
    // entries from another thread.
    std::mutex lock;
    // The key is the address of the link inside its record, so an entry is valid only while that
    // record stays where it is in memory.
    std::map<const DBLINK *, Address> byLink;
};

LinkTargets &targets()
{
    static auto *t = new LinkTargets;  // never destroyed: links outlive main
    return *t;
}

// The address is copied out under the lock, so the caller can process and lock records without
// holding this mutex. False means that the link was not resolved to a record.
bool targetOf(const DBLINK *plink, Address &addr)
{
    LinkTargets &t = targets();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.byLink.find(plink);
    if (found == t.byLink.end())
        return false;
    addr = found->second;
    return true;
}

// The copy comes from malloc because freeContents and setLink release link strings with free. It
// is null if memory runs out.
char *copyText(const std::string &text)
{
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The empty string every hardware link without parameters points to.
char emptyText[] = "";

// The current type tells which member of the union owns a string, so this must run before
// link.type is changed. The clearing afterwards leaves null pointers, which makes a second call
// harmless.
void freeContents(DBLINK &link)
{
    switch (link.type) {
    case CONSTANT:
        std::free(link.value.constantStr);
        break;
    case PV_LINK:
    case DB_LINK:
    case CA_LINK:
        std::free(link.value.pv_link.pvname);
        break;
    case INST_IO:
        // emptyText is a static array, not heap memory, so it must not reach free.
        if (link.value.instio.string != emptyText)
            std::free(link.value.instio.string);
        break;
    default:
        break;
    }
    std::memset(&link.value, 0, sizeof link.value);
}

bool isDeviceLink(const FieldDesc &field)
{
    return std::strcmp(field.name, "INP") == 0 || std::strcmp(field.name, "OUT") == 0;
}

// The link type a field must have: the DTYP's for INP and OUT, constant
// (or process variable) for the others.
short wantedType(dbCommon *precord, const FieldDesc &field)
{
    if (!isDeviceLink(field))
        return CONSTANT;
    const DeviceSupport *device = Store::get().deviceOf(precord);
    // With no device support chosen, INP and OUT behave like ordinary links that take a constant
    // or a record name.
    return device ? device->linkType : CONSTANT;
}

std::string trimmed(const std::string &text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Text counts as a number if either parser consumes it whole: "1.5" passes through strtod although
// strtol stops at the point. An empty string would pass as well, so setLink tests for that
// separately.
bool isNumber(const std::string &text)
{
    char *endDouble = nullptr;
    char *endLong = nullptr;
    std::strtod(text.c_str(), &endDouble);
    std::strtol(text.c_str(), &endLong, 0);
    return *endDouble == '\0' || *endLong == '\0';
}

// Process-variable link options after the name ("PP MS"), as the
// framework reads them: by substring, the first match of each kind.
short linkOptions(FieldType type, const std::string &rest)
{
    // Matching is by substring, so the order of the tests matters: "NPP" and "CPP" both contain
    // "PP" and have to be tried first. The record name is not part of rest, so letters in it
    // cannot be taken for an option.
    auto has = [&rest](const char *word) { return rest.find(word) != std::string::npos; };
    short pp = 0;
    if (type == dbfInLink)
        pp = has("NPP") ? 0 : has("CPP") ? pvlOptCPP : has("PP") ? pvlOptPP : has("CA") ? pvlOptCA : has("CP") ? pvlOptCP : 0;
    else if (type == dbfOutLink)
        pp = has("NPP") ? 0 : has("PP") ? pvlOptPP : has("CA") ? pvlOptCA : 0;
    else
        pp = has("NPP") ? 0 : has("CA") ? pvlOptCA : 0;
    // A forward link carries no value, so it gets no severity mode.
    if (type == dbfFwdLink)
        return pp;
    // "MS" is contained in the three other words and is therefore tested last. For " NPP MSI" the
    // result is 0 for processing combined with pvlOptMSI.
    short ms = has("NMS") ? 0 : has("MSI") ? pvlOptMSI : has("MSS") ? pvlOptMSS : has("MS") ? pvlOptMS : 0;
    return static_cast<short>(pp | ms);
}

// The caller chooses the direction: getLink raises the owner's alarm from the target's stat and
// sevr, and putLink raises the target's from the source's pending nsta and nsev.
void inheritSeverity(short mask, dbCommon *pdest, epicsEnum16 stat, epicsEnum16 sevr)
{
    switch (mask & pvlOptMsMode) {
    case pvlOptMSI:
        // MSI passes on nothing below INVALID_ALARM, so a minor or major alarm stops here.
        if (sevr < INVALID_ALARM)
            break;
        recGblSetSevr(pdest, LINK_ALARM, sevr);
        break;
    case pvlOptMS:
        recGblSetSevr(pdest, LINK_ALARM, sevr);
        break;
    case pvlOptMSS:
        // MSS hands over the original alarm status as well, where the other modes replace it with
        // LINK_ALARM.
        recGblSetSevr(pdest, stat, sevr);
        break;
    default:
        break;
    }
}

// Processes a passive target of a link from its owner: the owner counts
// as active meanwhile, so that a loop back to it stops.
long processThrough(dbCommon *owner, dbCommon *target, bool onlyPassive)
{
    // A scan value of 0 means passive. Records with a scan of their own are left to it, and this
    // counts as success.
    if (onlyPassive && target->scan != 0)
        return 0;
    // The old value is put back rather than cleared, because the owner is often already active
    // when it works through its links.
    unsigned char pact = owner->pact;
    owner->pact = TRUE;
    long status = dbProcess(target);
    owner->pact = pact;
    return status;
}

// Locks the target of a link for the access unless it shares the owner's
// lock set (always, except for links set after iocInit).
class TargetLock {
public:
    // A null target_ means that there is nothing to lock. That holds when there is no owner, when
    // a record links to itself, and when both records share a lock set, where the owner's lock
    // already covers the target.
    TargetLock(dbCommon *owner, dbCommon *target)
        : target_(owner && owner != target && !sameLockSet(owner, target) ? target : nullptr)
    {
        if (target_)
            dbScanLock(target_);
    }
    ~TargetLock()
    {
        // The decision is taken once in the constructor and kept in target_, so exactly the lock
        // that was taken is released, even if the lock sets change in between.
        if (target_)
            dbScanUnlock(target_);
    }
    // A copy would unlock the target a second time.
    TargetLock(const TargetLock &) = delete;
    TargetLock &operator=(const TargetLock &) = delete;

private:
    dbCommon *target_;
};

// A process-variable link becomes a database link to a record of this
// IOC, or a channel link that never connects.
void resolve(dbCommon *owner, const FieldDesc &field, DBLINK &link, bool joinSets)
{
    pv_link &pv = link.value.pv_link;
    // Set for both outcomes: getLink and putLink need the owner to raise a link alarm on it, even
    // when the link stays unconnected.
    pv.precord = owner;
    Address target;
    // Any of these options asks for a channel, so the name is not even looked up here, although a
    // record of that name may exist.
    bool channel = pv.pvlMask & (pvlOptCA | pvlOptCP | pvlOptCPP);
    if (!channel && nameToAddr(pv.pvname, target) == 0) {
        link.type = DB_LINK;
        pv.pvt = target.precord;
        {
            LinkTargets &t = targets();
            std::lock_guard<std::mutex> guard(t.lock);
            // Assignment replaces an entry left by an earlier target of the same link.
            t.byLink[&link] = target;
        }
        // During resolveLinks the two records are merged into one lock set. A link put later skips
        // this, and TargetLock then locks its target on each access.
        if (joinSets)
            joinLockSets(owner, target.precord);
        return;
    }
    link.type = CA_LINK;
    errlogPrintf("%s.%s: link to \"%s\" is not a record of this IOC; it stays unconnected\n", owner->name,
                 field.name, pv.pvname ? pv.pvname : "");
}

// Removes the remembered target before a link is parsed again; otherwise a lookup could still find
// the old record. Erasing a link that has no entry does nothing.
void forget(const DBLINK *plink)
{
    LinkTargets &t = targets();
    std::lock_guard<std::mutex> guard(t.lock);
    t.byLink.erase(plink);
}

}  // namespace

const char *linkTypeName(short type)
{
    switch (type) {
    case CONSTANT: return "CONSTANT";
    case PV_LINK: return "PV_LINK";
    case VME_IO: return "VME_IO";
    case CAMAC_IO: return "CAMAC_IO";
    case AB_IO: return "AB_IO";
    case GPIB_IO: return "GPIB_IO";
    case BITBUS_IO: return "BITBUS_IO";
    case MACRO_LINK: return "MACRO_LINK";
    case DB_LINK: return "DB_LINK";
    case CA_LINK: return "CA_LINK";
    case INST_IO: return "INST_IO";
    case BBGPIB_IO: return "BBGPIB_IO";
    case RF_IO: return "RF_IO";
    case VXI_IO: return "VXI_IO";
    default: return nullptr;
    }
}

short linkTypeOf(const char *name)
{
    // MACRO_LINK, DB_LINK and CA_LINK are left out on purpose of the search: their names give -1,
    // so a device() line cannot ask for them.
    static const short kinds[] = {CONSTANT, PV_LINK, VME_IO, CAMAC_IO, AB_IO, GPIB_IO, BITBUS_IO,
                                  INST_IO, BBGPIB_IO, RF_IO, VXI_IO};
    for (short kind : kinds) {
        if (name && std::strcmp(linkTypeName(kind), name) == 0)
            return kind;
    }
    return -1;
}

// Parses text into the link, but a record name gets no further than PV_LINK: resolveLinks or
// putLinkField must then resolve it. On false, why holds the reason.
bool setLink(dbCommon *precord, const FieldDesc &field, const std::string &text, std::string &why)
{
    auto &link = *static_cast<DBLINK *>(field.in(precord));
    short type = wantedType(precord, field);
    if (isDeviceLink(field)) {
        // Kept so that a later DTYP can parse it again.
        char *copy = copyText(text);
        std::free(link.text);
        link.text = copy;
    }
    // This check comes before freeContents, so text that is too long leaves the link's type and
    // value as they were.
    if (text.size() >= 80) {
        why = "link text longer than 79 characters";
        return false;
    }
    std::string body = trimmed(text);
    // The order matters: the old contents are freed under the old type, and only then is the new
    // type set.
    freeContents(link);
    link.type = type;
    if (type == CONSTANT) {
        // An empty constant is kept as a null pointer, which initConstantLink takes to mean that
        // there is no initial value.
        if (body.empty() || isNumber(body)) {
            link.value.constantStr = body.empty() ? nullptr : copyText(body);
            return true;
        }
        link.type = PV_LINK;
        // The first blank separates the name from its options: "REC.VAL PP MS" gives the name
        // "REC.VAL" and the rest " PP MS". Without a blank the whole text is the name.
        size_t space = body.find(' ');
        std::string name = body.substr(0, space);
        std::string rest = space == std::string::npos ? "" : body.substr(space);
        link.value.pv_link.pvname = copyText(name);
        link.value.pv_link.pvlMask = linkOptions(field.type, rest);
        return true;
    }
    if (type == INST_IO) {
        if (body.empty()) {
            why = "an INST_IO link needs text";
            // Even on failure the string points somewhere valid, since the type is already INST_IO
            // and device support may read it.
            link.value.instio.string = emptyText;
            return false;
        }
        // Just the part after '@' is kept: "@dev 1" stores "dev 1". Text without an '@' stores the
        // empty string.
        size_t at = body.find('@');
        std::string parm = at == std::string::npos ? "" : body.substr(at + 1);
        link.value.instio.string = parm.empty() ? emptyText : copyText(parm);
        return true;
    }
    why = std::string("links of type ") + linkTypeName(type) + " are not supported";
    return false;
}

// Brings INP and OUT into line with the record's current DTYP. If INP "@dev 1" was loaded before
// DTYP, it was first parsed as a link to a record "@dev"; the kept text lets it be parsed again as
// INST_IO.
void relinkDeviceField(dbCommon *precord)
{
    const RecordType *type = typeOf(precord);
    if (!type)
        return;
    for (const char *name : {"INP", "OUT"}) {
        const FieldDesc *field = findField(*type, name);
        if (!field)
            continue;
        auto &link = *static_cast<DBLINK *>(field->in(precord));
        short wanted = wantedType(precord, *field);
        // A wanted type of CONSTANT is also met by PV_LINK, because setLink turns text that is not
        // a number into one.
        if (link.type == wanted || (wanted == CONSTANT && link.type == PV_LINK))
            continue;
        std::string why;
        if (link.text) {
            // This must be a copy: setLink frees link.text while it is still using the string
            // passed to it.
            std::string text = link.text;
            setLink(precord, *field, text, why);
        } else {
            freeContents(link);
            link.type = wanted;
            if (wanted == INST_IO)
                link.value.instio.string = emptyText;
        }
    }
}

std::string linkText(const FieldDesc &field, const DBLINK &link)
{
    // Both tables are indexed by number. The order of ms has to follow the values of the
    // pvlOptMsMode bits, and that of pp the choice made for index below.
    static const char *const pp[] = {"NPP", "PP", "CA", "CP", "CPP"};
    static const char *const ms[] = {"NMS", "MS", "MSI", "MSS"};
    switch (link.type) {
    case CONSTANT:
        if (field.type == dbfFwdLink)
            return "0";
        return link.value.constantStr ? link.value.constantStr : "";
    case PV_LINK:
    case DB_LINK:
    case CA_LINK: {
        const pv_link &pv = link.value.pv_link;
        std::string text = pv.pvname ? pv.pvname : "";
        short mask = pv.pvlMask;
        // CA is the one option shown for a forward link, which has no severity mode to print.
        if (field.type == dbfFwdLink)
            return (mask & pvlOptCA) ? text + " CA" : text;
        // A link to "REC.VAL" with pvlOptPP and pvlOptMS is shown as "REC.VAL PP MS"; with neither
        // it becomes "REC.VAL NPP NMS".
        int index = (mask & pvlOptPP) ? 1 : (mask & pvlOptCA) ? 2 : (mask & pvlOptCP) ? 3 : (mask & pvlOptCPP) ? 4 : 0;
        return text + " " + pp[index] + " " + ms[mask & pvlOptMsMode];
    }
    case INST_IO:
        return std::string("@") + (link.value.instio.string ? link.value.instio.string : "");
    default:
        return "";
    }
}

// Has to run after the database files are loaded, so that a link can name a record defined further
// on. Links already turned into DB_LINK or CA_LINK are passed over.
void resolveLinks()
{
    Store &store = Store::get();
    for (RecordNode *node : store.records()) {
        FieldList fields = fieldsOf(*node->type);
        for (int i = 0; i < fields.count; i++) {
            const FieldDesc &field = *fields.all[i];
            if (!field.isLink())
                continue;
            auto &link = *static_cast<DBLINK *>(field.in(node->record));
            if (link.type == PV_LINK)
                resolve(node->record, field, link, true);
        }
    }
}

long putLinkField(const Address &addr, short dbrType, const void *buffer)
{
    if (dbrType != dbrString)
        return S_db_badDbrtype;
    dbCommon *precord = addr.precord;
    auto &link = *static_cast<DBLINK *>(addr.pfield);
    if (isDeviceLink(*addr.field)) {
        const DeviceSupport *device = Store::get().deviceOf(precord);
        // INP and OUT can be changed at run time just when the device support takes a constant or
        // record link. A hardware address is refused.
        if (!device || device->linkType != CONSTANT)
            return S_db_noSupport;
    } else if (link.type != CONSTANT && link.type != PV_LINK && link.type != DB_LINK && link.type != CA_LINK) {
        return S_db_badHWaddr;
    }
    // The record's lock keeps it from being processed while the link's strings are freed and
    // replaced.
    dbScanLock(precord);
    forget(&link);
    std::string why;
    bool ok = setLink(precord, *addr.field, static_cast<const char *>(buffer), why);
    // A constant is complete after setLink; a record name still has to be looked up. Lock sets are
    // not joined at this stage.
    if (ok && link.type == PV_LINK)
        resolve(precord, *addr.field, link, false);
    dbScanUnlock(precord);
    if (!ok)
        errlogPrintf("%s.%s: %s\n", precord->name, addr.field->name, why.c_str());
    return ok ? 0 : S_db_badField;
}

// Loads a field's initial value from a constant link. False means that there was no constant or
// the field type is not handled, and dest is then untouched.
bool initConstantLink(const DBLINK &link, FieldType type, void *dest)
{
    if (link.type != CONSTANT || !link.value.constantStr)
        return false;
    const char *text = link.value.constantStr;
    switch (type) {
    case dbfString:
        std::snprintf(static_cast<char *>(dest), stringSize, "%s", text);
        break;
    // The text is read as a short and then narrowed to 8 bits, so "300" becomes 44 (300 - 256). If
    // nothing can be read, the field is set to 0.
    case dbfChar: {
        short value = 0;
        std::sscanf(text, "%hi", &value);
        *static_cast<epicsInt8 *>(dest) = static_cast<epicsInt8>(value);
        break;
    }
    case dbfUChar: {
        unsigned short value = 0;
        std::sscanf(text, "%hu", &value);
        *static_cast<epicsUInt8 *>(dest) = static_cast<epicsUInt8>(value);
        break;
    }
    case dbfShort:
        // %hi accepts a hexadecimal or octal prefix, so "0x10" gives 16. If no integer can be
        // read, as with ".5", the field keeps its value.
        std::sscanf(text, "%hi", static_cast<epicsInt16 *>(dest));
        break;
    // Enum, menu and device fields hold their choice as an unsigned 16-bit index, hence the shared
    // case.
    case dbfUShort:
    case dbfEnum:
    case dbfMenu:
    case dbfDevice:
        std::sscanf(text, "%hu", static_cast<epicsUInt16 *>(dest));
        break;
    case dbfLong:
        *static_cast<epicsInt32 *>(dest) = static_cast<epicsInt32>(std::strtol(text, nullptr, 0));
        break;
    case dbfULong:
        *static_cast<epicsUInt32 *>(dest) = static_cast<epicsUInt32>(std::strtoul(text, nullptr, 10));
        break;
    case dbfFloat: {
        char *end = nullptr;
        double value = std::strtod(text, &end);
        // An end still at the start of the text means that no number was read, and the field is
        // left alone.
        if (end != text)
            *static_cast<float *>(dest) = static_cast<float>(value);
        break;
    }
    case dbfDouble: {
        char *end = nullptr;
        double value = std::strtod(text, &end);
        if (end != text)
            *static_cast<double *>(dest) = value;
        break;
    }
    default:
        errlogPrintf("Error in recGblInitConstantLink: Illegal DBF type\n");
        return false;
    }
    return true;
}

long getLink(DBLINK *plink, short dbrType, void *buffer)
{
    switch (plink->type) {
    case CONSTANT:
        // Reading a constant succeeds without touching the buffer; its value went into the field
        // earlier through initConstantLink.
        return 0;
    case DB_LINK: {
        pv_link &pv = plink->value.pv_link;
        dbCommon *owner = pv.precord;
        Address target;
        if (!targetOf(plink, target))
            return S_db_notFound;
        // Taken before processing and held until return, so the alarm state and the value read
        // belong to the same pass of the target.
        TargetLock guard(owner, target.precord);
        // With PP a passive target is processed first so that the value read is fresh. If that
        // fails, nothing is read.
        if (pv.pvlMask & pvlOptPP) {
            if (long status = processThrough(owner, target.precord, true))
                return status;
        }
        // A record that reads its own field must not inherit from itself: its previous alarm would
        // be raised again in each pass and could not clear.
        if (owner != target.precord)
            inheritSeverity(pv.pvlMask, owner, target.precord->stat, target.precord->sevr);
        long status = getValue(target, dbrType, buffer);
        if (status) {
            recGblRecordError(status, owner, "dbGetLinkValue");
            recGblSetSevr(owner, LINK_ALARM, INVALID_ALARM);
        }
        return status;
    }
    case CA_LINK:
    case PV_LINK: {
        // The owner is null until the link has been resolved, because setLink leaves it cleared;
        // in that case there is no record to raise the alarm on.
        if (dbCommon *owner = plink->value.pv_link.precord)
            recGblSetSevr(owner, LINK_ALARM, INVALID_ALARM);
        return -1;
    }
    default:
        return S_db_badField;
    }
}

long putLink(DBLINK *plink, short dbrType, const void *buffer)
{
    switch (plink->type) {
    case CONSTANT:
        return 0;
    case DB_LINK: {
        pv_link &pv = plink->value.pv_link;
        dbCommon *source = pv.precord;
        Address target;
        if (!targetOf(plink, target))
            return S_db_notFound;
        dbCommon *dest = target.precord;
        TargetLock guard(source, dest);
        long status = putValue(target, dbrType, buffer);
        // The pending values nsta and nsev are used because the source is still processing and has
        // not yet moved them to stat and sevr. This happens before the target is processed, so
        // that pass sees the alarm.
        inheritSeverity(pv.pvlMask, dest, source->nsta, source->nsev);
        if (status)
            return status;
        // Writing to PROC means "process now", so it works without PP and whatever the target's
        // scan is. The comparison is by address, which identifies the field without its name.
        bool toProc = target.pfield == &dest->proc;
        if (toProc || ((pv.pvlMask & pvlOptPP) && dest->scan == 0)) {
            // A record busy with a put of its own processes again after.
            if (dest->putf)
                dest->rpro = TRUE;
            else
                status = processThrough(source, dest, false);
        }
        // The value did arrive, but processing the target failed, and the source shows this as its
        // own link alarm.
        if (status)
            recGblSetSevr(source, LINK_ALARM, INVALID_ALARM);
        return status;
    }
    case CA_LINK:
    case PV_LINK: {
        if (dbCommon *source = plink->value.pv_link.precord)
            recGblSetSevr(source, LINK_ALARM, INVALID_ALARM);
        return -1;
    }
    default:
        return S_db_badField;
    }
}

}  // namespace db
}  // namespace host
