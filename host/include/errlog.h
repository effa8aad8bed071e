/* errlog.h: error logging to the console. */
#ifndef INC_errlog_H
#define INC_errlog_H

#include <stdarg.h>
#include "shareLib.h"

#ifndef HOST_PRINTF_STYLE
#if defined(__GNUC__)
/* Declares console logging calls, with printf arguments checked at compile time under
   GCC-compatible compilers. */
#define HOST_PRINTF_STYLE(f, a) __attribute__((format(printf, f, a)))
#else
#define HOST_PRINTF_STYLE(f, a)
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Format is parameter 1, checked arguments start at 2. */
epicsShareFunc int errlogPrintf(const char *pformat, ...) HOST_PRINTF_STYLE(1, 2);
epicsShareFunc int errlogMessage(const char *message);

#ifdef __cplusplus
}
#endif

#endif /* INC_errlog_H */
