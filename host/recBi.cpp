// recBi.cpp: the bi record: RVAL non-zero is state 1, state and
// change-of-state alarms.
#include <cstdio>
#include <cstring>

#include "biRecord.h"
#include "recSupport.h"

namespace host {
namespace rec {

namespace {

constexpr int simmNo = 0, simmYes = 1, simmRaw = 2;

#define F(NAME, member, type) HOST_FIELD(biRecord, NAME, member, type)

const db::FieldDesc biFields[] = {
    F(INP, inp, dbfInLink).level(1),
    F(VAL, val, dbfEnum).pp(),
    F(ZSV, zsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(OSV, osv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(COSV, cosv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(ZNAM, znam, dbfString).pp().level(1),
    F(ONAM, onam, dbfString).pp().level(1),
    F(RVAL, rval, dbfULong).pp(),
    F(ORAW, oraw, dbfULong).spc(db::spcNoMod).level(3),
    F(MASK, mask, dbfULong).spc(db::spcNoMod).level(1),
    F(LALM, lalm, dbfUShort).spc(db::spcNoMod).level(3),
    F(MLST, mlst, dbfUShort).spc(db::spcNoMod).level(3),
    F(SIOL, siol, dbfInLink).level(1),
    F(SVAL, sval, dbfULong),
    F(SIML, siml, dbfInLink).level(1),
    F(SIMM, simm, dbfMenu).level(1).choices(db::menuSimm),
    F(SIMS, sims, dbfMenu).level(2).choices(db::menuAlarmSevr),
};

#undef F

long readValue(biRecord *prec)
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
        if (db::getLink(&prec->siol, db::dbrULong, &prec->sval) == 0) {
            prec->val = static_cast<epicsEnum16>(prec->sval);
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

void checkAlarms(biRecord *prec)
{
    if (prec->udf) {
        raise(reinterpret_cast<dbCommon *>(prec), UDF_ALARM, INVALID_ALARM);
        return;
    }
    if (prec->val > 1)
        return;
    checkBinaryAlarms(prec);
}

void monitor(biRecord *prec)
{
    recGblResetAlarms(prec);
    prec->mlst = prec->val;
    prec->oraw = prec->rval;
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<biRecord *>(pc);
    if (pass == 0)
        return 0;
    initSimulationLinks(prec->siml, prec->simm);
    db::initConstantLink(prec->siol, db::dbfULong, &prec->sval);
    if (long status = checkDset(pc, 5, "bi"))
        return status;
    IoDset *pdset = ioDsetOf(pc);
    if (pdset->init_record) {
        if (long status = pdset->init_record(prec))
            return status;
    }
    prec->mlst = prec->val;
    prec->lalm = prec->val;
    prec->oraw = prec->rval;
    return 0;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<biRecord *>(pc);
    IoDset *pdset = ioDsetOf(pc);
    if (!pdset || !pdset->io)
        return missingIo(pc, "read_bi");
    const bool wasActive = prec->pact;
    long status = readValue(prec);
    if (!wasActive && prec->pact)
        return 0;
    prec->pact = TRUE;
    recGblGetTimeStamp(prec);
    if (convertResult(status)) {
        prec->val = prec->rval == 0 ? 0 : 1;
        prec->udf = FALSE;
    }
    checkAlarms(prec);
    monitor(prec);
    recGblFwdLink(prec);
    prec->pact = FALSE;
    return status;
}

int enumCount(dbCommon *pc)
{
    auto *prec = reinterpret_cast<biRecord *>(pc);
    if (prec->onam[0])
        return 2;
    return prec->znam[0] ? 1 : 2;
}

void enumString(dbCommon *pc, unsigned value, char *text, size_t size)
{
    auto *prec = reinterpret_cast<biRecord *>(pc);
    const char *name = value == 0 ? prec->znam : value == 1 ? prec->onam : "Illegal_Value";
    std::snprintf(text, size, "%s", name);
}

long putEnumString(dbCommon *pc, const char *text)
{
    auto *prec = reinterpret_cast<biRecord *>(pc);
    if (std::strncmp(text, prec->znam, sizeof prec->znam) == 0)
        prec->val = 0;
    else if (std::strncmp(text, prec->onam, sizeof prec->onam) == 0)
        prec->val = 1;
    else
        return S_db_badChoice;
    prec->udf = FALSE;
    return 0;
}

const db::RecordOps biOps = {initRecord, process, nullptr, enumCount, enumString, putEnumString, nullptr};
struct rset biRset = makeRset(biOps);

}  // namespace

}  // namespace rec

namespace db {
extern const RecordType biType = {"bi", sizeof(biRecord), rec::biFields,
                                  static_cast<int>(sizeof rec::biFields / sizeof rec::biFields[0]),
                                  &rec::biOps, &rec::biRset};
}

}  // namespace host
