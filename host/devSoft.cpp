// devSoft.cpp: the framework's "Soft Channel" and "Raw Soft Channel"
// device support: values from constants or database links. Soft Channel
// moves VAL; Raw Soft Channel moves RVAL and lets the record convert.
#include <cmath>
#include <cstring>

#include "aiRecord.h"
#include "aoRecord.h"
#include "biRecord.h"
#include "boRecord.h"
#include "dbAccessPvt.h"
#include "devSoft.h"
#include "mbbiDirectRecord.h"
#include "mbbiRecord.h"
#include "mbboDirectRecord.h"
#include "mbboRecord.h"
#include "recGbl.h"
#include "recSupport.h"
#include "stringinRecord.h"

namespace host {
namespace soft {

namespace {

using db::getLink;
using db::initConstantLink;
using db::putLink;

// Inputs take a constant or a process-variable link; anything else (a
// hardware address) is refused.
long checkInput(dbCommon *precord, const DBLINK &inp, const char *dsetName)
{
    switch (inp.type) {
    case CONSTANT:
    case PV_LINK:
    case DB_LINK:
    case CA_LINK:
        return 0;
    default: {
        std::string text = std::string(dsetName) + " (init_record) Illegal INP field";
        recGblRecordError(S_db_badField, precord, text.c_str());
        return S_db_badField;
    }
    }
}

// Loads a constant link straight into VAL at init and clears UDF only if a value was really
// obtained. Other links are left for the read routine, so such a record stays undefined until it
// is processed. A refused link returns its status before anything is loaded.
template <typename R>
long initInputVal(R *prec, db::FieldType type, void *val, const char *dsetName)
{
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    if (long status = checkInput(pc, prec->inp, dsetName))
        return status;
    if (prec->inp.type == CONSTANT && initConstantLink(prec->inp, type, val))
        prec->udf = FALSE;
    return 0;
}

// The raw counterpart of initInputVal: the constant goes to RVAL, and UDF is left alone because
// VAL has not been converted yet.
template <typename R>
long initInputRaw(R *prec, db::FieldType type, const char *dsetName)
{
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    if (long status = checkInput(pc, prec->inp, dsetName))
        return status;
    if (prec->inp.type == CONSTANT)
        initConstantLink(prec->inp, type, &prec->rval);
    return 0;
}

// Raw multi-bit inputs and outputs keep the bits NOBT and SHFT select.
template <typename R>
void shiftMask(R *prec)
{
    // NOBT of 0 sets no limit on the bits, so the mask starts with all 32 set. Otherwise the mask
    // already in the record is used: 0xf with SHFT 4 becomes 0xf0. The shift changes MASK in
    // place, so this must run once per initialization; a second run would move the mask again.
    if (prec->nobt == 0)
        prec->mask = 0xffffffffu;
    prec->mask <<= prec->shft;
}

// Soft Channel inputs: VAL read as the given type; UDF cleared only by a
// read through a link.
template <typename R>
long readVal(R *prec, short dbrType)
{
    if (getLink(&prec->inp, dbrType, &prec->val) == 0 && prec->inp.type != CONSTANT)
        prec->udf = FALSE;
    // 2 tells the record that VAL is final and must not be converted from RVAL. It is returned
    // after a failed read as well; such a failure shows here only in UDF not being cleared.
    return 2;
}

// ---- ai -------------------------------------------------------------

long initAiSoft(void *p)
{
    auto *prec = static_cast<aiRecord *>(p);
    return initInputVal(prec, db::dbfDouble, &prec->val, "devAiSoft");
}

// DPVT marks that the previous read succeeded, so smoothing has a base.
long readAiSoft(void *p)
{
    auto *prec = static_cast<aiRecord *>(p);
    // initAiSoft has already loaded the constant, so processing leaves VAL, UDF and DPVT as they
    // are.
    if (prec->inp.type == CONSTANT)
        return 2;
    double val = 0;
    if (getLink(&prec->inp, db::dbrDouble, &val) == 0) {
        // SMOO is the weight of the old value: with SMOO 0.75, VAL 10 and a new reading of 20, the
        // result is 20 * 0.25 + 10 * 0.75 = 12.5. An infinite or NaN VAL is left out of the
        // average, since it would spoil each later result too.
        if (prec->smoo != 0.0 && prec->dpvt && std::isfinite(prec->val))
            prec->val = val * (1.0 - prec->smoo) + prec->val * prec->smoo;
        else
            prec->val = val;
        prec->udf = FALSE;
        // Only whether DPVT is null is tested here, so the table's address serves as a handy
        // non-null mark.
        prec->dpvt = &devAiSoft;
    } else {
        // Drops the base for smoothing, so the first good reading after a failure is taken as it
        // is instead of being blended with a stale VAL.
        prec->dpvt = nullptr;
    }
    return 2;
}

// Loads the constant as a signed long, where the bi and multi-bit raw inputs load theirs as
// unsigned.
long initAiSoftRaw(void *p)
{
    return initInputRaw(static_cast<aiRecord *>(p), db::dbfLong, "devAiSoftRaw");
}

long readAiSoftRaw(void *p)
{
    auto *prec = static_cast<aiRecord *>(p);
    getLink(&prec->inp, db::dbrLong, &prec->rval);
    // 0 asks the record to convert RVAL to VAL. The link's status is not passed on, so conversion
    // is requested after a failed read too.
    return 0;
}

// ---- outputs: no conversion at init ----------------------------------

long initNoConvert(void *)
{
    // 2 keeps the record from working VAL back from RVAL at startup, which would replace the VAL
    // it was loaded with.
    return 2;
}

long writeAoSoft(void *p)
{
    auto *prec = static_cast<aoRecord *>(p);
    // Sends OVAL, not VAL: OVAL is the value the ao record has settled on for output, and it can
    // trail VAL while OROC limits the rate of change. The link's status goes back to the record.
    return putLink(&prec->out, db::dbrDouble, &prec->oval);
}

long writeAoSoftRaw(void *p)
{
    auto *prec = static_cast<aoRecord *>(p);
    return putLink(&prec->out, db::dbrLong, &prec->rval);
}

// ---- bi, bo -----------------------------------------------------------

long initBiSoft(void *p)
{
    auto *prec = static_cast<biRecord *>(p);
    return initInputVal(prec, db::dbfEnum, &prec->val, "devBiSoft");
}

long readBiSoft(void *p)
{
    return readVal(static_cast<biRecord *>(p), db::dbrUShort);
}

long initBiSoftRaw(void *p)
{
    return initInputRaw(static_cast<biRecord *>(p), db::dbfULong, "devBiSoftRaw");
}

// Keeps the whole value read; no mask is applied, unlike in readMaskedRaw.
long readBiSoftRaw(void *p)
{
    auto *prec = static_cast<biRecord *>(p);
    getLink(&prec->inp, db::dbrULong, &prec->rval);
    return 0;
}

long writeBoSoft(void *p)
{
    auto *prec = static_cast<boRecord *>(p);
    // The link's status is returned, so a failed write reaches the record, which is not so for the
    // multi-bit outputs below.
    return putLink(&prec->out, db::dbrUShort, &prec->val);
}

long writeBoSoftRaw(void *p)
{
    auto *prec = static_cast<boRecord *>(p);
    return putLink(&prec->out, db::dbrLong, &prec->rval);
}

// ---- mbbi, mbbo ---------------------------------------------------------

long initMbbiSoft(void *p)
{
    auto *prec = static_cast<mbbiRecord *>(p);
    return initInputVal(prec, db::dbfEnum, &prec->val, "devMbbiSoft");
}

long readMbbiSoft(void *p)
{
    return readVal(static_cast<mbbiRecord *>(p), db::dbrUShort);
}

long initMbbiSoftRaw(void *p)
{
    auto *prec = static_cast<mbbiRecord *>(p);
    if (long status = initInputRaw(prec, db::dbfULong, "devMbbiSoftRaw"))
        return status;
    // Runs only once the link has been accepted. A constant was stored in RVAL just before, so
    // this step positions the mask but does not apply it to that value.
    shiftMask(prec);
    return 0;
}

// Shared by mbbi and mbbiDirect. The selected bits stay where they are: with mask 0xf0, a reading
// of 0xab leaves 0xa0 in RVAL, and shifting down by SHFT is left to the record. The mask must have
// been positioned by shiftMask at init. Without a successful read RVAL is not masked again.
template <typename R>
long readMaskedRaw(R *prec)
{
    if (getLink(&prec->inp, db::dbrLong, &prec->rval) == 0)
        prec->rval &= prec->mask;
    return 0;
}

long readMbbiSoftRaw(void *p)
{
    return readMaskedRaw(static_cast<mbbiRecord *>(p));
}

// The Soft Channel multi-bit outputs report success whatever the link
// did, as the framework's do.
long writeMbboSoft(void *p)
{
    auto *prec = static_cast<mbboRecord *>(p);
    putLink(&prec->out, db::dbrUShort, &prec->val);
    return 0;
}

// An output has no initial value to fetch, so only the mask is prepared, and 2 again prevents a
// conversion at init.
long initMbboSoftRaw(void *p)
{
    shiftMask(static_cast<mbboRecord *>(p));
    return 2;
}

template <typename R>
long writeMaskedRaw(R *prec)
{
    // Masks a copy, so RVAL itself keeps its other bits: RVAL 0x1a5 with mask 0xf0 sends 0xa0.
    epicsUInt32 data = prec->rval & prec->mask;
    putLink(&prec->out, db::dbrLong, &data);
    return 0;
}

long writeMbboSoftRaw(void *p)
{
    return writeMaskedRaw(static_cast<mbboRecord *>(p));
}

// ---- mbbiDirect, mbboDirect -------------------------------------------

long initMbbiDirectSoft(void *p)
{
    auto *prec = static_cast<mbbiDirectRecord *>(p);
    return initInputVal(prec, db::dbfEnum, &prec->val, "devMbbiDirectSoft");
}

long readMbbiDirectSoft(void *p)
{
    return readVal(static_cast<mbbiDirectRecord *>(p), db::dbrUShort);
}

long initMbbiDirectSoftRaw(void *p)
{
    auto *prec = static_cast<mbbiDirectRecord *>(p);
    if (long status = initInputRaw(prec, db::dbfULong, "devMbbiDirectSoftRaw"))
        return status;
    shiftMask(prec);
    return 0;
}

long readMbbiDirectSoftRaw(void *p)
{
    return readMaskedRaw(static_cast<mbbiDirectRecord *>(p));
}

long writeMbboDirectSoft(void *p)
{
    auto *prec = static_cast<mbboDirectRecord *>(p);
    putLink(&prec->out, db::dbrUShort, &prec->val);
    return 0;
}

// Converts RVAL to VAL at init only for an unresolved link, which never
// remains by then: in effect always no conversion.
long initMbboDirectSoftRaw(void *p)
{
    auto *prec = static_cast<mbboDirectRecord *>(p);
    long status = prec->out.type == PV_LINK ? 0 : 2;
    // Done whatever status was chosen, since writeMaskedRaw depends on a positioned mask.
    shiftMask(prec);
    return status;
}

long writeMbboDirectSoftRaw(void *p)
{
    return writeMaskedRaw(static_cast<mbboDirectRecord *>(p));
}

// ---- stringin -----------------------------------------------------------

long initSiSoft(void *p)
{
    auto *prec = static_cast<stringinRecord *>(p);
    // VAL is a character array here, so it is passed without an address operator and already acts
    // as a pointer to its first character.
    return initInputVal(prec, db::dbfString, prec->val, "devSiSoft");
}

long readSiSoft(void *p)
{
    auto *prec = static_cast<stringinRecord *>(p);
    // Does not go through readVal because the status must be returned: a string has no raw value
    // to convert, so there is no use for 2, and the record sees a failed read.
    long status = getLink(&prec->inp, db::dbrString, prec->val);
    if (status == 0 && prec->inp.type != CONSTANT)
        prec->udf = FALSE;
    return status;
}

}  // namespace

// Each table starts with the number of function slots, followed by report, init, record init,
// interrupt info and read or write. The analog tables count a sixth slot for linear conversion,
// left null here; the others count five. Records call through these positions, so the order is
// fixed.
rec::IoDset devAiSoft = {6, nullptr, nullptr, initAiSoft, nullptr, readAiSoft, nullptr};
rec::IoDset devAiSoftRaw = {6, nullptr, nullptr, initAiSoftRaw, nullptr, readAiSoftRaw, nullptr};
rec::IoDset devAoSoft = {6, nullptr, nullptr, initNoConvert, nullptr, writeAoSoft, nullptr};
// The one table here without a record init function; the other outputs have one that returns 2.
rec::IoDset devAoSoftRaw = {6, nullptr, nullptr, nullptr, nullptr, writeAoSoftRaw, nullptr};
rec::IoDset devBiSoft = {5, nullptr, nullptr, initBiSoft, nullptr, readBiSoft, nullptr};
rec::IoDset devBiSoftRaw = {5, nullptr, nullptr, initBiSoftRaw, nullptr, readBiSoftRaw, nullptr};
rec::IoDset devBoSoft = {5, nullptr, nullptr, initNoConvert, nullptr, writeBoSoft, nullptr};
rec::IoDset devBoSoftRaw = {5, nullptr, nullptr, initNoConvert, nullptr, writeBoSoftRaw, nullptr};
rec::IoDset devMbbiSoft = {5, nullptr, nullptr, initMbbiSoft, nullptr, readMbbiSoft, nullptr};
rec::IoDset devMbbiSoftRaw = {5, nullptr, nullptr, initMbbiSoftRaw, nullptr, readMbbiSoftRaw, nullptr};
rec::IoDset devMbboSoft = {5, nullptr, nullptr, initNoConvert, nullptr, writeMbboSoft, nullptr};
rec::IoDset devMbboSoftRaw = {5, nullptr, nullptr, initMbboSoftRaw, nullptr, writeMbboSoftRaw, nullptr};
rec::IoDset devMbbiDirectSoft = {5, nullptr, nullptr, initMbbiDirectSoft, nullptr, readMbbiDirectSoft, nullptr};
rec::IoDset devMbbiDirectSoftRaw = {5, nullptr, nullptr, initMbbiDirectSoftRaw, nullptr, readMbbiDirectSoftRaw,
                                    nullptr};
rec::IoDset devMbboDirectSoft = {5, nullptr, nullptr, initNoConvert, nullptr, writeMbboDirectSoft, nullptr};
rec::IoDset devMbboDirectSoftRaw = {5, nullptr, nullptr, initMbboDirectSoftRaw, nullptr, writeMbboDirectSoftRaw,
                                    nullptr};
rec::IoDset devSiSoft = {5, nullptr, nullptr, initSiSoft, nullptr, readSiSoft, nullptr};

// Row order matters within a record type: the Store constructor appends the rows from top to
// bottom, so the first row for a type becomes DTYP 0. Swapping the two ai rows would turn a record
// with DTYP 0 from Soft to Raw Soft Channel. Add new rows after the existing ones of their type.
const SoftDevice softDevices[] = {
    {"ai", "Soft Channel", "devAiSoft", &devAiSoft},
    {"ai", "Raw Soft Channel", "devAiSoftRaw", &devAiSoftRaw},
    {"ao", "Soft Channel", "devAoSoft", &devAoSoft},
    {"ao", "Raw Soft Channel", "devAoSoftRaw", &devAoSoftRaw},
    {"bi", "Soft Channel", "devBiSoft", &devBiSoft},
    {"bi", "Raw Soft Channel", "devBiSoftRaw", &devBiSoftRaw},
    {"bo", "Soft Channel", "devBoSoft", &devBoSoft},
    {"bo", "Raw Soft Channel", "devBoSoftRaw", &devBoSoftRaw},
    {"mbbi", "Soft Channel", "devMbbiSoft", &devMbbiSoft},
    {"mbbi", "Raw Soft Channel", "devMbbiSoftRaw", &devMbbiSoftRaw},
    {"mbbiDirect", "Soft Channel", "devMbbiDirectSoft", &devMbbiDirectSoft},
    {"mbbiDirect", "Raw Soft Channel", "devMbbiDirectSoftRaw", &devMbbiDirectSoftRaw},
    {"mbbo", "Soft Channel", "devMbboSoft", &devMbboSoft},
    {"mbbo", "Raw Soft Channel", "devMbboSoftRaw", &devMbboSoftRaw},
    {"mbboDirect", "Soft Channel", "devMbboDirectSoft", &devMbboDirectSoft},
    {"mbboDirect", "Raw Soft Channel", "devMbboDirectSoftRaw", &devMbboDirectSoftRaw},
    {"stringin", "Soft Channel", "devSiSoft", &devSiSoft},
};
// Computed from the array, so a new row is picked up by the Store constructor, which sizes its
// export table with this count.
const int softDeviceCount = static_cast<int>(sizeof softDevices / sizeof softDevices[0]);

}  // namespace soft
}  // namespace host
