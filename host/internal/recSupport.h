// recSupport.h: helpers shared by the record support of the built-in
// record types.
#ifndef INC_recSupport_H
#define INC_recSupport_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "alarm.h"
#include "dbAccessDefs.h"
#include "dbAccessPvt.h"
#include "dbDefs.h"
#include "dbRecordType.h"
#include "devSup.h"
#include "errlog.h"
#include "hostInternal.h"
#include "menuConvert.h"
#include "recGbl.h"
#include "recSup.h"

// Field groups that several record types list alike, for field tables
// built with the table's F(NAME, member, type).
#define HOST_ANALOG_ALARM_FIELDS                                                                       \
    F(HIHI, hihi, dbfDouble).pp().level(1), F(LOLO, lolo, dbfDouble).pp().level(1),                    \
        F(HIGH, high, dbfDouble).pp().level(1), F(LOW, low, dbfDouble).pp().level(1),                  \
        F(HHSV, hhsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),                               \
        F(LLSV, llsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),                               \
        F(HSV, hsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr),                                 \
        F(LSV, lsv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr), F(HYST, hyst, dbfDouble).level(1), \
        F(ADEL, adel, dbfDouble).level(1), F(MDEL, mdel, dbfDouble).level(1)

// Simulation of bi, mbbi and mbbiDirect (SVAL a ULONG).
#define HOST_INTEGER_INPUT_SIM_FIELDS                                                     \
    F(SIOL, siol, dbfInLink).level(1), F(SVAL, sval, dbfULong), F(SIML, siml, dbfInLink).level(1), \
        F(SIMM, simm, dbfMenu).level(1).choices(db::menuSimm),                            \
        F(SIMS, sims, dbfMenu).level(2).choices(db::menuAlarmSevr)

// Simulation and invalid-alarm action of the outputs (IVOV follows, of the
// record's value type).
#define HOST_OUTPUT_SIM_FIELDS                                                                         \
    F(SIOL, siol, dbfOutLink).level(1), F(SIML, siml, dbfInLink).level(1),                             \
        F(SIMM, simm, dbfMenu).level(1).choices(db::menuYesNo),                                        \
        F(SIMS, sims, dbfMenu).level(2).choices(db::menuAlarmSevr),                                    \
        F(IVOA, ivoa, dbfMenu).level(2).choices(db::menuIvoa)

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

template <typename R>
void initInputLinks(R *prec, db::FieldType svalType, void *sval)
{
    initSimulationLinks(prec->siml, prec->simm);
    if (prec->siol.type == CONSTANT)
        db::initConstantLink(prec->siol, svalType, sval);
}

// The device support's init_record, where it has one.
inline long initDevice(dbCommon *precord)
{
    IoDset *pdset = ioDsetOf(precord);
    return pdset->init_record ? pdset->init_record(precord) : 0;
}

// A record type's description for the database, built from its tables.
template <typename R, int N>
constexpr db::RecordType recordType(const char *name, const db::FieldDesc (&fields)[N], const db::RecordOps &ops,
                                    struct rset &table)
{
    return {name, sizeof(R), fields, N, &ops, &table};
}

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

// The end of every record's process(): time stamp, then what the record
// type does with the value (alarms, monitors), the forward link, then
// what must follow the link; PACT is held across all of it.
template <typename R, typename Body, typename AfterLink>
void completeProcess(R *prec, Body body, AfterLink afterLink)
{
    prec->pact = TRUE;
    recGblGetTimeStamp(prec);
    body();
    recGblFwdLink(prec);
    afterLink();
    prec->pact = FALSE;
}

template <typename R, typename Body>
void completeProcess(R *prec, Body body)
{
    completeProcess(prec, body, [] {});
}

