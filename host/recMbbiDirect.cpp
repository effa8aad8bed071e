// recMbbiDirect.cpp: the mbbiDirect record: RVAL shifted by SHFT is the
// value, shown bit by bit in B0..BF. It raises no alarms of its own.
#include "mbbiDirectRecord.h"
#include "recMbbDirectBits.h"
#include "recSupport.h"

namespace host {
namespace rec {

namespace {

using MbbiBits = Bits<mbbiDirectRecord>;

#define F(NAME, member, type) HOST_FIELD(mbbiDirectRecord, NAME, member, type)
#define BIT_FIELD(N, n) F(N, n, dbfUChar).pp().level(1)

// NOBT is spcNoMod because MASK is derived from it just once, in initRecord; a later change would
// not reach MASK.
const db::FieldDesc mbbiDirectFields[] = {
    F(VAL, val, dbfUShort).pp(),
    F(NOBT, nobt, dbfShort).spc(db::spcNoMod).level(1),
    F(INP, inp, dbfInLink).level(1),
    F(RVAL, rval, dbfULong).pp(),
    F(ORAW, oraw, dbfULong).spc(db::spcNoMod).level(3),
    F(MASK, mask, dbfULong).spc(db::spcNoMod).level(1),
    F(MLST, mlst, dbfUShort).spc(db::spcNoMod).level(3),
    F(LALM, lalm, dbfUShort).spc(db::spcNoMod).level(3),
    F(SDEF, sdef, dbfShort).spc(db::spcNoMod).level(3),
    F(SHFT, shft, dbfUShort).level(1),
    HOST_INTEGER_INPUT_SIM_FIELDS,
    HOST_MBB_BITS(BIT_FIELD),
};

#undef BIT_FIELD
#undef F

// Refreshing the bits here and not in the conversion keeps B0..BF in step with VAL also in passes
// that skip the conversion.
void monitor(mbbiDirectRecord *prec)
{
    recGblResetAlarms(prec);
    MbbiBits::fromValue(prec);
    prec->mlst = prec->val;
    prec->oraw = prec->rval;
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<mbbiDirectRecord *>(pc);
    if (pass == 0)
        return 0;
    initInputLinks(prec, db::dbfULong, &prec->sval);
    if (long status = checkDset(pc, 5, "mbbiDirect"))
        return status;
    prec->mask = maskOf(prec->nobt);
    IoDset *pdset = ioDsetOf(pc);
    // The device's init_record is optional. If it fails, its status goes back before the last
    // values are set; without one, the bits wait for the first processing.
    if (pdset->init_record) {
        if (long status = pdset->init_record(prec))
            return status;
        MbbiBits::fromValue(prec);
    }
    initLastValues(prec);
    return 0;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<mbbiDirectRecord *>(pc);
    return processInput(
        prec, "read_mbbi", [prec] { return readIntegerInput<epicsUInt16>(prec, db::dbrEnum); },
        [prec](long &status) {
            // With RVAL 0x1A0 and SHFT 4, VAL becomes 0x1A; bits above the low 16 are dropped by
            // the cast. If there is nothing to convert, VAL and UDF are left alone.
            if (convertResult(status)) {
                epicsUInt32 raw = prec->rval;
                if (prec->shft > 0)
                    raw >>= prec->shft;
                prec->val = static_cast<epicsUInt16>(raw);
                prec->udf = FALSE;
            }
            monitor(prec);
        });
}

// No special handler is registered, so a put to one of the bits has no hook here that changes VAL,
// and the next processing writes the bits from VAL again.
const db::RecordOps mbbiDirectOps = {initRecord, process, nullptr, nullptr, nullptr, nullptr, nullptr};
struct rset mbbiDirectRset = makeRset(mbbiDirectOps);

}  // namespace

}  // namespace rec

namespace db {
extern const RecordType mbbiDirectType =
    rec::recordType<mbbiDirectRecord>("mbbiDirect", rec::mbbiDirectFields, rec::mbbiDirectOps, rec::mbbiDirectRset);
}

}  // namespace host
