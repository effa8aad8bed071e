/* biRecord.h: the bi record (the fields this system uses). */
#ifndef INC_biRecord_H
#define INC_biRecord_H

#include "hostCommonFields.h"

typedef struct biRecord {
    HOST_DBCOMMON_FIELDS
    epicsEnum16 val;
    DBLINK inp;
    epicsUInt32 mask;
    epicsUInt32 rval;
    epicsUInt32 oraw;
    char znam[26];
    char onam[26];
} biRecord;

#endif /* INC_biRecord_H */
