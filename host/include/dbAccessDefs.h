/* dbAccessDefs.h: database access status codes, interruptAccept, dbProcess. */
#ifndef INC_dbAccessDefs_H
#define INC_dbAccessDefs_H

#include "shareLib.h"
#include "errMdef.h"

#define S_db_notFound (M_dbAccess | 1)
#define S_db_badField (M_dbAccess | 15)

struct dbCommon;

#ifdef __cplusplus
extern "C" {
#endif

/* TRUE once scanning has started (after record initialisation). */
epicsShareExtern volatile int interruptAccept;

epicsShareFunc long epicsShareAPI dbProcess(struct dbCommon *precord);

#ifdef __cplusplus
}
#endif

#endif /* INC_dbAccessDefs_H */
