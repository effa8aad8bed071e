// recMbbiDirect.cpp: the mbbiDirect record: RVAL shifted by SHFT is the
// value, shown bit by bit in B0..BF. It raises no alarms of its own.
#include "mbbiDirectRecord.h"
#include "recMbbDirectBits.h"
#include "recSupport.h"

namespace host {
namespace rec {

namespace {

using MbbiBits = Bits<mbbiDirectRecord>;
constexpr int simmNo = 0, simmYes = 1, simmRaw = 2;

#define F(NAME, member, type) HOST_FIELD(mbbiDirectRecord, NAME, member, type)

const db::FieldDesc mbbiDirectFields[] = {
    F(VAL, val, dbfUShort).pp(),
    F(NOBT, nobt, dbfShort).spc(db::spcNoMod).level(1),
    F(INP, inp, dbfInLink).level(1),
    F(RVAL, rval, dbfULong).pp(),
    F(ORAW, oraw, dbfULong).spc(db::spcNoMod).level(3),
    F(MASK, mask, dbfULong).spc(db::spcNoMod).level(1),
    F(MLST, mlst, dbfUShort).spc(db::spcNoMod).level(3),
    F(LALM, lalm, dbfUShort).spc(db::spcNoMod).level(3),
    F(SDEF, sdef, dbfShort).spc(db::spcNoMod).level(3),
    F(SHFT, shft, dbfUShort).level(1),
    F(SIOL, siol, dbfInLink).level(1),
    F(SVAL, sval, dbfULong),
    F(SIML, siml, dbfInLink).level(1),
    F(SIMM, simm, dbfMenu).level(1).choices(db::menuSimm),
    F(SIMS, sims, dbfMenu).level(2).choices(db::menuAlarmSevr),
    F(B0, b0, dbfUChar).pp().level(1),
    F(B1, b1, dbfUChar).pp().level(1),
    F(B2, b2, dbfUChar).pp().level(1),
    F(B3, b3, dbfUChar).pp().level(1),
    F(B4, b4, dbfUChar).pp().level(1),
    F(B5, b5, dbfUChar).pp().level(1),
    F(B6, b6, dbfUChar).pp().level(1),
    F(B7, b7, dbfUChar).pp().level(1),
    F(B8, b8, dbfUChar).pp().level(1),
    F(B9, b9, dbfUChar).pp().level(1),
    F(BA, ba, dbfUChar).pp().level(1),
    F(BB, bb, dbfUChar).pp().level(1),
    F(BC, bc, dbfUChar).pp().level(1),
    F(BD, bd, dbfUChar).pp().level(1),
    F(BE, be, dbfUChar).pp().level(1),
    F(BF, bf, dbfUChar).pp().level(1),
};

#undef F

long readValue(mbbiDirectRecord *prec)
{
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    IoDset *pdset = ioDsetOf(pc);
    if (prec->pact)
        return callIo(pdset, prec);
    long status = db::getLink(&prec->siml, db::dbrEnum, &prec->simm);
    if (status)
        return status;
    switch (prec->simm) {
    case simmNo:
        return callIo(pdset, prec);
    case simmYes:
        if (db::getLink(&prec->siol, db::dbrULong, &prec->sval) == 0) {
            prec->val = static_cast<epicsUInt16>(prec->sval);
            prec->udf = FALSE;
        }
        status = 2;
        break;
    case simmRaw:
        if (db::getLink(&prec->siol, db::dbrULong, &prec->sval) == 0) {
            prec->rval = prec->sval;
            prec->udf = FALSE;
        }
        status = 0;
        break;
    default:
        raise(pc, SOFT_ALARM, INVALID_ALARM);
        return -1;
    }
    raise(pc, SIMM_ALARM, prec->sims);
    return status;
}

void monitor(mbbiDirectRecord *prec)
{
    recGblResetAlarms(prec);
    MbbiBits::fromValue(prec);
    prec->mlst = prec->val;
    prec->oraw = prec->rval;
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<mbbiDirectRecord *>(pc);
    if (pass == 0)
        return 0;
    initSimulationLinks(prec->siml, prec->simm);
    if (prec->siol.type == CONSTANT)
        db::initConstantLink(prec->siol, db::dbfULong, &prec->sval);
    if (long status = checkDset(pc, 5, "mbbiDirect"))
        return status;
    prec->mask = maskOf(prec->nobt);
    IoDset *pdset = ioDsetOf(pc);
    if (pdset->init_record) {
        if (long status = pdset->init_record(prec))
            return status;
        MbbiBits::fromValue(prec);
    }
    prec->mlst = prec->val;
    prec->lalm = prec->val;
    prec->oraw = prec->rval;
    return 0;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<mbbiDirectRecord *>(pc);
    IoDset *pdset = ioDsetOf(pc);
    if (!pdset || !pdset->io)
        return missingIo(pc, "read_mbbi");
    const bool wasActive = prec->pact;
    long status = readValue(prec);
    if (!wasActive && prec->pact)
        return 0;
    prec->pact = TRUE;
    recGblGetTimeStamp(prec);
    if (convertResult(status)) {
        epicsUInt32 raw = prec->rval;
        if (prec->shft > 0)
            raw >>= prec->shft;
        prec->val = static_cast<epicsUInt16>(raw);
        prec->udf = FALSE;
    }
    monitor(prec);
    recGblFwdLink(prec);
    prec->pact = FALSE;
    return status;
}

const db::RecordOps mbbiDirectOps = {initRecord, process, nullptr, nullptr, nullptr, nullptr, nullptr};
struct rset mbbiDirectRset = makeRset(mbbiDirectOps);

}  // namespace

}  // namespace rec

namespace db {
extern const RecordType mbbiDirectType = {
    "mbbiDirect", sizeof(mbbiDirectRecord), rec::mbbiDirectFields,
    static_cast<int>(sizeof rec::mbbiDirectFields / sizeof rec::mbbiDirectFields[0]), &rec::mbbiDirectOps,
    &rec::mbbiDirectRset};
}

}  // namespace host
