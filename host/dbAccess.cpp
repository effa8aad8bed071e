// dbAccess.cpp: interruptAccept and record processing.
#include <cstdio>

#include "alarm.h"
#include "dbAccess.h"
#include "dbAccessPvt.h"
#include "dbCommon.h"
#include "errlog.h"
#include "hostInternal.h"
#include "hostScan.h"
#include "recGbl.h"
#include "recSup.h"

namespace {

// A record found active this many times in a row gets a SCAN alarm.
constexpr unsigned char maxActiveHits = 10;

// Name for the trace lines; a thread without one is shown as "_main_".
const char *threadName()
{
    const char *name = hostThreadNameSelf();
    return name ? name : "_main_";
}

}  // namespace

extern "C" {

volatile int interruptAccept = FALSE;

void hostSetInterruptAccept(int value)
{
    // Stored atomically because other threads may read the flag while it changes.
    __atomic_store_n(&interruptAccept, value, __ATOMIC_SEQ_CST);
}

long dbProcess(dbCommon *precord)
{
    if (!precord)
        return -1;
    const bool trace = precord->tpro;
    // Active asynchronous processing completes through its own callback.
    if (precord->pact) {
        if (trace)
            std::printf("%s: Active %s\n", threadName(), precord->name);
        // lcnt is compared before it is incremented: the first ten active hits see 0 to 9, and the
        // eleventh sees 10 and raises the alarm. A record already in SCAN_ALARM is not counted
        // further.
        if (precord->stat == SCAN_ALARM || precord->lcnt++ != maxActiveHits ||
            precord->sevr >= INVALID_ALARM)
            return 0;
        recGblSetSevr(precord, SCAN_ALARM, INVALID_ALARM);
        recGblResetAlarms(precord);
        return 0;
    }
    precord->lcnt = 0;
    // Refreshes disa through the sdis link before it is compared with disv.
    host::db::getLink(&precord->sdis, host::db::dbrShort, &precord->disa);
    if (precord->disa == precord->disv) {
        if (trace)
            std::printf("%s: Disabled %s\n", threadName(), precord->name);
        precord->rpro = FALSE;
        precord->putf = FALSE;
        // Already marked disabled: stat and sevr stay as they are.
        if (precord->stat == DISABLE_ALARM)
            return 0;
        precord->stat = DISABLE_ALARM;
        precord->sevr = precord->diss;
        precord->nsta = 0;
        precord->nsev = 0;
        return 0;
    }
    if (!precord->rset || !precord->rset->process) {
        // Leaving the record active sends later calls into the branch above, so this error is not
        // reported on every attempt.
        precord->pact = TRUE;
        recGblRecordError(S_db_noRSET, precord, "dbProcess");
        return S_db_noRSET;
    }
    if (trace)
        std::printf("%s: Process %s\n", threadName(), precord->name);
    return host::functionCast<long (*)(dbCommon *)>(precord->rset->process)(precord);
}

}  // extern "C"
