/* drvSup.h: driver entry table. */
#ifndef INC_drvSup_H
#define INC_drvSup_H

#include "errMdef.h"

/* No parameters in C++ either: callers cast before passing arguments. */
typedef long (*DRVSUPFUN)();

typedef struct drvet {
    long number;
    DRVSUPFUN report;
    DRVSUPFUN init;
} drvet;

#define S_drv_noDrvSup (M_drvSup | 1)

#endif /* INC_drvSup_H */
