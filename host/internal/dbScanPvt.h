// dbScanPvt.h: the scan lists of the IOC: periodic scan threads, I/O Intr
// lists (through hostScan.h) and one-off processing requests.
#ifndef INC_dbScanPvt_H
#define INC_dbScanPvt_H

struct dbCommon;

namespace host {
namespace db {

// Periods of the periodic SCAN choices, from "10 second" to ".1 second".
constexpr int periodicScanCount = 7;
double periodOf(int scan);  // 0 for a scan that is not periodic

// Builds the scan lists of every record (iocInit, before PINI).
void scanInit();
// Starts the periodic threads and accepts interrupts (end of iocInit).
void scanRun();
// Stops and joins the periodic and one-off threads (at exit).
void scanStop();
// Takes a record off its scan list before SCAN, PHAS or PRIO change, and
// puts it on its new one after; nothing before scanInit.
void scanRemove(dbCommon *precord);
void scanAdd(dbCommon *precord);
// Queues one processing of the record in the one-off thread (RPRO).
void scanOnce(dbCommon *precord);

}  // namespace db
}  // namespace host

#endif  // INC_dbScanPvt_H
