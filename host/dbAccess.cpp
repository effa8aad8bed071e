// dbAccess.cpp: interruptAccept and record processing.
#include "alarm.h"
#include "dbAccess.h"
#include "dbCommon.h"
#include "errlog.h"
#include "hostInternal.h"
#include "hostScan.h"
#include "recSup.h"

extern "C" {

volatile int interruptAccept = FALSE;

void hostSetInterruptAccept(int value)
{
    __atomic_store_n(&interruptAccept, value, __ATOMIC_SEQ_CST);
}

long dbProcess(dbCommon *precord)
{
    if (!precord)
        return -1;
    // Active asynchronous processing completes through its own callback.
    if (precord->pact)
        return 0;
    if (precord->disa == precord->disv) {
        precord->stat = DISABLE_ALARM;
        precord->sevr = precord->diss;
        precord->nsta = 0;
        precord->nsev = 0;
        return 0;
    }
    if (!precord->rset || !precord->rset->process) {
        errlogPrintf("dbProcess: record %s has no process routine\n", precord->name);
        precord->pact = TRUE;
        return -1;
    }
    return host::functionCast<long (*)(dbCommon *)>(precord->rset->process)(precord);
}

}  // extern "C"
