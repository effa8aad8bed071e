// A program linked with the library as a static archive, as an IOC linked
// statically takes it, and calling the driver alone: the status texts'
// registration must come with the driver, or the framework's messages
// show the codes' numbers. Exit status 0 when the text is there.
#include <stdio.h>
#include <string.h>

/* errSymLookup: declared in errMdef.h by 3.14, in errlog.h by 7.0 */
#include <errMdef.h>
#include <errlog.h>

#include "canBus.h"

int main()
{
    t810Device *bus = nullptr;
    const epicsInt32 status = canOpen("none", &bus);
    char text[128] = {};
    errSymLookup(status, text, sizeof text);
    const char expected[] = "CAN: no such bus";
    if (status != canErrNoBus || strcmp(text, expected) != 0) {
        printf("canOpen of no bus: status %d, text '%s'; expected %d, '%s'\n", status, text,
               canErrNoBus, expected);
        return 1;
    }
    return 0;
}