// process() of an input: the read, which may start asynchronous I/O (the
// record then completes in a later process call), then the record type's
// handling of the result.
template <typename R, typename Read, typename Body, typename AfterLink>
long processInput(R *prec, const char *routine, Read read, Body body, AfterLink afterLink)
{
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    IoDset *pdset = ioDsetOf(pc);
    if (!pdset || !pdset->io)
        return missingIo(pc, routine);
    const bool wasActive = prec->pact;
    long status = read();
    if (!wasActive && prec->pact)
        return 0;
    completeProcess(prec, [&] { body(status); }, afterLink);
    return status;
}

template <typename R, typename Read, typename Body>
long processInput(R *prec, const char *routine, Read read, Body body)
{
    return processInput(prec, routine, read, body, [] {});
}

// An input without a raw simulation mode (SIMM is NO or YES).
struct NoRawSimulation {};

// An input's read: the device routine, or in simulation a read through
// SIOL (simulated(), and for SIMM RAW raw()), with the SIMM alarm. SIMM
// YES skips the conversion (status 2) unless simulated() says otherwise.
template <typename R, typename Simulated, typename Raw>
long readInput(R *prec, short simmType, Simulated simulated, Raw raw)
{
    constexpr int simmNo = 0, simmYes = 1, simmRaw = 2;
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    IoDset *pdset = ioDsetOf(pc);
    if (prec->pact)
        return callIo(pdset, prec);
    long status = db::getLink(&prec->siml, simmType, &prec->simm);
    if (status)
        return status;
    if (prec->simm == simmNo)
        return callIo(pdset, prec);
    if (prec->simm == simmYes) {
        status = simulated();
    } else if constexpr (!std::is_same<Raw, NoRawSimulation>::value) {
        if (prec->simm != simmRaw) {
            raise(pc, SOFT_ALARM, INVALID_ALARM);
            return -1;
        }
        raw();
        status = 0;
    } else {
        raise(pc, SOFT_ALARM, INVALID_ALARM);
        return -1;
    }
    raise(pc, SIMM_ALARM, prec->sims);
    return status;
}

