// recMbboDirect.cpp: the mbboDirect record: VAL (or, in supervisory
// mode, the bits B0..BF) shifted by SHFT is RVAL. It raises no state
// alarms.
#include "mbboDirectRecord.h"
#include "recMbbDirectBits.h"
#include "recSupport.h"

namespace host {
namespace rec {

namespace {

using MbboBits = Bits<mbboDirectRecord>;
constexpr int omslSupervisory = 0, omslClosedLoop = 1;

#define F(NAME, member, type) HOST_FIELD(mbboDirectRecord, NAME, member, type)
// spcMod is what leads a put on a bit into the first branch of special; OMSL uses spcReset to
// reach the second.
#define BIT_FIELD(N, n) F(N, n, dbfUChar).spc(db::spcMod).pp().level(1)

// RVAL is spcNoMod because convert derives it from VAL, so a value put there directly would be
// overwritten by the next conversion.
const db::FieldDesc mbboDirectFields[] = {
    F(VAL, val, dbfUShort).pp(),
    F(OMSL, omsl, dbfMenu).spc(db::spcReset).pp().level(1).choices(db::menuOmsl),
    F(NOBT, nobt, dbfShort).spc(db::spcNoMod).level(1),
    F(DOL, dol, dbfInLink).level(1),
    F(OUT, out, dbfOutLink).level(1),
    HOST_MBB_BITS(BIT_FIELD),
    F(RVAL, rval, dbfULong).spc(db::spcNoMod).pp(),
    F(ORAW, oraw, dbfULong).spc(db::spcNoMod).level(3),
    F(RBV, rbv, dbfULong).spc(db::spcNoMod),
    F(ORBV, orbv, dbfULong).spc(db::spcNoMod).level(3),
    F(MASK, mask, dbfULong).spc(db::spcNoMod).level(1),
    F(MLST, mlst, dbfULong).spc(db::spcNoMod).level(3),
    F(LALM, lalm, dbfULong).spc(db::spcNoMod).level(3),
    F(SHFT, shft, dbfULong).level(1),
    HOST_OUTPUT_SIM_FIELDS,
    F(IVOV, ivov, dbfUShort).level(2),
};

#undef BIT_FIELD
#undef F

// VAL is widened to 32 bits before the shift, so its high bits survive: 0x8001 with SHFT 8 gives
// 0x800100.
void convert(mbboDirectRecord *prec)
{
    prec->rval = prec->val;
    if (prec->shft > 0)
        prec->rval <<= prec->shft;
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<mbboDirectRecord *>(pc);
    if (pass == 0)
        return 0;
    initSimulationLinks(prec->siml, prec->simm);
    if (long status = checkDset(pc, 5, "mbboDirect"))
        return status;
    // A constant DOL supplies the first VAL. It is loaded before the device is asked, so a value
    // read back from the device replaces it.
    if (prec->dol.type == CONSTANT && db::initConstantLink(prec->dol, db::dbfUShort, &prec->val))
        prec->udf = FALSE;
    prec->mask = maskOf(prec->nobt);
    long status = 0;
    IoDset *pdset = ioDsetOf(pc);
    if (pdset->init_record) {
        status = pdset->init_record(prec);
        // Status 0 means the device left its present output in RVAL, so VAL is worked out
        // backwards: RVAL 0x50 with SHFT 4 gives 5. Status 2 counts as success without a value and
        // keeps VAL and UDF. Other results are returned, after the last values are set.
        if (status == 0) {
            epicsUInt32 raw = prec->rval;
            if (prec->shft > 0)
                raw >>= prec->shft;
            prec->val = static_cast<epicsUInt16>(raw);
            prec->udf = FALSE;
        } else if (status == 2) {
            status = 0;
        }
    }
    initLastOutputValues(prec);
    return status;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<mbboDirectRecord *>(pc);
    return processOutput(
        prec, "write_mbbo",
        [prec] {
            // PACT is already set when an asynchronous write completes; VAL must not be fetched or
            // converted again then.
            if (!prec->pact && fetchOutputValue(prec)) {
                // Leaving an INVALID alarm in supervisory mode: the bits rule.
                if (prec->nsev < INVALID_ALARM && prec->sevr == INVALID_ALARM && prec->omsl == omslSupervisory)
                    MbboBits::toValue(prec);
                convert(prec);
            }
            return writeValueByIvoa(prec, 0, "mbboDirect: process Illegal IVOA field", convert);
        },
        [prec] { monitorRawOutput(prec); });
}

// A put to a bit sets that bit of VAL (supervisory mode only); a change
// of OMSL to supervisory loads VAL from the bits.
long special(dbCommon *pc, const db::FieldDesc &field, bool after)
{
    auto *prec = reinterpret_cast<mbboDirectRecord *>(pc);
    // Before the put the field still holds its old value, so there is nothing to act on.
    if (!after)
        return 0;
    if (field.special == db::spcMod) {
        // In closed loop the put is accepted but leaves VAL alone.
        if (prec->omsl == omslClosedLoop)
            return 0;
        int bit = MbboBits::indexOf(prec, field.in(pc));
        if (bit < 0)
            return S_db_badChoice;
        // For bit 3, a nonzero field sets 0x0008 in VAL and zero masks VAL with 0xFFF7; the other
        // bits keep their state.
        if (prec->*MbboBits::fields[bit])
            prec->val |= static_cast<epicsUInt16>(1u << bit);
        else
            prec->val &= static_cast<epicsUInt16>(~(1u << bit));
        prec->udf = FALSE;
        // Brings RVAL in line with the changed VAL at once, without waiting for the record to
        // process.
        convert(prec);
        return 0;
    }
    if (field.special == db::spcReset) {
        if (prec->omsl == omslSupervisory)
            MbboBits::toValue(prec);
        prec->udf = FALSE;
        return 0;
    }
    return S_db_badChoice;
}

const db::RecordOps mbboDirectOps = {initRecord, process, special, nullptr, nullptr, nullptr, nullptr};
struct rset mbboDirectRset = makeRset(mbboDirectOps);

}  // namespace

}  // namespace rec

namespace db {
extern const RecordType mbboDirectType =
    rec::recordType<mbboDirectRecord>("mbboDirect", rec::mbboDirectFields, rec::mbboDirectOps, rec::mbboDirectRset);
}

}  // namespace host
