/* hostCommonFields.h: the fields every record starts with, shared by
 * dbCommon.h and the record headers so that their layouts agree. */
#ifndef INC_hostCommonFields_H
#define INC_hostCommonFields_H

#include "epicsTypes.h"
#include "epicsTime.h"
#include "epicsMutex.h"
#include "ellLib.h"
#include "link.h"

/* Supplies one macro that declares the shared members at the head of a record struct. Since they
   come first and in the same order, code can reach them in any such record through one common
   layout. The forward declarations are enough because the macro holds only pointers to these
   types. */
struct asgMember;
struct putNotify;
struct putNotifyRecord;
struct scan_element;
struct rset;
struct dset;
struct dbRecordType;
struct lockRecord;

/* Ends with its own semicolon, so a struct uses it without one. Adding or reordering a member
   moves the fields that follow in every record, so all users must be rebuilt together. */
#define HOST_DBCOMMON_FIELDS \
    char name[61]; \
    char desc[41]; \
    char asg[29]; \
    epicsEnum16 scan; \
    epicsEnum16 pini; \
    epicsInt16 phas; \
    epicsInt16 evnt; \
    epicsInt16 tse; \
    DBLINK tsel; \
    epicsEnum16 dtyp; \
    epicsInt16 disv; \
    epicsInt16 disa; \
    DBLINK sdis; \
    epicsMutexId mlok; \
    ELLLIST mlis; \
    epicsUInt8 disp; \
    epicsUInt8 proc; \
    epicsEnum16 stat; \
    epicsEnum16 sevr; \
    epicsEnum16 nsta; \
    epicsEnum16 nsev; \
    epicsEnum16 acks; \
    epicsEnum16 ackt; \
    epicsEnum16 diss; \
    epicsUInt8 lcnt; \
    epicsUInt8 pact; \
    epicsUInt8 putf; \
    epicsUInt8 rpro; \
    struct asgMember *asp; \
    struct putNotify *ppn; \
    struct putNotifyRecord *ppnr; \
    struct scan_element *spvt; \
    struct rset *rset; \
    struct dset *dset; \
    void *dpvt; \
    struct dbRecordType *rdes; \
    struct lockRecord *lset; \
    epicsEnum16 prio; \
    epicsUInt8 tpro; \
    char bkpt; \
    epicsUInt8 udf; \
    epicsTimeStamp time; \
    DBLINK flnk;

#endif /* INC_hostCommonFields_H */
