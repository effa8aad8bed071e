/* devLib.h: status codes of the device library. */
#ifndef INC_devLib_H
#define INC_devLib_H

#include "errMdef.h"

#define S_dev_noMemory    (M_devLib | 16)
#define S_dev_noDevice    (M_devLib | 18)
#define S_dev_badRequest  (M_devLib | 22)
#define S_dev_badInit     (M_devLib | 27)
#define S_dev_deviceTMO   (M_devLib | 30)
#define S_dev_badArgument (M_devLib | 33)

#endif /* INC_devLib_H */
