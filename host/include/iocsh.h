/* iocsh.h: the IOC shell and its command registration. */
#ifndef INC_iocsh_H
#define INC_iocsh_H

#include "shareLib.h"

typedef enum {
    iocshArgInt = 0,
    iocshArgDouble = 1,
    iocshArgString = 2,
    iocshArgPdbbase = 3,
    iocshArgArgv = 4,
    iocshArgPersistentString = 5
} iocshArgType;

typedef union iocshArgBuf {
    int ival;
    double dval;
    char *sval;
    void *vval;
    struct {
        int ac;
        char **av;
    } aval;
} iocshArgBuf;

typedef struct iocshArg {
    const char *name;
    iocshArgType type;
} iocshArg;

typedef struct iocshFuncDef {
    const char *name;
    int nargs;
    const iocshArg * const *arg;
} iocshFuncDef;

typedef void (*iocshCallFunc)(const iocshArgBuf *argBuf);

#ifdef __cplusplus
extern "C" {
#endif

epicsShareFunc void epicsShareAPI iocshRegister(const iocshFuncDef *piocshFuncDef,
    iocshCallFunc func);
/* Runs a script file; NULL reads standard input. 0 on success. */
epicsShareFunc int epicsShareAPI iocsh(const char *pathname);
/* Runs one command line. */
epicsShareFunc int epicsShareAPI iocshCmd(const char *cmd);

#ifdef __cplusplus
}
#endif

#endif /* INC_iocsh_H */
