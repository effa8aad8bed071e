/* stringinRecord.h: the stringin record. */
#ifndef INC_stringinRecord_H
#define INC_stringinRecord_H

#include "hostCommonFields.h"

typedef struct stringinRecord {
    HOST_DBCOMMON_FIELDS
    char val[40];
    char oval[40];
    DBLINK inp;
    /* the rest of the record's fields */
    epicsEnum16 mpst;
    epicsEnum16 apst;
    DBLINK siol;
    char sval[40];
    DBLINK siml;
    epicsEnum16 simm;
    epicsEnum16 sims;
} stringinRecord;

#endif /* INC_stringinRecord_H */
