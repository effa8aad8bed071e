/* aiRecord.h: the ai record (the fields this system uses). */
#ifndef INC_aiRecord_H
#define INC_aiRecord_H

#include "hostCommonFields.h"

typedef struct aiRecord {
    HOST_DBCOMMON_FIELDS
    epicsFloat64 val;
    DBLINK inp;
    epicsEnum16 linr;
    epicsFloat64 eguf;
    epicsFloat64 egul;
    epicsFloat64 eslo;
    epicsFloat64 eoff;
    epicsFloat64 aslo;
    epicsFloat64 aoff;
    epicsFloat64 smoo;
    epicsUInt32 roff;
    epicsInt32 rval;
    epicsInt32 oraw;
} aiRecord;

#endif /* INC_aiRecord_H */
