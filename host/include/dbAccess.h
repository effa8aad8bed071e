/* dbAccess.h: database access. */
#ifndef INC_dbAccess_H
#define INC_dbAccess_H

#include "shareLib.h"
#include "epicsTypes.h"
#include "epicsTime.h"
#include "dbDefs.h"
#include "link.h"
#include "dbLock.h"
#include "dbAccessDefs.h"

#endif /* INC_dbAccess_H */
