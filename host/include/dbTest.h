/* dbTest.h: the database test commands of the IOC shell. */
#ifndef INC_dbTest_H
#define INC_dbTest_H

#include "shareLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records (of one type, or all for NULL, "" or "*"), with the values of
 * the space-separated fields. */
epicsShareFunc long epicsShareAPI dbl(const char *precordTypename, const char *fields);
/* Number of records and aliases per record type. */
epicsShareFunc long epicsShareAPI dbnr(int verbose);
epicsShareFunc long epicsShareAPI dbgf(const char *pname);
/* Put and, as the framework's dbPutField does, process; then dbgf. */
epicsShareFunc long epicsShareAPI dbpf(const char *pname, const char *pvalue);
/* The fields of a record up to the interest level (0 to 4). */
epicsShareFunc long epicsShareAPI dbpr(const char *pname, int interest_level);
/* Process the record, then dbpr at level 3. */
epicsShareFunc long epicsShareAPI dbtr(const char *pname);
/* Reports of the drivers and device support (of the one named). */
epicsShareFunc long epicsShareAPI dbior(const char *pdrvName, int interest_level);

#ifdef __cplusplus
}
#endif

#endif /* INC_dbTest_H */
