/* aoRecord.h: the ao record (the fields this system uses). */
#ifndef INC_aoRecord_H
#define INC_aoRecord_H

#include "hostCommonFields.h"

typedef struct aoRecord {
    HOST_DBCOMMON_FIELDS
    epicsFloat64 val;
    epicsFloat64 oval;
    epicsFloat64 oroc;
    epicsFloat64 eguf;
    epicsFloat64 egul;
    epicsFloat64 eslo;
    epicsFloat64 eoff;
    epicsFloat64 aslo;
    epicsFloat64 aoff;
    epicsFloat64 drvh;
    epicsFloat64 drvl;
    DBLINK out;
    DBLINK dol;
    epicsEnum16 omsl;
    epicsEnum16 linr;
    epicsUInt32 roff;
    epicsInt32 rval;
    epicsInt32 oraw;
    epicsInt32 rbv;
    epicsInt32 orbv;
} aoRecord;

#endif /* INC_aoRecord_H */
