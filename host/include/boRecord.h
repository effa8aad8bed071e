/* boRecord.h: the bo record (the fields this system uses). */
#ifndef INC_boRecord_H
#define INC_boRecord_H

#include "hostCommonFields.h"

typedef struct boRecord {
    HOST_DBCOMMON_FIELDS
    epicsEnum16 val;
    DBLINK out;
    epicsUInt32 mask;
    epicsUInt32 rval;
    epicsUInt32 oraw;
    epicsUInt32 rbv;
    epicsFloat64 high;
} boRecord;

#endif /* INC_boRecord_H */
