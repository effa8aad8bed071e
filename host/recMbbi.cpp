// recMbbi.cpp: the mbbi record: RVAL shifted by SHFT, then matched
// against the state values (or taken as the value when no states are
// defined); state and change-of-state alarms.
#include "mbbiRecord.h"
#include "recMbbStates.h"
#include "recSupport.h"

namespace host {
namespace rec {

namespace {

using MbbiStates = States<mbbiRecord>;
constexpr int simmNo = 0, simmYes = 1, simmRaw = 2;

#define F(NAME, member, type) HOST_FIELD(mbbiRecord, NAME, member, type)

const db::FieldDesc mbbiFields[] = {
    F(VAL, val, dbfEnum).pp(),
    F(NOBT, nobt, dbfShort).spc(db::spcNoMod).level(1),
    F(INP, inp, dbfInLink).level(1),
    F(ZRVL, zrvl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(ONVL, onvl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(TWVL, twvl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(THVL, thvl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(FRVL, frvl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(FVVL, fvvl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(SXVL, sxvl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(SVVL, svvl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(EIVL, eivl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(NIVL, nivl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(TEVL, tevl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(ELVL, elvl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(TVVL, tvvl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(TTVL, ttvl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(FTVL, ftvl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(FFVL, ffvl, dbfULong).spc(db::spcMod).pp().level(1).hexBase(),
    F(ZRST, zrst, dbfString).spc(db::spcMod).pp().level(1),
    F(ONST, onst, dbfString).spc(db::spcMod).pp().level(1),
    F(TWST, twst, dbfString).spc(db::spcMod).pp().level(1),
    F(THST, thst, dbfString).spc(db::spcMod).pp().level(1),
    F(FRST, frst, dbfString).spc(db::spcMod).pp().level(1),
    F(FVST, fvst, dbfString).spc(db::spcMod).pp().level(1),
    F(SXST, sxst, dbfString).spc(db::spcMod).pp().level(1),
    F(SVST, svst, dbfString).spc(db::spcMod).pp().level(1),
    F(EIST, eist, dbfString).spc(db::spcMod).pp().level(1),
    F(NIST, nist, dbfString).spc(db::spcMod).pp().level(1),
    F(TEST, test, dbfString).spc(db::spcMod).pp().level(1),
    F(ELST, elst, dbfString).spc(db::spcMod).pp().level(1),
    F(TVST, tvst, dbfString).spc(db::spcMod).pp().level(1),
    F(TTST, ttst, dbfString).spc(db::spcMod).pp().level(1),
    F(FTST, ftst, dbfString).spc(db::spcMod).pp().level(1),
    F(FFST, ffst, dbfString).spc(db::spcMod).pp().level(1),
    F(ZRSV, zrsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(ONSV, onsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(TWSV, twsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(THSV, thsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(FRSV, frsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(FVSV, fvsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(SXSV, sxsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(SVSV, svsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(EISV, eisv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(NISV, nisv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(TESV, tesv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(ELSV, elsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(TVSV, tvsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(TTSV, ttsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(FTSV, ftsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(FFSV, ffsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(UNSV, unsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(COSV, cosv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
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
};

#undef F

long readValue(mbbiRecord *prec)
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

void convert(mbbiRecord *prec)
{
    epicsUInt32 raw = prec->rval;
    prec->udf = FALSE;
    if (prec->shft > 0)
        raw >>= prec->shft;
    if (prec->sdef)
        prec->val = MbbiStates::stateOf(prec, raw);
    else
        prec->val = static_cast<epicsEnum16>(raw);
}

// The UDF alarm does not end the check: the state alarm may still raise.
void checkAlarms(mbbiRecord *prec)
{
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    const epicsEnum16 val = prec->val;
    if (prec->udf)
        raise(pc, UDF_ALARM, INVALID_ALARM);
    raise(pc, STATE_ALARM, val < stateCount ? prec->*MbbiStates::severities[val] : prec->unsv);
    if (val == prec->lalm)
        return;
    raise(pc, COS_ALARM, prec->cosv);
    prec->lalm = val;
}

void monitor(mbbiRecord *prec)
{
    recGblResetAlarms(prec);
    prec->mlst = prec->val;
    prec->oraw = prec->rval;
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<mbbiRecord *>(pc);
    if (pass == 0)
        return 0;
    initSimulationLinks(prec->siml, prec->simm);
    if (prec->siol.type == CONSTANT)
        db::initConstantLink(prec->siol, db::dbfULong, &prec->sval);
    if (long status = checkDset(pc, 5, "mbbi"))
        return status;
    prec->mask = maskOf(prec->nobt);
    IoDset *pdset = ioDsetOf(pc);
    if (pdset->init_record) {
        if (long status = pdset->init_record(prec))
            return status;
    }
    prec->sdef = MbbiStates::defined(prec);
    prec->mlst = prec->val;
    prec->lalm = prec->val;
    prec->oraw = prec->rval;
    return 0;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<mbbiRecord *>(pc);
    IoDset *pdset = ioDsetOf(pc);
    if (!pdset || !pdset->io)
        return missingIo(pc, "read_mbbi");
    const bool wasActive = prec->pact;
    long status = readValue(prec);
    if (!wasActive && prec->pact)
        return 0;
    prec->pact = TRUE;
    recGblGetTimeStamp(prec);
    if (convertResult(status))
        convert(prec);
    checkAlarms(prec);
    monitor(prec);
    recGblFwdLink(prec);
    prec->pact = FALSE;
    return status;
}

// A state value or string changed: states may now be (un)defined.
long special(dbCommon *pc, const db::FieldDesc &field, bool after)
{
    auto *prec = reinterpret_cast<mbbiRecord *>(pc);
    if (!after)
        return 0;
    if (field.special != db::spcMod)
        return S_db_badChoice;
    prec->sdef = MbbiStates::defined(prec);
    return 0;
}

int enumCount(dbCommon *pc)
{
    return MbbiStates::count(reinterpret_cast<mbbiRecord *>(pc));
}

void enumString(dbCommon *pc, unsigned value, char *text, size_t size)
{
    MbbiStates::text(reinterpret_cast<mbbiRecord *>(pc), value, text, size);
}

long putEnumString(dbCommon *pc, const char *text)
{
    auto *prec = reinterpret_cast<mbbiRecord *>(pc);
    epicsEnum16 state = 0;
    if (long status = MbbiStates::find(prec, text, state))
        return status;
    prec->val = state;
    prec->udf = FALSE;
    return 0;
}

const db::RecordOps mbbiOps = {initRecord, process, special, enumCount, enumString, putEnumString, nullptr};
struct rset mbbiRset = makeRset(mbbiOps);

}  // namespace

}  // namespace rec

namespace db {
extern const RecordType mbbiType = {"mbbi", sizeof(mbbiRecord), rec::mbbiFields,
                                    static_cast<int>(sizeof rec::mbbiFields / sizeof rec::mbbiFields[0]),
                                    &rec::mbbiOps, &rec::mbbiRset};
}

}  // namespace host
