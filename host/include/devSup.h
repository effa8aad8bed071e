/* devSup.h: device-support entry table and status codes. */
#ifndef INC_devSup_H
#define INC_devSup_H

#include "errMdef.h"

#ifdef __cplusplus
/* Describes the table of entry points for device support and its status codes. In C++ a routine
   taking another pointer type must be cast to fit. */
typedef long (*DEVSUPFUN)(void *);
#else
typedef long (*DEVSUPFUN)();
#endif

typedef struct dset {
    /* By EPICS convention, the count of routine pointers that follow, including those a record
       type adds after these four. */
    long number;
    DEVSUPFUN report;
    DEVSUPFUN init;
    DEVSUPFUN init_record;
    DEVSUPFUN get_ioint_info;
} dset;

#define S_dev_noDevSup      (M_devSup | 1)
#define S_dev_noDSET        (M_devSup | 3)
#define S_dev_missingSup    (M_devSup | 5)
#define S_dev_badInpType    (M_devSup | 7)
#define S_dev_badOutType    (M_devSup | 9)
#define S_dev_badInitRet    (M_devSup | 11)
#define S_dev_badBus        (M_devSup | 13)
#define S_dev_badCard       (M_devSup | 15)
#define S_dev_badSignal     (M_devSup | 17)
#define S_dev_NoInit        (M_devSup | 19)
#define S_dev_Conflict      (M_devSup | 21)
#define S_dev_noDeviceFound (M_devSup | 23)

#endif /* INC_devSup_H */
