// dbRecordTypes.cpp: the menus, the common fields and the table of
// built-in record types.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "dbRecordType.h"

namespace host {
namespace db {

namespace {

// Builds the constant tables that describe record fields and answers lookups over them. Menus wrap
// arrays of choice strings, the rows of commonFields refer to those menus, and each record type
// supplies its own further fields. On the first request for a type, listsOf joins both sets of
// fields under a lock and keeps the result, which fieldsOf and sortedFieldsOf then hand out as
// views. findField searches the unsorted view, while findRecordType walks the array that
// recordTypes returns.
template <size_t N>
constexpr Menu makeMenu(const char *name, const char *const (&choices)[N])
{
    // N is deduced from the array, so a menu's count follows its list: yesNoChoices gives 2 and
    // statChoices gives 22.
    return Menu{name, choices, static_cast<int>(N)};
}

// Order matters. The seven periods run from slowest to fastest, like the periodic table in
// dbScanLists.cpp, which is indexed by SCAN value minus menuScan10_second. Moving a choice would
// part its text from its period.
const char *const scanChoices[] = {"Passive", "Event", "I/O Intr", "10 second", "5 second",
                                   "2 second", "1 second", ".5 second", ".2 second", ".1 second"};
const char *const piniChoices[] = {"NO", "YES", "RUN", "RUNNING", "PAUSE", "PAUSED"};
const char *const priorityChoices[] = {"LOW", "MEDIUM", "HIGH"};
const char *const sevrChoices[] = {"NO_ALARM", "MINOR", "MAJOR", "INVALID"};
// Initial values are given as text, so the "UDF" that STAT starts with in commonFields has to
// match a choice here, where it stands at index 17.
const char *const statChoices[] = {"NO_ALARM", "READ", "WRITE", "HIHI", "HIGH", "LOLO",
                                   "LOW", "STATE", "COS", "COMM", "TIMEOUT", "HWLIMIT",
                                   "CALC", "SCAN", "LINK", "SOFT", "BAD_SUB", "UDF",
                                   "DISABLE", "SIMM", "READ_ACCESS", "WRITE_ACCESS"};
const char *const yesNoChoices[] = {"NO", "YES"};
const char *const simmChoices[] = {"NO", "YES", "RAW"};
const char *const convertChoices[] = {"NO CONVERSION", "SLOPE", "LINEAR", "typeKdegF",
                                      "typeKdegC", "typeJdegF", "typeJdegC",
                                      "typeEdegF(ixe only)", "typeEdegC(ixe only)", "typeTdegF",
                                      "typeTdegC", "typeRdegF", "typeRdegC", "typeSdegF",
                                      "typeSdegC"};
const char *const omslChoices[] = {"supervisory", "closed_loop"};
const char *const ivoaChoices[] = {"Continue normally", "Don't drive outputs", "Set output to IVOV"};
const char *const oifChoices[] = {"Full", "Incremental"};
const char *const postChoices[] = {"On Change", "Always"};

}  // namespace

// The menus are defined ahead of commonFields because its rows refer to them, and objects in one
// source file are initialised in order of definition.
const Menu menuScan = makeMenu("menuScan", scanChoices);
const Menu menuPini = makeMenu("menuPini", piniChoices);
const Menu menuPriority = makeMenu("menuPriority", priorityChoices);
const Menu menuAlarmSevr = makeMenu("menuAlarmSevr", sevrChoices);
const Menu menuAlarmStat = makeMenu("menuAlarmStat", statChoices);
const Menu menuYesNo = makeMenu("menuYesNo", yesNoChoices);
const Menu menuSimm = makeMenu("menuSimm", simmChoices);
const Menu menuConvert = makeMenu("menuConvert", convertChoices);
const Menu menuOmsl = makeMenu("menuOmsl", omslChoices);
const Menu menuIvoa = makeMenu("menuIvoa", ivoaChoices);
const Menu aoOIF = makeMenu("aoOIF", oifChoices);
const Menu stringinPOST = makeMenu("stringinPOST", postChoices);

// Fixes dbCommon as the structure, so a row gives just the field name, the member and the type. It
// is undefined after the table to keep so short a name from leaking into later code.
#define C(NAME, member, type) HOST_FIELD(dbCommon, NAME, member, type)

// Row order is the order in which fieldsOf lists these fields, ahead of the type's own. The
// chained calls add properties to a row: each dbfMenu row needs choices, and the isPointer rows
// are all dbfNoAccess with spcNoMod. A new record starts undefined, with UDF at 1, STAT at UDF and
// SEVR at INVALID.
const FieldDesc commonFields[] = {
    C(NAME, name, dbfString).spc(spcNoMod),
    C(DESC, desc, dbfString),
    C(ASG, asg, dbfString).spc(spcAs),
    C(SCAN, scan, dbfMenu).spc(spcScan).level(1).choices(menuScan),
    C(PINI, pini, dbfMenu).level(1).choices(menuPini),
    C(PHAS, phas, dbfShort).spc(spcScan).level(1),
    C(EVNT, evnt, dbfShort).spc(spcScan).level(1),
    C(TSE, tse, dbfShort).level(1),
    C(TSEL, tsel, dbfInLink).level(1),
    C(DTYP, dtyp, dbfDevice).level(1),
    C(DISV, disv, dbfShort).init("1"),
    C(DISA, disa, dbfShort),
    C(SDIS, sdis, dbfInLink).level(1),
    C(MLOK, mlok, dbfNoAccess).spc(spcNoMod).level(4),
    C(MLIS, mlis, dbfNoAccess).spc(spcNoMod).level(4),
    C(DISP, disp, dbfUChar),
    C(PROC, proc, dbfUChar).pp().level(3),
    C(STAT, stat, dbfMenu).spc(spcNoMod).choices(menuAlarmStat).init("UDF"),
    C(SEVR, sevr, dbfMenu).spc(spcNoMod).choices(menuAlarmSevr).init("INVALID"),
    C(NSTA, nsta, dbfMenu).spc(spcNoMod).level(2).choices(menuAlarmStat),
    C(NSEV, nsev, dbfMenu).spc(spcNoMod).level(2).choices(menuAlarmSevr),
    C(ACKS, acks, dbfMenu).spc(spcNoMod).level(2).choices(menuAlarmSevr),
    C(ACKT, ackt, dbfMenu).spc(spcNoMod).level(2).choices(menuYesNo).init("YES"),
    C(DISS, diss, dbfMenu).level(1).choices(menuAlarmSevr),
    C(LCNT, lcnt, dbfUChar).spc(spcNoMod).level(2),
    C(PACT, pact, dbfUChar).spc(spcNoMod).level(1),
    C(PUTF, putf, dbfUChar).spc(spcNoMod).level(1),
    C(RPRO, rpro, dbfUChar).spc(spcNoMod).level(1),
    C(ASP, asp, dbfNoAccess).spc(spcNoMod).level(4).isPointer(),
    C(PPN, ppn, dbfNoAccess).spc(spcNoMod).level(4).isPointer(),
    C(PPNR, ppnr, dbfNoAccess).spc(spcNoMod).level(4).isPointer(),
    C(SPVT, spvt, dbfNoAccess).spc(spcNoMod).level(4).isPointer(),
    C(RSET, rset, dbfNoAccess).spc(spcNoMod).level(4).isPointer(),
    C(DSET, dset, dbfNoAccess).spc(spcNoMod).level(4).isPointer(),
    C(DPVT, dpvt, dbfNoAccess).spc(spcNoMod).level(4).isPointer(),
    C(RDES, rdes, dbfNoAccess).spc(spcNoMod).level(4).isPointer(),
    C(LSET, lset, dbfNoAccess).spc(spcNoMod).level(4).isPointer(),
    C(PRIO, prio, dbfMenu).spc(spcScan).level(1).choices(menuPriority),
    C(TPRO, tpro, dbfUChar),
    C(BKPT, bkpt, dbfNoAccess).spc(spcNoMod).level(1),
    C(UDF, udf, dbfUChar).pp().level(1).init("1"),
    C(TIME, time, dbfNoAccess).spc(spcNoMod).level(2),
    C(FLNK, flnk, dbfFwdLink).level(1),
};
const int commonFieldCount = static_cast<int>(sizeof commonFields / sizeof commonFields[0]);

#undef C

// A const object at namespace scope has internal linkage by default; extern makes these names
// refer to definitions in other source files.
extern const RecordType aiType, aoType, biType, boType, mbbiType, mbbiDirectType, mbboType,
    mbboDirectType, stringinType;

const char *fieldTypeName(FieldType type)
{
    // Indexed by the enumerator's value, so the names must keep the order of FieldType and end
    // with the one for dbfNoAccess.
    static const char *const names[] = {"STRING", "CHAR", "UCHAR", "SHORT", "USHORT", "LONG",
                                        "ULONG", "FLOAT", "DOUBLE", "ENUM", "MENU", "DEVICE",
                                        "INLINK", "OUTLINK", "FWDLINK", "NOACCESS"};
    return type <= dbfNoAccess ? names[type] : "????";
}

// Returns a static array that the caller must not free. Pass null for count if the length is not
// wanted.
const RecordType *const *recordTypes(int *count)
{
    // A new record type needs an entry here as well as the extern declaration above; without the
    // entry findRecordType cannot find it.
    static const RecordType *const types[] = {&aiType, &aoType, &biType, &boType, &mbbiType,
                                              &mbbiDirectType, &mbboType, &mbboDirectType,
                                              &stringinType};
    if (count)
        *count = static_cast<int>(sizeof types / sizeof types[0]);
    return types;
}

const RecordType *findRecordType(const char *name)
{
    int count = 0;
    const RecordType *const *types = recordTypes(&count);
    // Testing name in the loop condition keeps a null from reaching strcmp; the result is then
    // nullptr, as for an unknown name.
    for (int i = 0; name && i < count; i++) {
        if (std::strcmp(types[i]->name, name) == 0)
            return types[i];
    }
    return nullptr;
}

namespace {

// Two orders of the same descriptors. The vectors hold pointers into the static field tables, not
// copies.
struct Lists {
    std::vector<const FieldDesc *> all;
    std::vector<const FieldDesc *> sorted;
};

// Lists are held by pointer, so growth of the vector does not move them and references returned by
// listsOf stay valid.
struct Made {
    std::mutex lock;
    std::vector<std::pair<const RecordType *, Lists *>> lists;
};

// Built once per type on first use and kept for the process.
const Lists &listsOf(const RecordType &type)
{
    static auto *made = new Made;  // never destroyed: used until exit
    // Held for both search and build, so two threads asking for a new type at once share one
    // Lists. Callers read the result without the lock, which works because a list does not change
    // once stored.
    std::lock_guard<std::mutex> guard(made->lock);
    for (const auto &entry : made->lists) {
        if (entry.first == &type)
            return *entry.second;
    }
    auto *lists = new Lists;
    // Common fields go first, so findField returns the common one if a type repeats its name.
    for (int i = 0; i < commonFieldCount; i++)
        lists->all.push_back(&commonFields[i]);
    for (int i = 0; i < type.fieldCount; i++)
        lists->all.push_back(&type.fields[i]);
    lists->sorted = lists->all;
    // strcmp gives byte order, with digits before capitals. Being stable, the sort keeps a common
    // field ahead of a type's own field of equal name.
    std::stable_sort(lists->sorted.begin(), lists->sorted.end(),
                     [](const FieldDesc *a, const FieldDesc *b) { return std::strcmp(a->name, b->name) < 0; });
    made->lists.emplace_back(&type, lists);
    return *lists;
}

}  // namespace

// The view points into the kept list, so it costs no copy and stays usable for the rest of the
// process.
FieldList fieldsOf(const RecordType &type)
{
    const Lists &lists = listsOf(type);
    return FieldList{lists.all.data(), static_cast<int>(lists.all.size())};
}

FieldList sortedFieldsOf(const RecordType &type)
{
    const Lists &lists = listsOf(type);
    return FieldList{lists.sorted.data(), static_cast<int>(lists.sorted.size())};
}

// Linear search in table order with an exact, case-sensitive match. A null or unknown name gives
// nullptr.
const FieldDesc *findField(const RecordType &type, const char *name)
{
    FieldList list = fieldsOf(type);
    for (int i = 0; name && i < list.count; i++) {
        if (std::strcmp(list.all[i]->name, name) == 0)
            return list.all[i];
    }
    return nullptr;
}

}  // namespace db
}  // namespace host
