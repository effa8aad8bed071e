/* mbbiDirectRecord.h: the mbbiDirect record. */
#ifndef INC_mbbiDirectRecord_H
#define INC_mbbiDirectRecord_H

#include "hostCommonFields.h"

/* Lays out a record with a 16-bit value, an input link and 32-bit raw data. The shared fields come
   first, so generic code can handle it as a common record. */
typedef struct mbbiDirectRecord {
    HOST_DBCOMMON_FIELDS
    epicsUInt16 val;
    DBLINK inp;
    epicsInt16 nobt;
    epicsUInt32 mask;
    /* Wider than val: raw 0x30000 fits val only once shifted, and a shift of 16 gives 3. */
    epicsUInt32 rval;
    epicsUInt32 oraw;
    epicsUInt16 shft;
    /* the rest of the record's fields */
    epicsUInt16 mlst;
    epicsUInt16 lalm;
    epicsInt16 sdef;
    DBLINK siol;
    epicsUInt32 sval;
    DBLINK siml;
    epicsEnum16 simm;
    epicsEnum16 sims;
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
} mbbiDirectRecord;

#endif /* INC_mbbiDirectRecord_H */
