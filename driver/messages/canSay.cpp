/* canSay.cpp: the field tools' failure line (canSay.h). */
#include "canSay.h"

#include <stdarg.h>
#include <stdio.h>

/* errSymLookup: declared in errMdef.h by 3.14, in errlog.h by 7.0 */
#include <errMdef.h>
#include <errlog.h>

#include "canShellError.h"

void t810::sayStatus(const char *command, epicsInt32 status, const char *detail, ...)
{
    char text[128];
    errSymLookup(status, text, sizeof text);
    printf("%s: error %d (%s)", command, static_cast<int>(status), text);
    if (detail) {
        fputs(": ", stdout);
        va_list args;
        va_start(args, detail);
        vprintf(detail, args);
        va_end(args);
    }
    putchar('\n');
    fflush(stdout);
    canShellCommandFailed();
}
