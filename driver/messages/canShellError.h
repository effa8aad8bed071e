/* canShellError.h: marks the shell command that is running as failed. On
 * 7.0 (iocshSetError, since 7.0.3.1) a script run under "on error halt"
 * then stops at the failed line, as it does at base's own commands; on
 * 3.14, which has no such status, it does nothing. Called wherever a
 * command of the driver, the field tools or the simulator says it refused
 * or failed. */
#ifndef INC_canShellError_H
#define INC_canShellError_H

#include <stdio.h>

#include <epicsVersion.h>
#include <iocsh.h>

#if defined(VERSION_INT) && defined(EPICS_VERSION_INT)
#if EPICS_VERSION_INT >= VERSION_INT(7, 0, 3, 1)
#define CAN_SHELL_HAS_SET_ERROR 1
#endif
#endif

inline void canShellCommandFailed()
{
    /* the command's words before the shell's own ("iocsh Error: ..." on
     * standard error), also when standard output is a pipe or a file */
    fflush(stdout);
#ifdef CAN_SHELL_HAS_SET_ERROR
    iocshSetError(1);
#endif
}

#endif /* INC_canShellError_H */
