// recAi.cpp: the ai record: raw value to engineering units, limit alarms.
#include "aiRecord.h"
#include "menuConvert.h"
#include "recSupport.h"

namespace host {
namespace rec {

namespace {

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
    HOST_ANALOG_ALARM_FIELDS,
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
    // Both are turned into double before the addition, because RVAL is signed and ROFF unsigned.
    // As integers, -1 plus 0 would become 4294967295.
    double val = static_cast<double>(prec->rval) + static_cast<double>(prec->roff);
    // A zero ASLO means no scaling, not a value of zero.
    if (prec->aslo != 0.0)
        val *= prec->aslo;
    val += prec->aoff;
    switch (prec->linr) {
    case menuConvertNO_CONVERSION:
        break;
    case menuConvertLINEAR:
    case menuConvertSLOPE:
        // With the other adjustments neutral, RVAL 100, ESLO 0.5 and EOFF -10 give 40.
        val = val * prec->eslo + prec->eoff;
        break;
    default:
        // Only the alarm marks this case; the value without linear conversion still goes to VAL
        // below.
        raise(reinterpret_cast<dbCommon *>(prec), SOFT_ALARM, MAJOR_ALARM);
        break;
    }
    // SMOO is the share of the old VAL: with SMOO 0.75, old 10 and new 20, VAL becomes 12.5. A VAL
    // that is NaN or infinite is left out, as it would otherwise stay in the average for good.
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
    return readInput(
        prec, db::dbrUShort,
        [prec] {
            // This variant puts the simulated value straight into VAL; the next one goes through
            // RVAL and so through convert. If the link fails, VAL and UDF stay as they were.
            if (db::getLink(&prec->siol, db::dbrDouble, &prec->sval) == 0) {
                prec->val = prec->sval;
                prec->udf = std::isnan(prec->val);
            }
            // By the framework's convention 2 means that VAL is already set and needs no
            // conversion.
            return 2L;
        },
        [prec] {
            if (db::getLink(&prec->siol, db::dbrDouble, &prec->sval) == 0) {
                prec->udf = std::isnan(prec->sval);
                // A NaN has no integer form, so RVAL then keeps its last value. Rounding is
                // downwards: -1.5 becomes -2.
                if (!prec->udf)
                    prec->rval = static_cast<epicsInt32>(std::floor(prec->sval));
            }
        });
}

void monitor(aiRecord *prec)
{
    // ORAW follows RVAL only when trackAnalogMonitors reports true.
    if (trackAnalogMonitors(prec))
        prec->oraw = prec->rval;
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<aiRecord *>(pc);
    // Everything is done in the second pass.
    if (pass == 0)
        return 0;
    initInputLinks(prec, db::dbfDouble, &prec->sval);
    if (long status = checkDset(pc, 6, "ai"))
        return status;
    long status = 0;
    if (initAnalogDevice(prec, status))
        return status;
    // The last-value fields start at the initial VAL, so the first comparisons are made against it
    // and not against zero.
    prec->mlst = prec->val;
    prec->alst = prec->val;
    prec->lalm = prec->val;
    prec->oraw = prec->rval;
    return 0;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<aiRecord *>(pc);
    return processInput(
        prec, "read_ai", [prec] { return readValue(prec); },
        [prec](long &status) {
            // The order matters: the alarms must see the converted VAL, and the monitors come
            // after both.
            if (convertResult(status))
                convert(prec);
            checkAnalogAlarms(prec);
            // convert reads INIT to start the smoothing, so it is cleared outside the conversion
            // step.
            monitor(prec);
        },
        [prec] { prec->init = FALSE; });
}


// The empty slots include the enumeration operations, which bi and bo fill in.
const db::RecordOps aiOps = {initRecord, process, analogSpecial<aiRecord>, nullptr, nullptr, nullptr, nullptr};
struct rset aiRset = makeRset(aiOps);

}  // namespace

}  // namespace rec

namespace db {
// A const object at namespace scope is local to its file by default; extern makes it visible to
// others.
extern const RecordType aiType = rec::recordType<aiRecord>("ai", rec::aiFields, rec::aiOps, rec::aiRset);
}

}  // namespace host
