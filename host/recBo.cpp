// recBo.cpp: the bo record: state to RVAL through MASK, momentary
// output (HIGH), state and change-of-state alarms.
#include <new>

#include "boRecord.h"
#include "callback.h"
#include "dbLock.h"
#include "recSupport.h"

namespace host {
namespace rec {

namespace {

// With this OMSL setting process reads the state from a DOL that is not constant.
constexpr int omslClosedLoop = 1;

#define F(NAME, member, type) HOST_FIELD(boRecord, NAME, member, type)

const db::FieldDesc boFields[] = {
    F(VAL, val, dbfEnum).pp(),
    F(OMSL, omsl, dbfMenu).level(1).choices(db::menuOmsl),
    F(DOL, dol, dbfInLink).level(1),
    F(OUT, out, dbfOutLink).level(1),
    F(HIGH, high, dbfDouble).level(1),
    F(ZNAM, znam, dbfString).pp().level(1),
    F(ONAM, onam, dbfString).pp().level(1),
    F(RVAL, rval, dbfULong).pp(),
    F(ORAW, oraw, dbfULong).spc(db::spcNoMod).level(3),
    F(MASK, mask, dbfULong).spc(db::spcNoMod).level(1),
    F(RPVT, rpvt, dbfNoAccess).spc(db::spcNoMod).level(4).isPointer(),
    F(WDPT, wdpt, dbfNoAccess).spc(db::spcNoMod).level(4).isPointer(),
    F(ZSV, zsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(OSV, osv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(COSV, cosv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),
    F(RBV, rbv, dbfULong).spc(db::spcNoMod),
    F(ORBV, orbv, dbfULong).spc(db::spcNoMod).level(3),
    F(MLST, mlst, dbfUShort).spc(db::spcNoMod).level(3),
    F(LALM, lalm, dbfUShort).spc(db::spcNoMod).level(3),
    HOST_OUTPUT_SIM_FIELDS,
    F(IVOV, ivov, dbfUShort).level(2),
};

#undef F

// The momentary-output timer of a record (its RPVT).
struct HighTimer {
    CALLBACK callback;
    // Leads from the callback back to its record: the callback's user pointer is the timer, not
    // the record.
    boRecord *precord;
};

void toRaw(boRecord *prec)
{
    // With a MASK of 4, state 1 becomes RVAL 4 and state 0 becomes 0. Without a mask RVAL is VAL
    // itself.
    if (prec->mask != 0)
        prec->rval = prec->val == 0 ? 0 : prec->mask;
    else
        prec->rval = prec->val;
}

void startHighTimer(boRecord *prec)
{
    auto *timer = static_cast<HighTimer *>(prec->rpvt);
    // There is no timer if its allocation failed; the record then still writes but does not return
    // to 0 by itself.
    if (!timer)
        return;
    // Set at each start, so a changed PRIO takes effect with the next pulse.
    callbackSetPriority(prec->prio, &timer->callback);
    callbackRequestDelayed(&timer->callback, prec->high);
}

// HIGH seconds after a write of 1 the record writes 0 (unless it is busy,
// then it waits another HIGH).
void highExpired(CALLBACK *pcb)
{
    void *user;
    // Gets back the HighTimer that initRecord stored with callbackSetUser.
    callbackGetUser(user, pcb);
    boRecord *prec = static_cast<HighTimer *>(user)->precord;
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    // The callback runs outside record processing, so the lock must be held before PACT and VAL
    // are read and until processing is done.
    dbScanLock(pc);
    if (prec->pact) {
        // Tested again because VAL or HIGH may have changed since the timer was started; if so, no
        // new wait begins.
        if (prec->val == 1 && prec->high > 0)
            startHighTimer(prec);
    } else {
        // process starts the timer only for VAL 1, so processing with 0 ends the pulse instead of
        // starting another.
        prec->val = 0;
        dbProcess(pc);
    }
    dbScanUnlock(pc);
}

void checkAlarms(boRecord *prec)
{
    // Unlike in bi, an undefined record goes on to the state alarms as well.
    if (prec->udf)
        raise(reinterpret_cast<dbCommon *>(prec), UDF_ALARM, INVALID_ALARM);
    checkBinaryAlarms(prec);
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<boRecord *>(pc);
    if (pass == 0)
        return 0;
    initSimulationLinks(prec->siml, prec->simm);
    if (long status = checkDset(pc, 5, "bo"))
        return status;
    if (prec->dol.type == CONSTANT) {
        // Read into a local first, because VAL may only become 0 or 1 here: a constant of 5 gives
        // 1.
        epicsUInt16 initial = 0;
        if (db::initConstantLink(prec->dol, db::dbfUShort, &initial)) {
            prec->val = initial == 0 ? 0 : 1;
            prec->udf = FALSE;
        }
    }
    // Without exceptions a failed allocation only leaves RPVT null, and the initialisation goes
    // on.
    auto *timer = new (std::nothrow) HighTimer();
    if (timer) {
        keepForever(timer);
        // The record, function and user pointer must all be in place before the first start, as
        // highExpired relies on them.
        timer->precord = prec;
        callbackSetCallback(highExpired, &timer->callback);
        callbackSetUser(timer, &timer->callback);
    }
    prec->rpvt = timer;
    long status = 0;
    IoDset *pdset = ioDsetOf(pc);
    // This entry is optional; without it the state from DOL stands.
    if (pdset->init_record) {
        status = pdset->init_record(prec);
        // 0 means that RVAL was read from the device, so VAL is taken from it. 2 means that
        // nothing is to be converted and counts as success. Other values are returned at the end,
        // after the fields below are set.
        if (status == 0) {
            prec->val = prec->rval == 0 ? 0 : 1;
            prec->udf = FALSE;
        } else if (status == 2) {
            status = 0;
        }
    }
    // Brings RVAL in line with VAL again: with MASK 6, a reading of 2 gives VAL 1 and then RVAL 6.
    toRaw(prec);
    initLastOutputValues(prec);
    return status;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<boRecord *>(pc);
    return processOutput(
        prec, "write_bo",
        [prec, pc] {
            long status = 0;
            // Completion of a write comes in with PACT set and must not read DOL again.
            if (!prec->pact) {
                if (prec->dol.type != CONSTANT && prec->omsl == omslClosedLoop) {
                    epicsUInt16 val = 0;
                    // Keeps the record from being run again through its own link. It can be set
                    // back to FALSE directly, as this branch is entered only when it was clear.
                    prec->pact = TRUE;
                    status = db::getLink(&prec->dol, db::dbrUShort, &val);
                    prec->pact = FALSE;
                    if (status == 0) {
                        prec->val = val;
                        prec->udf = FALSE;
                    } else {
                        // VAL keeps its last state, and the status is handed on to
                        // writeValueByIvoa.
                        raise(pc, LINK_ALARM, INVALID_ALARM);
                    }
                }
                toRaw(prec);
            }
            checkAlarms(prec);
            return writeValueByIvoa(prec, status, "bo:process Illegal IVOA field", toRaw);
        },
        [prec] {
            // Only state 1 with a positive HIGH starts a pulse; a HIGH of zero leaves the output
            // on.
            if (prec->val == 1 && prec->high > 0)
                startHighTimer(prec);
            monitorRawOutput(prec);
        });
}



// Unlike bi, a put by name leaves UDF to the put itself.
long putEnumString(dbCommon *pc, const char *text)
{
    return putBinaryState(reinterpret_cast<boRecord *>(pc), text);
}

// Has no special handler, but fills the enumeration slots like bi.
const db::RecordOps boOps = {initRecord, process, nullptr, binaryEnumCount<boRecord>,
                             binaryEnumString<boRecord>, putEnumString, nullptr};
struct rset boRset = makeRset(boOps);

}  // namespace

}  // namespace rec

namespace db {
// As for the other record types, extern is what lets other files use this const object.
extern const RecordType boType = rec::recordType<boRecord>("bo", rec::boFields, rec::boOps, rec::boRset);
}

}  // namespace host
