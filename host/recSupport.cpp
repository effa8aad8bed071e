// recSupport.cpp: helpers shared by the record support.
#include "recSupport.h"

namespace host {
namespace rec {

// Connects records to their support tables and reports what is lacking: records call checkDset
// before using the device table, and one with number 4 where 5 is required is refused like an
// absent one.
long checkDset(dbCommon *precord, long minNumber, const char *recordType)
{
    std::string caller = std::string(recordType) + ": init_record";
    IoDset *pdset = ioDsetOf(precord);
    if (!pdset) {
        recGblRecordError(S_dev_noDSET, precord, caller.c_str());
        return S_dev_noDSET;
    }
    if (pdset->number < minNumber || !pdset->io) {
        recGblRecordError(S_dev_missingSup, precord, caller.c_str());
        return S_dev_missingSup;
    }
    return 0;
}

long missingIo(dbCommon *precord, const char *routine)
{
    // PACT stays TRUE, which marks the record as active and keeps it from being processed again.
    precord->pact = TRUE;
    recGblRecordError(S_dev_missingSup, precord, routine);
    return S_dev_missingSup;
}

void initSimulationLinks(DBLINK &siml, epicsEnum16 &simm)
{
    if (siml.type == CONSTANT)
        db::initConstantLink(siml, db::dbfUShort, &simm);
}

struct rset makeRset(const db::RecordOps &ops)
{
    // Zeroed first, so the entries not set below are null.
    struct rset table = {};
    table.number = 17;
    table.init_record = functionCast<RECSUPFUN>(ops.initRecord);
    table.process = functionCast<RECSUPFUN>(ops.process);
    return table;
}

}  // namespace rec
}  // namespace host
