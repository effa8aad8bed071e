/* mbboRecord.h: the mbbo record (the fields this system uses). */
#ifndef INC_mbboRecord_H
#define INC_mbboRecord_H

#include "hostCommonFields.h"

typedef struct mbboRecord {
    HOST_DBCOMMON_FIELDS
    epicsEnum16 val;
    DBLINK out;
    epicsInt16 nobt;
    epicsUInt32 mask;
    epicsUInt32 rval;
    epicsUInt32 oraw;
    epicsUInt32 rbv;
    epicsUInt32 orbv;
    epicsUInt16 shft;
    epicsInt16 sdef;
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
} mbboRecord;

#endif /* INC_mbboRecord_H */
