// epicsStdio.cpp: per-thread standard streams for the shell's
// redirections.
#include <cstdarg>
#include <cstdio>

#include "epicsStdio.h"

namespace {
// A thread can replace its standard streams without affecting other threads. The setters store a
// stream in a thread-local pointer, the epicsGetStd functions fall back to the process's stream
// while that pointer is null, and the epicsStdout functions look the stream up on every call.
// Streams are not closed here, so they stay the caller's.
thread_local FILE *threadStdin = nullptr;
thread_local FILE *threadStdout = nullptr;
thread_local FILE *threadStderr = nullptr;
}  // namespace

extern "C" {

int epicsSnprintf(char *str, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The result is the length of the full text, even if it was cut: "hello" with size 4 stores
    // "hel" and returns 5.
    int n = std::vsnprintf(str, size, format, args);
    va_end(args);
    return n;
}

int epicsVsnprintf(char *str, size_t size, const char *format, va_list ap)
{
    return std::vsnprintf(str, size, format, ap);
}

FILE *epicsGetStdin(void) { return threadStdin ? threadStdin : stdin; }
FILE *epicsGetStdout(void) { return threadStdout ? threadStdout : stdout; }
FILE *epicsGetStderr(void) { return threadStderr ? threadStderr : stderr; }
FILE *epicsGetThreadStdin(void) { return threadStdin; }
FILE *epicsGetThreadStdout(void) { return threadStdout; }
FILE *epicsGetThreadStderr(void) { return threadStderr; }
void epicsSetThreadStdin(FILE *fp) { threadStdin = fp; }
void epicsSetThreadStdout(FILE *fp) { threadStdout = fp; }
void epicsSetThreadStderr(FILE *fp) { threadStderr = fp; }

int epicsStdoutPrintf(const char *pformat, ...)
{
    va_list args;
    va_start(args, pformat);
    int n = std::vfprintf(epicsGetStdout(), pformat, args);
    va_end(args);
    return n;
}

int epicsStdoutPuts(const char *str)
{
    return std::fprintf(epicsGetStdout(), "%s\n", str);
}

int epicsStdoutPutchar(int c)
{
    return std::putc(c, epicsGetStdout());
}

}  // extern "C"
