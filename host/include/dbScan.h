/* dbScan.h: I/O-interrupt scan lists. */
#ifndef INC_dbScan_H
#define INC_dbScan_H

#include "shareLib.h"
#include "menuScan.h"

struct io_scan_list;
typedef struct io_scan_list *IOSCANPVT;

#ifdef __cplusplus
extern "C" {
#endif

epicsShareFunc void epicsShareAPI scanIoInit(IOSCANPVT *ppioscanpvt);
/* Queues processing of every record on the list at its PRIO; ignored until
 * interruptAccept is set. Never blocks. */
epicsShareFunc void epicsShareAPI scanIoRequest(IOSCANPVT pioscanpvt);

#ifdef __cplusplus
}
#endif

#endif /* INC_dbScan_H */
