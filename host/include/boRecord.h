/* boRecord.h: the bo record. */
#ifndef INC_boRecord_H
#define INC_boRecord_H

#include "hostCommonFields.h"

/* Lays out the bo record behind the same leading fields as dbCommon, which lets code that knows
   only dbCommon work on it through a cast pointer. */
typedef struct boRecord {
    HOST_DBCOMMON_FIELDS
    epicsEnum16 val;
    DBLINK out;
    epicsUInt32 mask;
    epicsUInt32 rval;
    epicsUInt32 oraw;
    epicsUInt32 rbv;
    epicsFloat64 high;
    /* the rest of the record's fields */
    epicsEnum16 omsl;
    DBLINK dol;
    /* Room for 25 characters and the terminating null. */
    char znam[26];
    char onam[26];
    void *rpvt;
    void *wdpt;
    epicsEnum16 zsv;
    epicsEnum16 osv;
    epicsEnum16 cosv;
    epicsUInt32 orbv;
    epicsUInt16 mlst;
    epicsUInt16 lalm;
    DBLINK siol;
    DBLINK siml;
    epicsEnum16 simm;
    epicsEnum16 sims;
    epicsEnum16 ivoa;
    epicsUInt16 ivov;
} boRecord;

#endif /* INC_boRecord_H */
