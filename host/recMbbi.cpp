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

#define F(NAME, member, type) HOST_FIELD(mbbiRecord, NAME, member, type)

const db::FieldDesc mbbiFields[] = {
    F(VAL, val, dbfEnum).pp(),
    F(NOBT, nobt, dbfShort).spc(db::spcNoMod).level(1),
    F(INP, inp, dbfInLink).level(1),
    HOST_MBB_STATE_FIELDS,
    F(UNSV, unsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(COSV, cosv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(RVAL, rval, dbfULong).pp(),
    F(ORAW, oraw, dbfULong).spc(db::spcNoMod).level(3),
    F(MASK, mask, dbfULong).spc(db::spcNoMod).level(1),
    F(MLST, mlst, dbfUShort).spc(db::spcNoMod).level(3),
    F(LALM, lalm, dbfUShort).spc(db::spcNoMod).level(3),
    F(SDEF, sdef, dbfShort).spc(db::spcNoMod).level(3),
    F(SHFT, shft, dbfUShort).level(1),
    HOST_INTEGER_INPUT_SIM_FIELDS,
};

#undef F

// With RVAL 0x30 and SHFT 4, raw is 3: with states defined stateOf turns 3 into a state index,
// without them VAL becomes 3. RVAL itself stays unshifted.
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
    raise(pc, STATE_ALARM, MbbiStates::severity(prec));
    if (val == prec->lalm)
        return;
    raise(pc, COS_ALARM, prec->cosv);
    // LALM follows even when the alarm was raised, so VAL going from 1 to 2 raises COSV in one
    // pass, and a next pass that still finds 2 returns early.
    prec->lalm = val;
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<mbbiRecord *>(pc);
    if (pass == 0)
        return 0;
    initInputLinks(prec, db::dbfULong, &prec->sval);
    if (long status = checkDset(pc, 5, "mbbi"))
        return status;
    // Set before initDevice, so the device's own initialization already finds the mask in the
    // record.
    prec->mask = maskOf(prec->nobt);
    if (long status = initDevice(pc))
        return status;
    // convert picks its branch by SDEF, so it has to be set before the record first processes.
    prec->sdef = MbbiStates::defined(prec);
    initLastValues(prec);
    return 0;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<mbbiRecord *>(pc);
    return processInput(
        prec, "read_mbbi", [prec] { return readIntegerInput<epicsEnum16>(prec, db::dbrUShort); },
        [prec](long &status) {
            // When this yields false, VAL and UDF stay as they are, but alarms and monitors still
            // run. The order matters: checkAlarms judges the new VAL.
            if (convertResult(status))
                convert(prec);
            checkAlarms(prec);
            monitorRaw(prec);
        });
}




long putEnumString(dbCommon *pc, const char *text)
{
    auto *prec = reinterpret_cast<mbbiRecord *>(pc);
    // find writes to a local, so an unknown name returns its status with VAL and UDF untouched.
    epicsEnum16 state = 0;
    if (long status = MbbiStates::find(prec, text, state))
        return status;
    prec->val = state;
    prec->udf = FALSE;
    return 0;
}

const db::RecordOps mbbiOps = {initRecord, process, MbbiStates::special, MbbiStates::enumCount,
                               MbbiStates::enumString, putEnumString, nullptr};
struct rset mbbiRset = makeRset(mbbiOps);

}  // namespace

}  // namespace rec

namespace db {
// A const at namespace scope is private to its source file by default; extern lets other files
// refer to it.
extern const RecordType mbbiType = rec::recordType<mbbiRecord>("mbbi", rec::mbbiFields, rec::mbbiOps, rec::mbbiRset);
}

}  // namespace host
