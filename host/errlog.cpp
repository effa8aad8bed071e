// errlog.cpp: error messages to standard error, each with one write(2):
// no lock is taken, so it may be used from any context.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "errlog.h"
#include "hostInternal.h"

extern "C" {

int errlogPrintf(const char *pformat, ...)
{
    if (!pformat)
        return 0;
    char text[1024];
    va_list args;
    va_start(args, pformat);
    int n = std::vsnprintf(text, sizeof text, pformat, args);
    va_end(args);
    if (n < 0)
        return n;
    size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    host::writeStderr(text, length);
    return n;
}

int errlogMessage(const char *message)
{
    if (!message)
        return 0;
    size_t length = std::strlen(message);
    host::writeStderr(message, length);
    return static_cast<int>(length);
}

}  // extern "C"
