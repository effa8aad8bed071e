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

const db::FieldDesc mbboDirectFields[] = {
    F(VAL, val, dbfUShort).pp(),
    F(OMSL, omsl, dbfMenu).spc(db::spcReset).pp().level(1).choices(db::menuOmsl),
    F(NOBT, nobt, dbfShort).spc(db::spcNoMod).level(1),
    F(DOL, dol, dbfInLink).level(1),
    F(OUT, out, dbfOutLink).level(1),
    F(B0, b0, dbfUChar).spc(db::spcMod).pp().level(1),
    F(B1, b1, dbfUChar).spc(db::spcMod).pp().level(1),
    F(B2, b2, dbfUChar).spc(db::spcMod).pp().level(1),
    F(B3, b3, dbfUChar).spc(db::spcMod).pp().level(1),
    F(B4, b4, dbfUChar).spc(db::spcMod).pp().level(1),
    F(B5, b5, dbfUChar).spc(db::spcMod).pp().level(1),
    F(B6, b6, dbfUChar).spc(db::spcMod).pp().level(1),
    F(B7, b7, dbfUChar).spc(db::spcMod).pp().level(1),
    F(B8, b8, dbfUChar).spc(db::spcMod).pp().level(1),
    F(B9, b9, dbfUChar).spc(db::spcMod).pp().level(1),
    F(BA, ba, dbfUChar).spc(db::spcMod).pp().level(1),
    F(BB, bb, dbfUChar).spc(db::spcMod).pp().level(1),
    F(BC, bc, dbfUChar).spc(db::spcMod).pp().level(1),
    F(BD, bd, dbfUChar).spc(db::spcMod).pp().level(1),
    F(BE, be, dbfUChar).spc(db::spcMod).pp().level(1),
    F(BF, bf, dbfUChar).spc(db::spcMod).pp().level(1),
    F(RVAL, rval, dbfULong).spc(db::spcNoMod).pp(),
    F(ORAW, oraw, dbfULong).spc(db::spcNoMod).level(3),
    F(RBV, rbv, dbfULong).spc(db::spcNoMod),
    F(ORBV, orbv, dbfULong).spc(db::spcNoMod).level(3),
    F(MASK, mask, dbfULong).spc(db::spcNoMod).level(1),
    F(MLST, mlst, dbfULong).spc(db::spcNoMod).level(3),
    F(LALM, lalm, dbfULong).spc(db::spcNoMod).level(3),
    F(SHFT, shft, dbfULong).level(1),
    F(SIOL, siol, dbfOutLink).level(1),
    F(SIML, siml, dbfInLink).level(1),
    F(SIMM, simm, dbfMenu).level(1).choices(db::menuYesNo),
    F(SIMS, sims, dbfMenu).level(2).choices(db::menuAlarmSevr),
    F(IVOA, ivoa, dbfMenu).level(2).choices(db::menuIvoa),
    F(IVOV, ivov, dbfUShort).level(2),
};

#undef F

void convert(mbboDirectRecord *prec)
{
    prec->rval = prec->val;
    if (prec->shft > 0)
        prec->rval <<= prec->shft;
}

void monitor(mbboDirectRecord *prec)
{
    recGblResetAlarms(prec);
    prec->mlst = prec->val;
    prec->oraw = prec->rval;
    prec->orbv = prec->rbv;
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<mbboDirectRecord *>(pc);
    if (pass == 0)
        return 0;
    initSimulationLinks(prec->siml, prec->simm);
    if (long status = checkDset(pc, 5, "mbboDirect"))
        return status;
    if (prec->dol.type == CONSTANT && db::initConstantLink(prec->dol, db::dbfUShort, &prec->val))
        prec->udf = FALSE;
    prec->mask = maskOf(prec->nobt);
    long status = 0;
    IoDset *pdset = ioDsetOf(pc);
    if (pdset->init_record) {
        status = pdset->init_record(prec);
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
    prec->mlst = prec->val;
    prec->lalm = prec->val;
    prec->oraw = prec->rval;
    prec->orbv = prec->rbv;
    return status;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<mbboDirectRecord *>(pc);
    IoDset *pdset = ioDsetOf(pc);
    if (!pdset || !pdset->io)
        return missingIo(pc, "write_mbbo");
    const bool wasActive = prec->pact;
    if (!prec->pact) {
        bool ready = true;
        if (prec->dol.type != CONSTANT && prec->omsl == omslClosedLoop) {
            epicsUInt16 val = 0;
            if (db::getLink(&prec->dol, db::dbrUShort, &val) == 0) {
                prec->val = val;
                prec->udf = FALSE;
            } else {
                raise(pc, LINK_ALARM, INVALID_ALARM);
                ready = false;
            }
        }
        if (ready && prec->udf) {
            raise(pc, UDF_ALARM, INVALID_ALARM);
            ready = false;
        }
        if (ready) {
            // Leaving an INVALID alarm in supervisory mode: the bits rule.
            if (prec->nsev < INVALID_ALARM && prec->sevr == INVALID_ALARM && prec->omsl == omslSupervisory)
                MbboBits::toValue(prec);
            convert(prec);
        }
    }
    long status = writeByIvoa(
        prec, 0, "mbboDirect: process Illegal IVOA field",
        [prec] { return writeOutput(prec, db::dbrUShort, &prec->val); },
        [prec] {
            prec->val = prec->ivov;
            convert(prec);
        });
    if (!wasActive && prec->pact)
        return 0;
    prec->pact = TRUE;
    recGblGetTimeStamp(prec);
    monitor(prec);
    recGblFwdLink(prec);
    prec->pact = FALSE;
    return status;
}

// A put to a bit sets that bit of VAL (supervisory mode only); a change
// of OMSL to supervisory loads VAL from the bits.
long special(dbCommon *pc, const db::FieldDesc &field, bool after)
{
    auto *prec = reinterpret_cast<mbboDirectRecord *>(pc);
    if (!after)
        return 0;
    if (field.special == db::spcMod) {
        if (prec->omsl == omslClosedLoop)
            return 0;
        int bit = MbboBits::indexOf(prec, field.in(pc));
        if (bit < 0)
            return S_db_badChoice;
        if (prec->*MbboBits::fields[bit])
            prec->val |= static_cast<epicsUInt16>(1u << bit);
        else
            prec->val &= static_cast<epicsUInt16>(~(1u << bit));
        prec->udf = FALSE;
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
extern const RecordType mbboDirectType = {
    "mbboDirect", sizeof(mbboDirectRecord), rec::mbboDirectFields,
    static_cast<int>(sizeof rec::mbboDirectFields / sizeof rec::mbboDirectFields[0]), &rec::mbboDirectOps,
    &rec::mbboDirectRset};
}

}  // namespace host
