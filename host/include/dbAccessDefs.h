/* dbAccessDefs.h: database access status codes, interruptAccept, dbProcess. */
#ifndef INC_dbAccessDefs_H
#define INC_dbAccessDefs_H

#include "shareLib.h"
#include "errMdef.h"

#define S_db_notFound    (M_dbAccess | 1)   /* process variable not found */
#define S_db_badDbrtype  (M_dbAccess | 3)   /* illegal database request type */
#define S_db_noMod       (M_dbAccess | 5)   /* attempt to modify a noMod field */
#define S_db_badChoice   (M_dbAccess | 13)  /* illegal choice */
#define S_db_badField    (M_dbAccess | 15)  /* illegal field value */
#define S_db_noRSET      (M_dbAccess | 31)  /* missing record support */
#define S_db_noSupport   (M_dbAccess | 33)  /* record or device support routine missing */
#define S_db_putDisabled (M_dbAccess | 41)  /* puts are disabled (DISP) */
#define S_db_badHWaddr   (M_dbAccess | 43)  /* hardware link type not on INP/OUT */

struct dbCommon;

#ifdef __cplusplus
extern "C" {
#endif

/* TRUE once scanning has started (after record initialisation). */
epicsShareExtern volatile int interruptAccept;

epicsShareFunc long epicsShareAPI dbProcess(struct dbCommon *precord);

/* Read database definitions (device, driver, registrar, variable and
 * include lines) and record instances; 0 on success, -1 on any error
 * (each reported with its file and line). */
epicsShareFunc int epicsShareAPI dbLoadDatabase(const char *filename, const char *path,
    const char *substitutions);
epicsShareFunc int epicsShareAPI dbLoadRecords(const char *filename, const char *substitutions);

#ifdef __cplusplus
}
#endif

#endif /* INC_dbAccessDefs_H */
