// recStringin.cpp: the stringin record: the device sets VAL; no
// conversion and no alarms of its own (UDF stays as the device leaves it).
#include <cstring>

#include "recSupport.h"
#include "stringinRecord.h"

namespace host {
namespace rec {

namespace {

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
    status = db::getLink(&prec->siol, db::dbrString, prec->sval);
    if (status == 0) {
        std::memcpy(prec->val, prec->sval, sizeof prec->val);
        prec->udf = FALSE;
    }
    raise(pc, SIMM_ALARM, prec->sims);
    return status;
}

void monitor(stringinRecord *prec)
{
    recGblResetAlarms(prec);
    if (std::strncmp(prec->oval, prec->val, sizeof prec->val) != 0)
        std::memcpy(prec->oval, prec->val, sizeof prec->val);
}

long initRecord(dbCommon *pc, int pass)
{
    auto *prec = reinterpret_cast<stringinRecord *>(pc);
    if (pass == 0)
        return 0;
    initSimulationLinks(prec->siml, prec->simm);
    if (prec->siol.type == CONSTANT)
        db::initConstantLink(prec->siol, db::dbfString, prec->sval);
    if (long status = checkDset(pc, 5, "stringin"))
        return status;
    IoDset *pdset = ioDsetOf(pc);
    if (pdset->init_record) {
        if (long status = pdset->init_record(prec))
            return status;
    }
    std::memcpy(prec->oval, prec->val, sizeof prec->val);
    return 0;
}

long process(dbCommon *pc)
{
    auto *prec = reinterpret_cast<stringinRecord *>(pc);
    IoDset *pdset = ioDsetOf(pc);
    if (!pdset || !pdset->io)
        return missingIo(pc, "read_stringin");
    const bool wasActive = prec->pact;
    long status = readValue(prec);
    if (!wasActive && prec->pact)
        return 0;
    prec->pact = TRUE;
    recGblGetTimeStamp(prec);
    monitor(prec);
    recGblFwdLink(prec);
    prec->pact = FALSE;
    return status;
}

const db::RecordOps stringinOps = {initRecord, process, nullptr, nullptr, nullptr, nullptr, nullptr};
struct rset stringinRset = makeRset(stringinOps);

}  // namespace

}  // namespace rec

namespace db {
extern const RecordType stringinType = {
    "stringin", sizeof(stringinRecord), rec::stringinFields,
    static_cast<int>(sizeof rec::stringinFields / sizeof rec::stringinFields[0]), &rec::stringinOps,
    &rec::stringinRset};
}

}  // namespace host
