/* mbboDirectRecord.h: the mbboDirect record. */
#ifndef INC_mbboDirectRecord_H
#define INC_mbboDirectRecord_H

#include "hostCommonFields.h"

/* Lays out the output counterpart of the mbbiDirect record: a 16-bit value, an output link, and
   32-bit raw and read-back words, after the shared fields. */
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
    /* 32 bits here but 16 in the other multi-bit records, so code must not share a pointer type
       for it. */
    epicsUInt32 shft;
    /* the rest of the record's fields */
    epicsEnum16 omsl;
    DBLINK dol;
    epicsUInt8 b0;
    epicsUInt8 b1;
    epicsUInt8 b2;
    epicsUInt8 b3;
    epicsUInt8 b4;
    epicsUInt8 b5;
    epicsUInt8 b6;
    epicsUInt8 b7;
    epicsUInt8 b8;
    epicsUInt8 b9;
    epicsUInt8 ba;
    epicsUInt8 bb;
    epicsUInt8 bc;
    epicsUInt8 bd;
    epicsUInt8 be;
    epicsUInt8 bf;
    epicsUInt32 mlst;
    epicsUInt32 lalm;
    DBLINK siol;
    DBLINK siml;
    epicsEnum16 simm;
    epicsEnum16 sims;
    epicsEnum16 ivoa;
    /* Same type as val, so copying between them loses nothing. */
    epicsUInt16 ivov;
} mbboDirectRecord;

#endif /* INC_mbboDirectRecord_H */
