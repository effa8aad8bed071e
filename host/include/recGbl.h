/* recGbl.h: services shared by record support. */
#ifndef INC_recGbl_H
#define INC_recGbl_H

#include "shareLib.h"
#include "dbDefs.h"

/* Raises the new alarm of PREC to NSTA/NSEV only if NSEV is higher than
 * the new severity already pending; TRUE if it did. */
#define recGblSetSevr(PREC, NSTA, NSEV) \
    ((PREC)->nsev < (NSEV) ? ((PREC)->nsta = (NSTA), (PREC)->nsev = (NSEV), TRUE) : FALSE)

#ifdef __cplusplus
extern "C" {
#endif

epicsShareFunc void epicsShareAPI recGblRecordError(long status, void *precord,
    const char *pcaller_name);
epicsShareFunc unsigned short epicsShareAPI recGblResetAlarms(void *precord);
epicsShareFunc void epicsShareAPI recGblGetTimeStamp(void *precord);
epicsShareFunc void epicsShareAPI recGblFwdLink(void *precord);

#ifdef __cplusplus
}
#endif

#endif /* INC_recGbl_H */
