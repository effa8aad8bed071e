// recMbbo.cpp: the mbbo record: VAL to RVAL through the state values
// (or VAL itself when no states are defined), shifted by SHFT; state and
// change-of-state alarms.
#include "mbboRecord.h"
#include "recMbbStates.h"
#include "recSupport.h"

namespace host {
namespace rec {

namespace {

using MbboStates = States<mbboRecord>;
constexpr int omslClosedLoop = 1;

#define F(NAME, member, type) HOST_FIELD(mbboRecord, NAME, member, type)

const db::FieldDesc mbboFields[] = {
    F(VAL, val, dbfEnum).spc(db::spcDbAddr).pp(),
    F(DOL, dol, dbfInLink).level(1),
    F(OMSL, omsl, dbfMenu).level(1).choices(db::menuOmsl),
    F(NOBT, nobt, dbfShort).spc(db::spcNoMod).level(1),
    F(OUT, out, dbfOutLink).level(1),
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
    F(RBV, rbv, dbfULong).spc(db::spcNoMod),
    F(ORBV, orbv, dbfULong).spc(db::spcNoMod).level(3),
    F(MASK, mask, dbfULong).spc(db::spcNoMod).level(1),
    F(MLST, mlst, dbfUShort).spc(db::spcNoMod).level(3),
    F(LALM, lalm, dbfUShort).spc(db::spcNoMod).level(3),
    F(SDEF, sdef, dbfShort).spc(db::spcNoMod).level(3),
    F(SHFT, shft, dbfUShort).level(1),
    F(SIOL, siol, dbfOutLink).level(1),
    F(SIML, siml, dbfInLink).level(1),
    F(SIMM, simm, dbfMenu).level(1).choices(db::menuYesNo),
    F(SIMS, sims, dbfMenu).level(2).choices(db::menuAlarmSevr),
    F(IVOA, ivoa, dbfMenu).level(2).choices(db::menuIvoa),
    F(IVOV, ivov, dbfUShort).level(2),
};

#undef F

// VAL to RVAL; with states defined a VAL beyond the last state is an
// INVALID SOFT alarm and leaves RVAL.
void convert(mbboRecord *prec)
{
    if (prec->sdef) {
        if (prec->val >= stateCount) {
            raise(reinterpret_cast<dbCommon *>(prec), SOFT_ALARM, INVALID_ALARM);
            return;
        }
        prec->rval = prec->*MbboStates::values[prec->val];
    } else {
        prec->rval = prec->val;
    }
    if (prec->shft > 0)
        prec->rval <<= prec->shft;
}

// A change-of-state alarm that is raised keeps LALM, so it repeats.
void checkAlarms(mbboRecord *prec)
{
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    const epicsEnum16 val = prec->val;
    raise(pc, STATE_ALARM, val < stateCount ? prec->*MbboStates::severities[val] : prec->unsv);
    if (val == prec->lalm)
        return;
    if (raise(pc, COS_ALARM, prec->cosv))
        return;
    prec->lalm = val;
}

void monitor(mbboRecord *prec)
{
    recGblResetAlarms(prec);
    prec->mlst = prec->val;
    prec->oraw = prec->rval;
    prec->orbv = prec->rbv;
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<mbboRecord *>(pc);
    if (pass == 0) {
        prec->sdef = MbboStates::defined(prec);
        return 0;
    }
    initSimulationLinks(prec->siml, prec->simm);
    if (long status = checkDset(pc, 5, "mbbo"))
        return status;
    if (prec->dol.type == CONSTANT && db::initConstantLink(prec->dol, db::dbfUShort, &prec->val))
        prec->udf = FALSE;
    prec->mask = maskOf(prec->nobt);
    IoDset *pdset = ioDsetOf(pc);
    if (pdset->init_record) {
        long status = pdset->init_record(prec);
        prec->sdef = MbboStates::defined(prec);
        if (status == 0) {
            epicsUInt32 raw = prec->rval;
            if (prec->shft > 0)
                raw >>= prec->shft;
            prec->val = prec->sdef ? MbboStates::stateOf(prec, raw) : static_cast<epicsEnum16>(raw);
            prec->udf = FALSE;
        }
        // other results are ignored, as the framework's mbbo does
    }
    prec->sdef = MbboStates::defined(prec);
    convert(prec);
    prec->mlst = prec->val;
    prec->lalm = prec->val;
    prec->oraw = prec->rval;
    prec->orbv = prec->rbv;
    return 0;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<mbboRecord *>(pc);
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
        if (ready)
            convert(prec);
    }
    checkAlarms(prec);
    long status = writeByIvoa(
        prec, 0, "mbbo:process Illegal IVOA field",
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

long special(dbCommon *pc, const db::FieldDesc &field, bool after)
{
    auto *prec = reinterpret_cast<mbboRecord *>(pc);
    if (!after)
        return 0;
    if (field.special != db::spcMod)
        return S_db_badChoice;
    prec->sdef = MbboStates::defined(prec);
    return 0;
}

int enumCount(dbCommon *pc)
{
    return MbboStates::count(reinterpret_cast<mbboRecord *>(pc));
}

void enumString(dbCommon *pc, unsigned value, char *text, size_t size)
{
    MbboStates::text(reinterpret_cast<mbboRecord *>(pc), value, text, size);
}

// Unlike mbbi, a put by name leaves UDF to the put itself.
long putEnumString(dbCommon *pc, const char *text)
{
    auto *prec = reinterpret_cast<mbboRecord *>(pc);
    epicsEnum16 state = 0;
    if (long status = MbboStates::find(prec, text, state))
        return status;
    prec->val = state;
    return 0;
}

// Without states VAL is a plain number.
db::FieldType valueType(dbCommon *pc)
{
    return reinterpret_cast<mbboRecord *>(pc)->sdef ? db::dbfEnum : db::dbfUShort;
}

const db::RecordOps mbboOps = {initRecord, process, special, enumCount, enumString, putEnumString, valueType};
struct rset mbboRset = makeRset(mbboOps);

}  // namespace

}  // namespace rec

namespace db {
extern const RecordType mbboType = {"mbbo", sizeof(mbboRecord), rec::mbboFields,
                                    static_cast<int>(sizeof rec::mbboFields / sizeof rec::mbboFields[0]),
                                    &rec::mbboOps, &rec::mbboRset};
}

}  // namespace host
