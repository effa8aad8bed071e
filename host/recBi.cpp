// recBi.cpp: the bi record: RVAL non-zero is state 1, state and
// change-of-state alarms.
#include "biRecord.h"
#include "recSupport.h"

namespace host {
namespace rec {

namespace {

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
    HOST_INTEGER_INPUT_SIM_FIELDS,
};

#undef F

void checkAlarms(biRecord *prec)
{
    if (prec->udf) {
        // An undefined record gets this alarm alone; its state is not looked at.
        raise(reinterpret_cast<dbCommon *>(prec), UDF_ALARM, INVALID_ALARM);
        return;
    }
    // Only 0 and 1 are states, so any other VAL raises no state or change-of-state alarm.
    if (prec->val > 1)
        return;
    checkBinaryAlarms(prec);
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<biRecord *>(pc);
    if (pass == 0)
        return 0;
    initInputLinks(prec, db::dbfULong, &prec->sval);
    // Both checks return early, so the last values are set only for a record whose device support
    // is in order.
    if (long status = checkDset(pc, 5, "bi"))
        return status;
    if (long status = initDevice(pc))
        return status;
    initLastValues(prec);
    return 0;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<biRecord *>(pc);
    return processInput(
        prec, "read_bi", [prec] { return readIntegerInput<epicsEnum16>(prec, db::dbrUShort); },
        [prec](long &status) {
            if (convertResult(status)) {
                // Any bit counts: an RVAL of 16 gives VAL 1. When convertResult is false, VAL and
                // UDF are left as the read step set them.
                prec->val = prec->rval == 0 ? 0 : 1;
                prec->udf = FALSE;
            }
            // Alarms come before the monitors, so that what is posted can reflect them.
            checkAlarms(prec);
            monitorRaw(prec);
        });
}



long putEnumString(dbCommon *pc, const char *text)
{
    auto *prec = reinterpret_cast<biRecord *>(pc);
    // UDF is cleared only after the text has been accepted as a state; on an error it stays as it
    // was.
    if (long status = putBinaryState(prec, text))
        return status;
    prec->udf = FALSE;
    return 0;
}

// The empty third slot is where ai and ao have their special handler; the enumeration slots are
// filled because VAL is a state with a name.
const db::RecordOps biOps = {initRecord, process, nullptr, binaryEnumCount<biRecord>,
                             binaryEnumString<biRecord>, putEnumString, nullptr};
struct rset biRset = makeRset(biOps);

}  // namespace

}  // namespace rec

namespace db {
// extern gives this const object external linkage, which it would not have by default.
extern const RecordType biType = rec::recordType<biRecord>("bi", rec::biFields, rec::biOps, rec::biRset);
}

}  // namespace host
