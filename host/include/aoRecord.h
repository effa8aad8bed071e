/* aoRecord.h: the ao record. */
#ifndef INC_aoRecord_H
#define INC_aoRecord_H

#include "hostCommonFields.h"

/* Lays out the ao record, with the fields of dbCommon first so that a pointer to it also serves as
   a dbCommon pointer. The output value, its conversion terms and the raw values share the one
   struct. */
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
    /* Unsigned, unlike rval: mixing the two computes in unsigned arithmetic, so rval -1 plus roff
       0 becomes 4294967295 unless widened or cast first. */
    epicsUInt32 roff;
    epicsInt32 rval;
    epicsInt32 oraw;
    epicsInt32 rbv;
    epicsInt32 orbv;
    /* the rest of the record's fields */
    epicsEnum16 oif;
    epicsInt16 prec;
    char egu[16];
    epicsFloat64 hopr;
    epicsFloat64 lopr;
    epicsFloat64 hihi;
    epicsFloat64 lolo;
    epicsFloat64 high;
    epicsFloat64 low;
    epicsEnum16 hhsv;
    epicsEnum16 llsv;
    epicsEnum16 hsv;
    epicsEnum16 lsv;
    epicsFloat64 hyst;
    epicsFloat64 adel;
    epicsFloat64 mdel;
    epicsFloat64 pval;
    epicsFloat64 lalm;
    epicsFloat64 alst;
    epicsFloat64 mlst;
    void *pbrk;
    epicsInt16 init;
    epicsInt16 lbrk;
    DBLINK siol;
    DBLINK siml;
    epicsEnum16 simm;
    epicsEnum16 sims;
    epicsEnum16 ivoa;
    epicsFloat64 ivov;
    epicsUInt8 omod;
} aoRecord;

#endif /* INC_aoRecord_H */
