/* mbbiDirectRecord.h: the mbbiDirect record (the fields this system uses). */
#ifndef INC_mbbiDirectRecord_H
#define INC_mbbiDirectRecord_H

#include "hostCommonFields.h"

typedef struct mbbiDirectRecord {
    HOST_DBCOMMON_FIELDS
    epicsUInt16 val;
    DBLINK inp;
    epicsInt16 nobt;
    epicsUInt32 mask;
    epicsUInt32 rval;
    epicsUInt32 oraw;
    epicsUInt16 shft;
} mbbiDirectRecord;

#endif /* INC_mbbiDirectRecord_H */
