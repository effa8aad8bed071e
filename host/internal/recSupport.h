// recSupport.h: helpers shared by the record support of the built-in
// record types.
#ifndef INC_recSupport_H
#define INC_recSupport_H

#include <cmath>

#include "alarm.h"
#include "dbAccessDefs.h"
#include "dbAccessPvt.h"
#include "dbDefs.h"
#include "dbRecordType.h"
#include "devSup.h"
#include "errlog.h"
#include "hostInternal.h"
#include "recGbl.h"
#include "recSup.h"

namespace host {
namespace rec {

// A record type's device-support table as record support sees it: the
// common entries, the I/O routine and (ai, ao) special_linconv.
struct IoDset {
    long number;
    DEVSUPFUN report;
    DEVSUPFUN init;
    DEVSUPFUN init_record;
    DEVSUPFUN get_ioint_info;
    DEVSUPFUN io;
    DEVSUPFUN special_linconv;
};

inline IoDset *ioDsetOf(dbCommon *precord)
{
    return reinterpret_cast<IoDset *>(precord->dset);
}

// The table is usable when it has at least minNumber entries and its I/O
// routine; otherwise reports S_dev_noDSET or S_dev_missingSup.
long checkDset(dbCommon *precord, long minNumber, const char *recordType);

inline long callIo(IoDset *pdset, void *precord)
{
    return pdset->io(precord);
}

// process() without a usable table: PACT set so that the error shows once.
long missingIo(dbCommon *precord, const char *routine);

// SIML, and SIOL for inputs, as constants at initialisation.
void initSimulationLinks(DBLINK &siml, epicsEnum16 &simm);

// Raises the record's new alarm (recGblSetSevr as a function).
inline bool raise(dbCommon *precord, epicsEnum16 stat, epicsEnum16 sevr)
{
    return recGblSetSevr(precord, stat, sevr);
}

// Builds the framework-style support table of a record type from its
// operations, so that rset->process and init_record can be called.
struct rset makeRset(const db::RecordOps &ops);

// Limit alarms of ai and ao (HIHI, LOLO, HIGH, LOW with hysteresis),
// preceded by the UDF alarm.
template <typename R>
void checkAnalogAlarms(R *prec)
{
    if (prec->udf) {
        raise(reinterpret_cast<dbCommon *>(prec), UDF_ALARM, INVALID_ALARM);
        return;
    }
    const double val = prec->val;
    const double hyst = prec->hyst;
    const double lalm = prec->lalm;
    struct Limit {
        epicsEnum16 sevr;
        double level;
        epicsEnum16 stat;
        bool upper;
    } const limits[] = {
        {prec->hhsv, prec->hihi, HIHI_ALARM, true},
        {prec->llsv, prec->lolo, LOLO_ALARM, false},
        {prec->hsv, prec->high, HIGH_ALARM, true},
        {prec->lsv, prec->low, LOW_ALARM, false},
    };
    for (const Limit &l : limits) {
        if (!l.sevr)
            continue;
        // Once in alarm (LALM at the limit) the value must leave the band
        // by HYST before the alarm clears.
        bool beyond = l.upper ? (val >= l.level || (lalm == l.level && val >= l.level - hyst))
                              : (val <= l.level || (lalm == l.level && val <= l.level + hyst));
        if (beyond) {
            if (raise(reinterpret_cast<dbCommon *>(prec), l.stat, l.sevr))
                prec->lalm = l.level;
            return;
        }
    }
    prec->lalm = val;
}

// Alarm reset and last-monitored bookkeeping of ai and ao (MDEL, ADEL).
// The IOC has no monitors to post, but MLST and ALST show what would have
// been posted; true if anything would have been.
template <typename R>
bool trackAnalogMonitors(R *prec)
{
    bool posted = recGblResetAlarms(prec) != 0;
    double delta = std::fabs(prec->mlst - prec->val);
    if (!(delta <= prec->mdel)) {  // also when MDEL is NaN
        prec->mlst = prec->val;
        posted = true;
    }
    delta = std::fabs(prec->alst - prec->val);
    if (!(delta <= prec->adel)) {
        prec->alst = prec->val;
        posted = true;
    }
    return posted;
}

// State and change-of-state alarms of bi and bo.
template <typename R>
void checkBinaryAlarms(R *prec)
{
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    const epicsUInt16 val = prec->val;
    raise(pc, STATE_ALARM, val == 0 ? prec->zsv : prec->osv);
    if (val == prec->lalm)
        return;
    raise(pc, COS_ALARM, prec->cosv);
    prec->lalm = val;
}

// MASK of the multi-bit records: NOBT low bits set.
inline epicsUInt32 maskOf(epicsInt16 nobt)
{
    if (nobt <= 0)
        return 0;
    return nobt >= 32 ? 0xffffffffu : (1u << nobt) - 1;
}

// Status of a device routine that neither converts (0) nor skips
// conversion (2) is returned as is; 2 becomes success.
inline bool convertResult(long &status)
{
    if (status == 0)
        return true;
    if (status == 2)
        status = 0;
    return false;
}

// An output's write: the device routine, or with SIMM YES a put through
// SIOL of the given value, with the SIMM alarm.
template <typename R>
long writeOutput(R *prec, short dbrType, const void *simulated)
{
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    IoDset *pdset = ioDsetOf(pc);
    if (prec->pact)
        return callIo(pdset, prec);
    long status = db::getLink(&prec->siml, db::dbrUShort, &prec->simm);
    if (status)
        return status;
    if (prec->simm == 0)
        return callIo(pdset, prec);
    if (prec->simm != 1) {
        raise(pc, SOFT_ALARM, INVALID_ALARM);
        return -1;
    }
    status = db::putLink(&prec->siol, dbrType, simulated);
    raise(pc, SIMM_ALARM, prec->sims);
    return status;
}

// What an output does when its new alarm is INVALID (IVOA): write anyway,
// do not write, or write IVOV instead (setIvov loads it into the record).
constexpr int ivoaContinue = 0, ivoaDontDrive = 1, ivoaSetIvov = 2;

template <typename R, typename Write, typename SetIvov>
long writeByIvoa(R *prec, long status, const char *what, Write write, SetIvov setIvov)
{
    if (prec->nsev < INVALID_ALARM)
        return write();
    switch (prec->ivoa) {
    case ivoaContinue:
        return write();
    case ivoaDontDrive:
        return status;
    case ivoaSetIvov:
        if (!prec->pact)
            setIvov();
        return write();
    default:
        recGblRecordError(S_db_badField, prec, what);
        return -1;
    }
}

}  // namespace rec
}  // namespace host

#endif  // INC_recSupport_H
