/* mbboDirectRecord.h: the mbboDirect record (the fields this system uses). */
#ifndef INC_mbboDirectRecord_H
#define INC_mbboDirectRecord_H

#include "hostCommonFields.h"

typedef struct mbboDirectRecord {
    HOST_DBCOMMON_FIELDS
    epicsUInt16 val;
    DBLINK out;
    epicsInt16 nobt;
    epicsUInt32 mask;
    epicsUInt32 rval;
    epicsUInt32 oraw;
    epicsUInt32 rbv;
    epicsUInt32 orbv;
    epicsUInt32 shft;
} mbboDirectRecord;

#endif /* INC_mbboDirectRecord_H */
