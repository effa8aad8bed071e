// recGbl.cpp: services shared by record support.
#include <cerrno>
#include <string>

#include "alarm.h"
#include "dbAccess.h"
#include "dbAccessPvt.h"
#include "dbCommon.h"
#include "dbScanPvt.h"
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
    /* as the framework's errPrintf: status 0 stands for errno, a positive
     * status is named first; its line end follows the message's own */
    auto *prec = static_cast<dbCommon *>(precord);
    if (status == 0)
        status = errno;
    const std::string name = status > 0 ? host::db::statusText(status) + " " : "";
    errlogPrintf("%sPV: %s %s\n\n", name.c_str(), prec ? prec->name : "Unknown", pcaller_name ? pcaller_name : "");
}

// The new alarm becomes the alarm; an alarm that changed also raises the
// severity to acknowledge (ACKS), or sets it when transients need no
// acknowledgement (ACKT NO).
unsigned short recGblResetAlarms(void *precord)
{
    auto *prec = static_cast<dbCommon *>(precord);
    epicsEnum16 oldStat = prec->stat;
    epicsEnum16 oldSevr = prec->sevr;
    epicsEnum16 newSevr = prec->nsev > INVALID_ALARM ? static_cast<epicsEnum16>(INVALID_ALARM) : prec->nsev;
    prec->stat = prec->nsta;
    prec->sevr = newSevr;
    prec->nsta = NO_ALARM;
    prec->nsev = NO_ALARM;
    if (prec->stat == oldStat && prec->sevr == oldSevr)
        return 0;
    if (!prec->ackt || newSevr >= prec->acks)
        prec->acks = newSevr;
    return monitorAlarm;
}

void recGblGetTimeStamp(void *precord)
{
    auto *prec = static_cast<dbCommon *>(precord);
    if (prec->tsel.type != CONSTANT)
        host::db::getLink(&prec->tsel, host::db::dbrShort, &prec->tse);
    if (prec->tse != tseDevice)
        epicsTimeGetCurrent(&prec->time);
}

// A DB_LINK forward link names its target record in value.pv_link.pvt;
// only a passive target is processed. A request to process the record
// again (RPRO) is queued.
void recGblFwdLink(void *precord)
{
    auto *prec = static_cast<dbCommon *>(precord);
    if (prec->flnk.type == DB_LINK && prec->flnk.value.pv_link.pvt) {
        auto *target = static_cast<dbCommon *>(prec->flnk.value.pv_link.pvt);
        if (target->scan == 0) {
            dbScanLock(target);
            dbProcess(target);
            dbScanUnlock(target);
        }
    }
    if (prec->rpro) {
        prec->rpro = FALSE;
        host::db::scanOnce(prec);
    }
    prec->putf = FALSE;
}

}  // extern "C"
