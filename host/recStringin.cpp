// recStringin.cpp: the stringin record: the device sets VAL; no
// conversion and no alarms of its own (UDF stays as the device leaves it).
#include <cstring>

#include "recSupport.h"
#include "stringinRecord.h"

namespace host {
namespace rec {

namespace {

// Takes a string from the device, or in simulation from the link SIOL, into VAL and keeps a copy
// in OVAL to recognize a change. initRecord must succeed first, as it checks the device support
// that reading relies on. After that, process hands processInput two steps: readValue to obtain
// the string and monitor to finish the pass.
#define F(NAME, member, type) HOST_FIELD(stringinRecord, NAME, member, type)

const db::FieldDesc stringinFields[] = {
    F(VAL, val, dbfString).pp(),
    F(OVAL, oval, dbfString).spc(db::spcNoMod).level(3),
    F(INP, inp, dbfInLink).level(1),
    F(MPST, mpst, dbfMenu).level(1).choices(db::stringinPOST),
    F(APST, apst, dbfMenu).level(1).choices(db::stringinPOST),
    F(SIOL, siol, dbfInLink).level(1),
    F(SVAL, sval, dbfString).pp(),
    F(SIML, siml, dbfInLink).level(1),
    F(SIMM, simm, dbfMenu).level(1).choices(db::menuYesNo),
    F(SIMS, sims, dbfMenu).level(2).choices(db::menuAlarmSevr),
};

#undef F

long readValue(stringinRecord *prec)
{
    return readInput(
        prec, db::dbrUShort,
        [prec] {
            // The link is read into SVAL and copied only on success, so a failed read leaves VAL
            // and UDF as they were.
            long status = db::getLink(&prec->siol, db::dbrString, prec->sval);
            if (status == 0) {
                std::memcpy(prec->val, prec->sval, sizeof prec->val);
                prec->udf = FALSE;
            }
            return status;
        },
        NoRawSimulation());
}

void monitor(stringinRecord *prec)
{
    recGblResetAlarms(prec);
    // The comparison stops at the terminator or the end of the array, so bytes behind the
    // terminator do not count as a change.
    if (std::strncmp(prec->oval, prec->val, sizeof prec->val) != 0)
        std::memcpy(prec->oval, prec->val, sizeof prec->val);
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<stringinRecord *>(pc);
    if (pass == 0)
        return 0;
    initInputLinks(prec, db::dbfString, prec->sval);
    if (long status = checkDset(pc, 5, "stringin"))
        return status;
    if (long status = initDevice(pc))
        return status;
    // Copied after initDevice, so a string the device sets during initialization is not taken for
    // a change at the first processing.
    std::memcpy(prec->oval, prec->val, sizeof prec->val);
    return 0;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<stringinRecord *>(pc);
    return processInput(prec, "read_stringin", [prec] { return readValue(prec); }, [prec](long &) { monitor(prec); });
}

const db::RecordOps stringinOps = {initRecord, process, nullptr, nullptr, nullptr, nullptr, nullptr};
struct rset stringinRset = makeRset(stringinOps);

}  // namespace

}  // namespace rec

namespace db {
extern const RecordType stringinType =
    rec::recordType<stringinRecord>("stringin", rec::stringinFields, rec::stringinOps, rec::stringinRset);
}

}  // namespace host
