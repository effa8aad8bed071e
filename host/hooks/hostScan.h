/* hostScan.h: I/O-interrupt bookkeeping for the IOC application.
 *
 * Not part of the framework API. When a record with SCAN "I/O Intr" is
 * initialised (or leaves that scan), the application calls these, which
 * ask the record's device support for its list through get_ioint_info, as
 * the framework's scan layer does.
 */
#ifndef INC_hostScan_H
#define INC_hostScan_H

#include "dbScan.h"

struct dbCommon;

#ifdef __cplusplus
extern "C" {
#endif

/* get_ioint_info(0, record, &list), then puts the record on the list at
 * its PRIO. A non-zero answer sets SCAN to Passive and is returned; no
 * list, no get_ioint_info or a PRIO out of range give -1 (with a message). */
long hostScanIoAdd(struct dbCommon *precord);
/* get_ioint_info(1, record, &list) and takes the record off its list;
 * 0, or -1 if the record is on no list. */
long hostScanIoDelete(struct dbCommon *precord);
/* Number of records on the list. */
int hostScanIoCount(IOSCANPVT pioscanpvt);
/* Sets interruptAccept with a store that other threads see ordered. */
void hostSetInterruptAccept(int value);

#ifdef __cplusplus
}
#endif

#endif /* INC_hostScan_H */
