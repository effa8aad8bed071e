/* iocshProbe.c: the shell's line syntax as a user sees it. Registers
 * probeArgs (integer, double, string, persistent string: prints what it
 * was given) and probeShow (prints a file), then runs the scripts named
 * on the command line. Built against our framework layer and against the
 * real framework; both must print the same. */
#include <stdio.h>

#include "epicsExit.h"
#include "epicsStdio.h"
#include "iocsh.h"

static const char *shown(const char *s)
{
    return s ? s : "(null)";
}

static const iocshArg argInt = {"int", iocshArgInt};
static const iocshArg argDouble = {"double", iocshArgDouble};
static const iocshArg argString = {"string", iocshArgString};
static const iocshArg argPersistent = {"persistent", iocshArgPersistentString};
static const iocshArg *const probeArgsArgs[] = {&argInt, &argDouble, &argString, &argPersistent};
static const iocshFuncDef probeArgsDef = {"probeArgs", 4, probeArgsArgs};
static void probeArgsCall(const iocshArgBuf *a)
{
    fprintf(epicsGetStdout(), "int %d double %g string [%s] persistent [%s]\n", a[0].ival,
            a[1].dval, shown(a[2].sval), shown(a[3].sval));
}

static const iocshArg argFile = {"file", iocshArgString};
static const iocshArg *const probeShowArgs[] = {&argFile};
static const iocshFuncDef probeShowDef = {"probeShow", 1, probeShowArgs};
static void probeShowCall(const iocshArgBuf *a)
{
    FILE *in = a[0].sval ? fopen(a[0].sval, "r") : NULL;
    int c;
    if (!in) {
        fprintf(epicsGetStdout(), "probeShow: cannot read [%s]\n", shown(a[0].sval));
        return;
    }
    fprintf(epicsGetStdout(), "--- %s:\n", a[0].sval);
    while ((c = fgetc(in)) != EOF)
        fputc(c, epicsGetStdout());
    fprintf(epicsGetStdout(), "---\n");
    fclose(in);
}

int main(int argc, char *argv[])
{
    int i;
    iocshRegister(&probeArgsDef, probeArgsCall);
    iocshRegister(&probeShowDef, probeShowCall);
    for (i = 1; i < argc; i++)
        iocsh(argv[i]);
    fflush(stdout);
    epicsExit(0);
    return 0;
}
