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
#define F(NAME, member, type) HOST_FIELD(mbboRecord, NAME, member, type)

const db::FieldDesc mbboFields[] = {
    F(VAL, val, dbfEnum).spc(db::spcDbAddr).pp(),
    F(DOL, dol, dbfInLink).level(1),
    F(OMSL, omsl, dbfMenu).level(1).choices(db::menuOmsl),
    F(NOBT, nobt, dbfShort).spc(db::spcNoMod).level(1),
    F(OUT, out, dbfOutLink).level(1),
    HOST_MBB_STATE_FIELDS,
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
    HOST_OUTPUT_SIM_FIELDS,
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
    raise(pc, STATE_ALARM, MbboStates::severity(prec));
    if (val == prec->lalm)
        return;
    if (raise(pc, COS_ALARM, prec->cosv))
        return;
    prec->lalm = val;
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
    initLastOutputValues(prec);
    return 0;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<mbboRecord *>(pc);
    return processOutput(
        prec, "write_mbbo",
        [prec] {
            if (!prec->pact && fetchOutputValue(prec))
                convert(prec);
            checkAlarms(prec);
            return writeValueByIvoa(prec, 0, "mbbo:process Illegal IVOA field", convert);
        },
        [prec] { monitorRawOutput(prec); });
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

const db::RecordOps mbboOps = {initRecord, process, MbboStates::special, MbboStates::enumCount,
                               MbboStates::enumString, putEnumString, valueType};
struct rset mbboRset = makeRset(mbboOps);

}  // namespace

}  // namespace rec

namespace db {
extern const RecordType mbboType = rec::recordType<mbboRecord>("mbbo", rec::mbboFields, rec::mbboOps, rec::mbboRset);
}

}  // namespace host
