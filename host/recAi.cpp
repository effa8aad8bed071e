// recAi.cpp: the ai record: raw value to engineering units, limit alarms.
#include "aiRecord.h"
#include "menuConvert.h"
#include "recSupport.h"

namespace host {
namespace rec {

namespace {

constexpr int simmNo = 0, simmYes = 1, simmRaw = 2;

#define F(NAME, member, type) HOST_FIELD(aiRecord, NAME, member, type)

const db::FieldDesc aiFields[] = {
    F(VAL, val, dbfDouble).pp(),
    F(INP, inp, dbfInLink).level(1),
    F(PREC, prec, dbfShort).level(1),
    F(LINR, linr, dbfMenu).spc(db::spcLinConv).pp().level(1).choices(db::menuConvert),
    F(EGUF, eguf, dbfDouble).spc(db::spcLinConv).pp().level(1),
    F(EGUL, egul, dbfDouble).spc(db::spcLinConv).pp().level(1),
    F(EGU, egu, dbfString).level(1),
    F(HOPR, hopr, dbfDouble).level(1),
    F(LOPR, lopr, dbfDouble).level(1),
    F(AOFF, aoff, dbfDouble).pp().level(1),
    F(ASLO, aslo, dbfDouble).pp().level(1).init("1"),
    F(SMOO, smoo, dbfDouble).level(1),
    F(HIHI, hihi, dbfDouble).pp().level(1),
    F(LOLO, lolo, dbfDouble).pp().level(1),
    F(HIGH, high, dbfDouble).pp().level(1),
    F(LOW, low, dbfDouble).pp().level(1),
    F(HHSV, hhsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(LLSV, llsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(HSV, hsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(LSV, lsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(HYST, hyst, dbfDouble).level(1),
    F(ADEL, adel, dbfDouble).level(1),
    F(MDEL, mdel, dbfDouble).level(1),
    F(LALM, lalm, dbfDouble).spc(db::spcNoMod).level(3),
    F(ALST, alst, dbfDouble).spc(db::spcNoMod).level(3),
    F(MLST, mlst, dbfDouble).spc(db::spcNoMod).level(3),
    F(ESLO, eslo, dbfDouble).pp().level(2).init("1"),
    F(EOFF, eoff, dbfDouble).pp().level(2),
    F(ROFF, roff, dbfULong).pp().level(2),
    F(PBRK, pbrk, dbfNoAccess).spc(db::spcNoMod).level(4).isPointer(),
    F(INIT, init, dbfShort).spc(db::spcNoMod).level(3),
    F(LBRK, lbrk, dbfShort).spc(db::spcNoMod).level(3),
    F(RVAL, rval, dbfLong).pp(),
    F(ORAW, oraw, dbfLong).spc(db::spcNoMod).level(3),
    F(SIOL, siol, dbfInLink).level(1),
    F(SVAL, sval, dbfDouble),
    F(SIML, siml, dbfInLink).level(1),
    F(SIMM, simm, dbfMenu).level(1).choices(db::menuSimm),
    F(SIMS, sims, dbfMenu).level(2).choices(db::menuAlarmSevr),
};

#undef F

// RVAL to VAL: offset and adjustment slope, then the linear conversion;
// breakpoint tables are not available (MAJOR SOFT alarm), as when the
// framework's table lookup fails.
void convert(aiRecord *prec)
{
    double val = static_cast<double>(prec->rval) + static_cast<double>(prec->roff);
    if (prec->aslo != 0.0)
        val *= prec->aslo;
    val += prec->aoff;
    switch (prec->linr) {
    case menuConvertNO_CONVERSION:
        break;
    case menuConvertLINEAR:
    case menuConvertSLOPE:
        val = val * prec->eslo + prec->eoff;
        break;
    default:
        raise(reinterpret_cast<dbCommon *>(prec), SOFT_ALARM, MAJOR_ALARM);
        break;
    }
    if (prec->smoo != 0.0 && std::isfinite(prec->val)) {
        if (prec->init)
            prec->val = val;  // start smoothing from the first value
        prec->val = val * (1.0 - prec->smoo) + prec->val * prec->smoo;
    } else {
        prec->val = val;
    }
    prec->udf = std::isnan(prec->val);
}

long readValue(aiRecord *prec)
{
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    IoDset *pdset = ioDsetOf(pc);
    if (prec->pact)
        return callIo(pdset, prec);
    long status = db::getLink(&prec->siml, db::dbrUShort, &prec->simm);
    if (status)
        return status;
    switch (prec->simm) {
    case simmNo:
        return callIo(pdset, prec);
    case simmYes:
        if (db::getLink(&prec->siol, db::dbrDouble, &prec->sval) == 0) {
            prec->val = prec->sval;
            prec->udf = std::isnan(prec->val);
        }
        status = 2;
        break;
    case simmRaw:
        if (db::getLink(&prec->siol, db::dbrDouble, &prec->sval) == 0) {
            prec->udf = std::isnan(prec->sval);
            if (!prec->udf)
                prec->rval = static_cast<epicsInt32>(std::floor(prec->sval));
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

void monitor(aiRecord *prec)
{
    if (trackAnalogMonitors(prec))
        prec->oraw = prec->rval;
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<aiRecord *>(pc);
    if (pass == 0)
        return 0;
    initSimulationLinks(prec->siml, prec->simm);
    if (prec->siol.type == CONSTANT)
        db::initConstantLink(prec->siol, db::dbfDouble, &prec->sval);
    if (long status = checkDset(pc, 6, "ai"))
        return status;
    const double eoff = prec->eoff;
    const double eslo = prec->eslo;
    prec->init = TRUE;
    // Device support that knows only EGUL for the offset.
    if (prec->eslo == 1.0 && prec->eoff == 0.0)
        prec->eoff = prec->egul;
    IoDset *pdset = ioDsetOf(pc);
    if (pdset->init_record) {
        long status = pdset->init_record(prec);
        if (prec->linr == menuConvertSLOPE) {
            prec->eoff = eoff;
            prec->eslo = eslo;
        }
        return status;
    }
    prec->mlst = prec->val;
    prec->alst = prec->val;
    prec->lalm = prec->val;
    prec->oraw = prec->rval;
    return 0;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<aiRecord *>(pc);
    IoDset *pdset = ioDsetOf(pc);
    if (!pdset || !pdset->io)
        return missingIo(pc, "read_ai");
    const bool wasActive = prec->pact;
    long status = readValue(prec);
    if (!wasActive && prec->pact)
        return 0;  // asynchronous: completes in a later process call
    prec->pact = TRUE;
    recGblGetTimeStamp(prec);
    if (convertResult(status))
        convert(prec);
    checkAnalogAlarms(prec);
    monitor(prec);
    recGblFwdLink(prec);
    prec->init = FALSE;
    prec->pact = FALSE;
    return status;
}

long special(dbCommon *pc, const db::FieldDesc &field, bool after)
{
    auto *prec = reinterpret_cast<aiRecord *>(pc);
    if (field.special != db::spcLinConv)
        return S_db_badChoice;
    IoDset *pdset = ioDsetOf(pc);
    if (!pdset || pdset->number < 6)
        return S_db_noMod;
    prec->init = TRUE;
    if (prec->linr == menuConvertLINEAR && pdset->special_linconv) {
        prec->eoff = prec->egul;
        return functionCast<long (*)(void *, int)>(pdset->special_linconv)(prec, after ? 1 : 0);
    }
    return 0;
}

const db::RecordOps aiOps = {initRecord, process, special, nullptr, nullptr, nullptr, nullptr};
struct rset aiRset = makeRset(aiOps);

}  // namespace

}  // namespace rec

namespace db {
extern const RecordType aiType = {"ai", sizeof(aiRecord), rec::aiFields,
                                  static_cast<int>(sizeof rec::aiFields / sizeof rec::aiFields[0]),
                                  &rec::aiOps, &rec::aiRset};
}

}  // namespace host
