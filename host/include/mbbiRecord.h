/* mbbiRecord.h: the mbbi record (the fields this system uses). */
#ifndef INC_mbbiRecord_H
#define INC_mbbiRecord_H

#include "hostCommonFields.h"

/* Lays out an input record that has a 16-bit enumerated value, a 32-bit raw value and a table of
   state values, after the shared fields. */
typedef struct mbbiRecord {
    HOST_DBCOMMON_FIELDS
    epicsEnum16 val;
    DBLINK inp;
    epicsInt16 nobt;
    epicsUInt32 mask;
    epicsUInt32 rval;
    epicsUInt32 oraw;
    epicsUInt16 shft;
    epicsInt16 sdef;
    /* Start of sixteen adjacent members of one type; keep their order, as position gives the
       state: offset 3 is thvl. */
    epicsUInt32 zrvl;
    epicsUInt32 onvl;
    epicsUInt32 twvl;
    epicsUInt32 thvl;
    epicsUInt32 frvl;
    epicsUInt32 fvvl;
    epicsUInt32 sxvl;
    epicsUInt32 svvl;
    epicsUInt32 eivl;
    epicsUInt32 nivl;
    epicsUInt32 tevl;
    epicsUInt32 elvl;
    epicsUInt32 tvvl;
    epicsUInt32 ttvl;
    epicsUInt32 ftvl;
    epicsUInt32 ffvl;
} mbbiRecord;

#endif /* INC_mbbiRecord_H */
