// recAo.cpp: the ao record: drive limits, rate of change, engineering
// units to raw value, limit alarms.
#include "aoRecord.h"
#include "menuConvert.h"
#include "recSupport.h"

namespace host {
namespace rec {

namespace {

// With this OMSL setting process takes the value from DOL, unless DOL is a constant.
constexpr int omslClosedLoop = 1;
constexpr int oifIncremental = 1;

#define F(NAME, member, type) HOST_FIELD(aoRecord, NAME, member, type)

const db::FieldDesc aoFields[] = {
    F(VAL, val, dbfDouble).pp(),
    F(OVAL, oval, dbfDouble),
    F(OUT, out, dbfOutLink).level(1),
    F(OROC, oroc, dbfDouble).level(1),
    F(DOL, dol, dbfInLink).level(1),
    F(OMSL, omsl, dbfMenu).level(1).choices(db::menuOmsl),
    F(OIF, oif, dbfMenu).level(1).choices(db::aoOIF),
    F(PREC, prec, dbfShort).level(1),
    F(LINR, linr, dbfMenu).spc(db::spcLinConv).pp().level(1).choices(db::menuConvert),
    F(EGUF, eguf, dbfDouble).spc(db::spcLinConv).pp().level(1),
    F(EGUL, egul, dbfDouble).spc(db::spcLinConv).pp().level(1),
    F(EGU, egu, dbfString).level(1),
    F(ROFF, roff, dbfULong).pp().level(2),
    F(EOFF, eoff, dbfDouble).pp().level(2),
    F(ESLO, eslo, dbfDouble).pp().level(2).init("1"),
    F(DRVH, drvh, dbfDouble).pp().level(1),
    F(DRVL, drvl, dbfDouble).pp().level(1),
    F(HOPR, hopr, dbfDouble).level(1),
    F(LOPR, lopr, dbfDouble).level(1),
    F(AOFF, aoff, dbfDouble).pp().level(1),
    F(ASLO, aslo, dbfDouble).pp().level(1),
    HOST_ANALOG_ALARM_FIELDS,
    F(RVAL, rval, dbfLong).pp(),
    F(ORAW, oraw, dbfLong).spc(db::spcNoMod).level(3),
    F(RBV, rbv, dbfLong).spc(db::spcNoMod),
    F(ORBV, orbv, dbfLong).spc(db::spcNoMod).level(3),
    F(PVAL, pval, dbfDouble).spc(db::spcNoMod).level(3),
    F(LALM, lalm, dbfDouble).spc(db::spcNoMod).level(3),
    F(ALST, alst, dbfDouble).spc(db::spcNoMod).level(3),
    F(MLST, mlst, dbfDouble).spc(db::spcNoMod).level(3),
    F(PBRK, pbrk, dbfNoAccess).spc(db::spcNoMod).level(4).isPointer(),
    F(INIT, init, dbfShort).spc(db::spcNoMod).level(3),
    F(LBRK, lbrk, dbfShort).spc(db::spcNoMod).level(3),
    HOST_OUTPUT_SIM_FIELDS,
    F(IVOV, ivov, dbfDouble).level(2),
    F(OMOD, omod, dbfUChar).spc(db::spcNoMod),
};

#undef F

// RVAL from engineering units, rounded to the nearest 32-bit integer and
// saturated.
epicsInt32 toRaw(double value)
{
    // The cast cuts towards zero, so half is added first: 2.5 becomes 3, and below zero -2.5
    // becomes -3. The limits are tested before the cast because converting a double outside the
    // integer's range is undefined.
    if (value >= 0.0)
        return value >= 0x7fffffff - 0.5 ? 0x7fffffff : static_cast<epicsInt32>(value + 0.5);
    // A NaN fails both comparisons and ends as the most negative integer.
    return value > 0.5 - 2147483648.0 ? static_cast<epicsInt32>(value - 0.5)
                                      : static_cast<epicsInt32>(0x80000000u);
}

// The value to write: drive limits, then at most OROC away from OVAL,
// then converted to RVAL (no breakpoint tables: MAJOR SOFT alarm).
void convert(aoRecord *prec, double value)
{
    // The limits apply only when DRVH is above DRVL, so leaving both at zero turns them off.
    if (prec->drvh > prec->drvl) {
        if (value > prec->drvh)
            value = prec->drvh;
        else if (value < prec->drvl)
            value = prec->drvl;
    }
    // VAL and PVAL keep the full target, within the drive limits. The rate limit below changes
    // only what goes to OVAL and RVAL.
    prec->val = value;
    prec->pval = value;
    // Zero means no rate limit. With OROC 3, OVAL 10 and a target of 20, OVAL becomes 13 and
    // further processing gives 16, 19 and then 20.
    if (prec->oroc != 0) {
        double diff = value - prec->oval;
        if (diff < 0) {
            if (prec->oroc < -diff)
                value = prec->oval - prec->oroc;
        } else if (prec->oroc < diff) {
            value = prec->oval + prec->oroc;
        }
    }
    // Must be set before OVAL is overwritten. It lets monitor post a step of OVAL even when VAL
    // itself stands still.
    prec->omod = prec->oval != value;
    prec->oval = value;
    switch (prec->linr) {
    case menuConvertNO_CONVERSION:
        break;
    case menuConvertLINEAR:
    case menuConvertSLOPE:
        // A zero slope gives 0 instead of a division by zero. Otherwise this reverses the ai
        // formula: 40 with EOFF -10 and ESLO 0.5 gives 100.
        value = prec->eslo == 0.0 ? 0 : (value - prec->eoff) / prec->eslo;
        break;
    default:
        raise(reinterpret_cast<dbCommon *>(prec), SOFT_ALARM, MAJOR_ALARM);
        // RVAL keeps its old value here, although VAL and OVAL have already changed.
        return;
    }
    // Undoes the input side in reverse order: AOFF is subtracted, ASLO divided out unless zero,
    // and ROFF subtracted last.
    value -= prec->aoff;
    if (prec->aslo != 0)
        value /= prec->aslo;
    value -= prec->roff;
    prec->rval = toRaw(value);
}

long fetchValue(aoRecord *prec, double &value)
{
    const unsigned char pact = prec->pact;
    // The record is marked active while the link is read, so that processing which comes back to
    // it through the link does not run it again. The former state is restored afterwards.
    prec->pact = TRUE;
    prec->val = prec->pval;  // a put to VAL does not count in closed loop
    long status = db::getLink(&prec->dol, db::dbrDouble, &value);
    prec->pact = pact;
    // On failure the caller skips convert, so OVAL and RVAL keep their last values.
    if (status) {
        raise(reinterpret_cast<dbCommon *>(prec), LINK_ALARM, INVALID_ALARM);
        return status;
    }
    // The link then gives a change, not a value: with PVAL 5, a reading of 2 makes the target 7.
    if (prec->oif == oifIncremental)
        value += prec->val;
    return 0;
}

void monitor(aoRecord *prec)
{
    bool posted = trackAnalogMonitors(prec);
    // A change of OVAL alone counts as posted too. OMOD is cleared below so that the same change
    // is not counted twice.
    if (prec->omod)
        posted = true;
    if (posted) {
        prec->omod = FALSE;
        prec->oraw = prec->rval;
        prec->orbv = prec->rbv;
    }
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<aoRecord *>(pc);
    if (pass == 0)
        return 0;
    initSimulationLinks(prec->siml, prec->simm);
    IoDset *pdset = ioDsetOf(pc);
    // Tested before anything else uses the device support.
    if (!pdset) {
        recGblRecordError(S_dev_noDSET, prec, "ao: init_record");
        return S_dev_noDSET;
    }
    // A constant DOL gives only the initial VAL; device support can still replace it below.
    if (prec->dol.type == CONSTANT && db::initConstantLink(prec->dol, db::dbfDouble, &prec->val))
        prec->udf = std::isnan(prec->val);
    if (long status = checkDset(pc, 6, "ao"))
        return status;
    long status = 0;
    if (initAnalogDevice(prec, status)) {
        // Status 0 means that RVAL holds the device's present output, and VAL is computed back
        // from it with the steps ai uses. Status 2 leaves VAL as it is, and other values are
        // errors.
        if (status == 0) {
            double value = static_cast<double>(prec->rval) + static_cast<double>(prec->roff);
            if (prec->aslo != 0.0)
                value *= prec->aslo;
            value += prec->aoff;
            bool known = true;
            if (prec->linr == menuConvertLINEAR || prec->linr == menuConvertSLOPE)
                value = value * prec->eslo + prec->eoff;
            else if (prec->linr != menuConvertNO_CONVERSION)
                known = false;  // no breakpoint tables
            if (known) {
                prec->val = value;
                prec->udf = std::isnan(value);
            }
        } else if (status != 2) {
            recGblRecordError(S_dev_badInitRet, prec, "ao: init_record");
            return S_dev_badInitRet;
        }
    }
    // OVAL starts at VAL too, so the first rate-limited step is measured from the initial value.
    prec->oval = prec->pval = prec->val;
    prec->mlst = prec->val;
    prec->alst = prec->val;
    prec->lalm = prec->val;
    prec->oraw = prec->rval;
    prec->orbv = prec->rbv;
    return 0;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<aoRecord *>(pc);
    return processOutput(
        prec, "write_ao",
        [prec] {
            long status = 0;
            // When the record is processed again to complete a write, PACT is set. The value must
            // not be fetched or converted a second time, as an incremental DOL would then be added
            // twice.
            if (!prec->pact) {
                double value = prec->val;
                if (prec->dol.type != CONSTANT && prec->omsl == omslClosedLoop)
                    status = fetchValue(prec, value);
                if (!status)
                    convert(prec, value);
                // Looks at VAL even after a failed fetch, which has put PVAL back into it.
                prec->udf = std::isnan(prec->val);
            }
            // Done on both passes, and before the write, whose handling by IVOA depends on the
            // alarm severity.
            checkAnalogAlarms(prec);
            return writeByIvoa(
                prec, status, "ao:process Illegal IVOA field",
                [prec] { return writeOutput(prec, db::dbrDouble, &prec->oval); },
                [prec] {
                    // IVOV goes through convert like any other value, so the drive limits and OROC
                    // hold for it as well.
                    prec->val = prec->ivov;
                    convert(prec, prec->ivov);
                });
        },
        [prec] { monitor(prec); }, [prec] { prec->init = FALSE; });
}


// Shares its special handler with ai, built here for aoRecord.
const db::RecordOps aoOps = {initRecord, process, analogSpecial<aoRecord>, nullptr, nullptr, nullptr, nullptr};
struct rset aoRset = makeRset(aoOps);

}  // namespace

}  // namespace rec

namespace db {
// Needs extern, as a const object would otherwise be local to this file.
extern const RecordType aoType = rec::recordType<aoRecord>("ao", rec::aoFields, rec::aoOps, rec::aoRset);
}

}  // namespace host