// readInput of the integer inputs (bi, mbbi, mbbiDirect): SVAL is read as
// a ULONG and is VAL (SIMM YES) or RVAL (SIMM RAW).
template <typename Value, typename R>
long readIntegerInput(R *prec, short simmType)
{
    return readInput(
        prec, simmType,
        [prec] {
            if (db::getLink(&prec->siol, db::dbrULong, &prec->sval) == 0) {
                prec->val = static_cast<Value>(prec->sval);
                prec->udf = FALSE;
            }
            return 2L;
        },
        [prec] {
            if (db::getLink(&prec->siol, db::dbrULong, &prec->sval) == 0) {
                prec->rval = prec->sval;
                prec->udf = FALSE;
            }
        });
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

// process() of an output: compute, alarms and write (prepare(), which
// returns the status), which may start asynchronous I/O (the record then
// completes in a later process call), then the monitors.
template <typename R, typename Prepare, typename Body, typename AfterLink>
long processOutput(R *prec, const char *routine, Prepare prepare, Body body, AfterLink afterLink)
{
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    IoDset *pdset = ioDsetOf(pc);
    if (!pdset || !pdset->io)
        return missingIo(pc, routine);
    const bool wasActive = prec->pact;
    long status = prepare();
    if (!wasActive && prec->pact)
        return 0;
    completeProcess(prec, body, afterLink);
    return status;
}

template <typename R, typename Prepare, typename Body>
long processOutput(R *prec, const char *routine, Prepare prepare, Body body)
{
    return processOutput(prec, routine, prepare, body, [] {});
}

// The write of the outputs whose VAL is a USHORT or ENUM (bo, mbbo,
// mbboDirect): VAL as is, IVOV converted by convert() for IVOA.
template <typename R, typename Convert>
long writeValueByIvoa(R *prec, long status, const char *what, Convert convert)
{
    return writeByIvoa(
        prec, status, what, [prec] { return writeOutput(prec, db::dbrUShort, &prec->val); },
        [prec, convert] {
            prec->val = prec->ivov;
            convert(prec);
        });
}

// VAL of mbbo and mbboDirect before the conversion: from DOL in closed
// loop; false (not to be converted) after a LINK or UDF alarm.
template <typename R>
bool fetchOutputValue(R *prec)
{
    constexpr int omslClosedLoop = 1;
    auto *pc = reinterpret_cast<dbCommon *>(prec);
    if (prec->dol.type != CONSTANT && prec->omsl == omslClosedLoop) {
        epicsUInt16 val = 0;
        if (db::getLink(&prec->dol, db::dbrUShort, &val) == 0) {
            prec->val = val;
            prec->udf = FALSE;
        } else {
            raise(pc, LINK_ALARM, INVALID_ALARM);
            return false;
        }
    }
    if (prec->udf) {
        raise(pc, UDF_ALARM, INVALID_ALARM);
        return false;
    }
    return true;
}

// Device initialisation of ai and ao: EGUL as the offset for device
// support that knows no other, and ESLO, EOFF kept for LINR SLOPE. False
// if the device support has no init_record.
template <typename R>
bool initAnalogDevice(R *prec, long &status)
{
    const double eoff = prec->eoff;
    const double eslo = prec->eslo;
    prec->init = TRUE;
    if (prec->eslo == 1.0 && prec->eoff == 0.0)
        prec->eoff = prec->egul;
    IoDset *pdset = ioDsetOf(reinterpret_cast<dbCommon *>(prec));
    if (!pdset->init_record)
        return false;
    status = pdset->init_record(prec);
    if (prec->linr == menuConvertSLOPE) {
        prec->eoff = eoff;
        prec->eslo = eslo;
    }
    return true;
}

// special() of ai and ao: a change of the linear conversion, passed to
// the device's special_linconv.
template <typename R>
long analogSpecial(dbCommon *pc, const db::FieldDesc &field, bool after)
{
    auto *prec = reinterpret_cast<R *>(pc);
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

// The enumerated strings of bi and bo: ZNAM and ONAM.
template <typename R>
int binaryEnumCount(dbCommon *pc)
{
    auto *prec = reinterpret_cast<R *>(pc);
    if (prec->onam[0])
        return 2;
    return prec->znam[0] ? 1 : 2;
}

template <typename R>
void binaryEnumString(dbCommon *pc, unsigned value, char *text, size_t size)
{
    auto *prec = reinterpret_cast<R *>(pc);
    const char *name = value == 0 ? prec->znam : value == 1 ? prec->onam : "Illegal_Value";
    std::snprintf(text, size, "%s", name);
}

// A put by name to bi or bo: VAL set to the state named.
template <typename R>
long putBinaryState(R *prec, const char *text)
{
    if (std::strncmp(text, prec->znam, sizeof prec->znam) == 0)
        prec->val = 0;
    else if (std::strncmp(text, prec->onam, sizeof prec->onam) == 0)
        prec->val = 1;
    else
        return S_db_badChoice;
    return 0;
}

// Monitors of the integer records: alarms reset, and the last value and
// raw value posted (for outputs also the readback).
template <typename R>
void monitorRaw(R *prec)
{
    recGblResetAlarms(prec);
    prec->mlst = prec->val;
    prec->oraw = prec->rval;
}

template <typename R>
void monitorRawOutput(R *prec)
{
    monitorRaw(prec);
    prec->orbv = prec->rbv;
}

// The last-posted and last-alarmed values after initialisation.
template <typename R>
void initLastValues(R *prec)
{
    prec->mlst = prec->val;
    prec->lalm = prec->val;
    prec->oraw = prec->rval;
}

template <typename R>
void initLastOutputValues(R *prec)
{
    initLastValues(prec);
    prec->orbv = prec->rbv;
}

}  // namespace rec
}  // namespace host

#endif  // INC_recSupport_H
