/* dbCommon.h: the fields common to every record. */
#ifndef INC_dbCommon_H
#define INC_dbCommon_H

#include "hostCommonFields.h"

typedef struct dbCommon {
    HOST_DBCOMMON_FIELDS
} dbCommon;

#endif /* INC_dbCommon_H */
