/* errMdef.h: status-code modules; a status is (module << 16) | code. */
#ifndef INC_errMdef_H
#define INC_errMdef_H

#define M_dbAccess (501 << 16)
#define M_drvSup   (503 << 16)
#define M_devSup   (504 << 16)
#define M_devLib   (521 << 16)

#endif /* INC_errMdef_H */
