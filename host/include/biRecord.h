/* biRecord.h: the bi record. */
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
    /* the rest of the record's fields */
    epicsEnum16 zsv;
    epicsEnum16 osv;
    epicsEnum16 cosv;
    epicsUInt16 lalm;
    epicsUInt16 mlst;
    DBLINK siol;
    epicsUInt32 sval;
    DBLINK siml;
    epicsEnum16 simm;
    epicsEnum16 sims;
} biRecord;

#endif /* INC_biRecord_H */
