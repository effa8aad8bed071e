// recGbl.cpp: services shared by record support.
#include "alarm.h"
#include "dbAccess.h"
#include "dbCommon.h"
#include "errlog.h"
#include "recGbl.h"

namespace {

// Monitor mask bits (the framework's DBE_ values).
constexpr unsigned short monitorAlarm = 4;

// Time-stamp event meaning "device support has set TIME".
constexpr epicsInt16 tseDevice = -2;

}  // namespace

extern "C" {

void recGblRecordError(long status, void *precord, const char *pcaller_name)
{
    auto *prec = static_cast<dbCommon *>(precord);
    errlogPrintf("Error %ld: record %s: %s\n", status, prec ? prec->name : "(none)",
                 pcaller_name ? pcaller_name : "");
}

unsigned short recGblResetAlarms(void *precord)
{
    auto *prec = static_cast<dbCommon *>(precord);
    epicsEnum16 oldStat = prec->stat;
    epicsEnum16 oldSevr = prec->sevr;
    prec->stat = prec->nsta;
    prec->sevr = prec->nsev;
    prec->nsta = NO_ALARM;
    prec->nsev = NO_ALARM;
    return (prec->stat != oldStat || prec->sevr != oldSevr) ? monitorAlarm : 0;
}

void recGblGetTimeStamp(void *precord)
{
    auto *prec = static_cast<dbCommon *>(precord);
    if (prec->tse != tseDevice)
        epicsTimeGetCurrent(&prec->time);
}

// A DB_LINK forward link names its target record in value.pv_link.pvt.
void recGblFwdLink(void *precord)
{
    auto *prec = static_cast<dbCommon *>(precord);
    if (prec->flnk.type == DB_LINK && prec->flnk.value.pv_link.pvt) {
        auto *target = static_cast<dbCommon *>(prec->flnk.value.pv_link.pvt);
        dbScanLock(target);
        dbProcess(target);
        dbScanUnlock(target);
    }
    prec->putf = FALSE;
}

}  // extern "C"
