// errlog.cpp: error messages to standard error, each with one write(2):
// no lock is taken, so it may be used from any context.
//
// As the framework's: a thread that may block (the shell's) has its
// message printed whole; any other thread's is cut to the framework's
// message size, its end replaced by a mark, as the framework cuts the
// messages it queues for its logging thread.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "errlog.h"
#include "hostInternal.h"

namespace {

constexpr size_t messageSize = 256;  // with the terminating null
constexpr char truncatedMark[] = "<<TRUNCATED>>\n";

int vprint(const char *format, va_list args)
{
    char text[messageSize];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    size_t length = static_cast<size_t>(n);
    if (length < sizeof text) {
        host::writeStderr(text, length);
    } else if (host::threadMayBlock()) {
        std::vector<char> whole(length + 1);
        std::vsnprintf(whole.data(), whole.size(), format, again);
        host::writeStderr(whole.data(), length);
    } else {
        std::memcpy(text + sizeof text - sizeof truncatedMark, truncatedMark, sizeof truncatedMark);
        length = sizeof text - 1;
        n = static_cast<int>(length);
        host::writeStderr(text, length);
    }
    va_end(again);
    return n;
}

}  // namespace

extern "C" {

int errlogPrintf(const char *pformat, ...)
{
    va_list args;
    va_start(args, pformat);
    int n = vprint(pformat ? pformat : "", args);
    va_end(args);
    return n;
}

int errlogMessage(const char *message)
{
    if (message)
        errlogPrintf("%s", message);
    return 0;
}

}  // extern "C"
