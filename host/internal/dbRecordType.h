// dbRecordType.h: the record layer's description of a record type: its
// fields (name, type, place in the struct, how users see them), menus and
// record support. Record types are built in; a database only adds device
// support to them.
#ifndef INC_dbRecordType_H
#define INC_dbRecordType_H

#include <cstddef>

#include "dbCommon.h"

struct rset;

namespace host {
namespace db {

// Field types, numbered as the framework's DBF_ codes (dbgf, dbpf and
// the conversions depend on the order).
enum FieldType : unsigned char {
    dbfString, dbfChar, dbfUChar, dbfShort, dbfUShort, dbfLong, dbfULong,
    dbfFloat, dbfDouble, dbfEnum, dbfMenu, dbfDevice,
    dbfInLink, dbfOutLink, dbfFwdLink, dbfNoAccess
};

// The framework's names of the field types, for messages (DBF_ and DBR_).
const char *fieldTypeName(FieldType type);

// What a put to the field involves besides storing the value.
enum Special : unsigned char {
    spcNone,
    spcNoMod,     // not writable at run time
    spcDbAddr,    // the record decides the field's type (mbbo VAL)
    spcScan,      // changes the record's scan list
    spcAs,        // access security group
    spcMod,       // record support reacts after the put
    spcReset,     // as spcMod, for mode changes
    spcLinConv    // conversion parameters: record support recomputes
};

struct Menu {
    const char *name;
    const char *const *choices;
    int count;
};

// One field of a record type. Built with the HOST_FIELD macro and the
// modifiers below, e.g. HOST_FIELD(aiRecord, HIHI, hihi, dbfDouble).level(1).pp()
struct FieldDesc {
    const char *name;
    FieldType type;
    unsigned short offset;
    unsigned short size;
    unsigned char interest = 0;   // dbpr shows the field from this level on
    Special special = spcNone;
    bool processPassive = false;  // a put processes a passive record
    bool hex = false;             // shown in hexadecimal
    bool pointer = false;         // an opaque pointer (shown with %p)
    const Menu *menu = nullptr;
    const char *initial = nullptr;  // value of a new record, as text

    constexpr FieldDesc level(int n) const { FieldDesc f = *this; f.interest = static_cast<unsigned char>(n); return f; }
    constexpr FieldDesc pp() const { FieldDesc f = *this; f.processPassive = true; return f; }
    constexpr FieldDesc spc(Special s) const { FieldDesc f = *this; f.special = s; return f; }
    constexpr FieldDesc hexBase() const { FieldDesc f = *this; f.hex = true; return f; }
    constexpr FieldDesc isPointer() const { FieldDesc f = *this; f.pointer = true; return f; }
    constexpr FieldDesc choices(const Menu &m) const { FieldDesc f = *this; f.menu = &m; return f; }
    constexpr FieldDesc init(const char *text) const { FieldDesc f = *this; f.initial = text; return f; }

    bool isLink() const { return type == dbfInLink || type == dbfOutLink || type == dbfFwdLink; }
    void *in(dbCommon *precord) const { return reinterpret_cast<char *>(precord) + offset; }
};

#define HOST_FIELD(Rec, NAME, member, type)                                                   \
    ::host::db::FieldDesc{#NAME, ::host::db::type, static_cast<unsigned short>(offsetof(Rec, member)), \
                          static_cast<unsigned short>(sizeof(static_cast<Rec *>(nullptr)->member))}

// The fields every record starts with.
extern const FieldDesc commonFields[];
extern const int commonFieldCount;

// Menus shared by the record types.
extern const Menu menuScan, menuPini, menuPriority, menuAlarmSevr, menuAlarmStat, menuYesNo,
    menuSimm, menuConvert, menuOmsl, menuIvoa, aoOIF, stringinPOST;

// Record support beyond the framework's process and init_record entries:
// put hooks and the value field's enumerated strings.
struct RecordOps {
    long (*initRecord)(dbCommon *precord, int pass);
    long (*process)(dbCommon *precord);
    // Called before (after = false) and after a put to a field with a
    // record-specific special; non-zero refuses the put.
    long (*special)(dbCommon *precord, const FieldDesc &field, bool after);
    // Enumerated VAL: the number of strings, the string of a value ("" or
    // the record's text for a value without one), and a put by string
    // (non-zero if no string matches).
    int (*enumCount)(dbCommon *precord);
    void (*enumString)(dbCommon *precord, unsigned value, char *text, size_t size);
    long (*putEnumString)(dbCommon *precord, const char *text);
    // The value field's type for this record (mbbo without states: USHORT).
    FieldType (*valueType)(dbCommon *precord);
};

struct RecordType {
    const char *name;
    size_t size;
    const FieldDesc *fields;  // own fields, after the common ones
    int fieldCount;
    const RecordOps *ops;
    struct rset *rset;
};

// The built-in record types, in the order the framework's database lists
// them: ai, ao, bi, bo, mbbi, mbbiDirect, mbbo, mbboDirect, stringin.
const RecordType *const *recordTypes(int *count);
const RecordType *findRecordType(const char *name);

// Every field of a type (common fields first), and the same sorted by
// name, as dbpr lists them.
struct FieldList {
    const FieldDesc *const *all;
    int count;
};
FieldList fieldsOf(const RecordType &type);
FieldList sortedFieldsOf(const RecordType &type);
const FieldDesc *findField(const RecordType &type, const char *name);

}  // namespace db
}  // namespace host

#endif  // INC_dbRecordType_H
