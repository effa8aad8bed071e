/* devCan.cpp: the kind-independent parts of the CAN device support. */
#include <string.h>

#include <dbAccess.h>
#include <errlog.h>
#include <menuScan.h>
#include <recGbl.h>
#include <recSup.h>

#include "devCanShared.h"

namespace devcan {

// Holds the helpers that the Support templates share across record kinds: tests of global and scan
// state, read atomically because other threads may change them, and the raising of alarms and
// processing of records.
bool interruptAccepted()
{
    /* the framework's word, declared volatile, which t810Atomic.h's helpers
     * do not take */
    return __atomic_load_n(&interruptAccept, __ATOMIC_ACQUIRE) != 0;
}

bool scannedOnInterrupt(const dbCommon *record)
{
    return loadRelaxed(record->scan) == menuScanI_O_Intr;
}

bool errorsSilenced()
{
    return loadRelaxed(canSilenceErrors) != 0;
}

/* Through the framework's log, as the record error that follows it, so
 * that both reach the console and the log's listeners in this order. */
void sayLinkProblem(const char *message, const char *record, const char *problem)
{
    const int table = static_cast<int>(strcspn(message, " :"));
    errlogPrintf("%.*s: %s: %s\n", table, message, record, problem);
}

void raiseAlarm(dbCommon *record, epicsEnum16 condition)
{
    recGblSetSevr(record, condition, INVALID_ALARM);
}

// Outputs pass timeouts as false, so for them an outstanding request would end as UDF_ALARM.
void raiseCondition(dbCommon *record, epicsInt32 condition, bool timeouts)
{
    if (condition == commFailure)
        raiseAlarm(record, COMM_ALARM);
    else if (timeouts && condition == requestOutstanding)
        raiseAlarm(record, TIMEOUT_ALARM);
    else
        raiseAlarm(record, UDF_ALARM);
}

// The caller must hold the record's lock, as busCallback and ProcessCallback do.
void processRecord(dbCommon *record)
{
    if (record->rset && record->rset->process)
        reinterpret_cast<long (*)(dbCommon *)>(
            reinterpret_cast<void (*)()>(record->rset->process))(record);
}

} // namespace devcan
