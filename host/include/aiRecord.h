/* aiRecord.h: the ai record. */
#ifndef INC_aiRecord_H
#define INC_aiRecord_H

#include "hostCommonFields.h"

/* Lays out the ai record as a plain C struct. The common fields come first, from the macro that
   also makes up dbCommon, so a record pointer can be cast to dbCommon and handed to dbProcess or
   dbScanLock. Nothing may be placed ahead of them. */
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
    /* the rest of the record's fields */
    epicsInt16 prec;
    /* Holds 15 characters plus the terminating null. */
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
    epicsFloat64 lalm;
    epicsFloat64 alst;
    epicsFloat64 mlst;
    void *pbrk;
    epicsInt16 init;
    epicsInt16 lbrk;
    DBLINK siol;
    epicsFloat64 sval;
    DBLINK siml;
    epicsEnum16 simm;
    epicsEnum16 sims;
} aiRecord;

#endif /* INC_aiRecord_H */
