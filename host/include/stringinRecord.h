/* stringinRecord.h: the stringin record (the fields this system uses). */
#ifndef INC_stringinRecord_H
#define INC_stringinRecord_H

#include "hostCommonFields.h"

typedef struct stringinRecord {
    HOST_DBCOMMON_FIELDS
    char val[40];
    char oval[40];
    DBLINK inp;
} stringinRecord;

#endif /* INC_stringinRecord_H */
