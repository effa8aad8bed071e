// hostInterrupt.cpp: interrupt locking, the interrupt-context test and
// the check that nothing blocks in interrupt context.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "epicsInterrupt.h"
#include "errlog.h"
#include "hostInternal.h"
#include "hostWake.h"

namespace {

// Nesting depth of hostInterruptEnter on this thread.
__attribute__((tls_model("initial-exec"))) thread_local int interruptDepth = 0;

// What the routine asked to be done once it has returned.
struct Deferred {
    void (*fn)(void *);
    void *arg;
};
constexpr int maxDeferred = 16;
__attribute__((tls_model("initial-exec"))) thread_local Deferred deferred[maxDeferred];
__attribute__((tls_model("initial-exec"))) thread_local int deferredCount = 0;

void runDeferred()
{
    for (int i = 0; i < deferredCount; i++)
        deferred[i].fn(deferred[i].arg);
    deferredCount = 0;
}

std::recursive_mutex &interruptLock()
{
    static auto *lock = new std::recursive_mutex;  // never destroyed: used at exit
    return *lock;
}

}  // namespace

namespace host {

void writeStderr(const char *text, size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(2, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void checkBlocking(const char *call)
{
    if (interruptDepth == 0)
        return;
    char text[200];
    int n = std::snprintf(text, sizeof text,
                          "FATAL: %s called in interrupt context (it may block)\n", call);
    writeStderr(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
    std::abort();
}

void afterInterrupt(void (*fn)(void *), void *arg)
{
    if (interruptDepth == 0) {
        fn(arg);
        return;
    }
    if (deferredCount == maxDeferred)
        runDeferred();              // rather late than lost or out of order
    deferred[deferredCount++] = Deferred{fn, arg};
}

}  // namespace host

extern "C" {

void hostInterruptEnter(void)
{
    interruptDepth++;
}

void hostInterruptExit(void)
{
    if (interruptDepth > 0 && --interruptDepth == 0)
        runDeferred();
}

// On Linux a global lock stands in for masking interrupts; the simulated
// carrier may take it around interrupt delivery, so it is not checked.
int epicsInterruptLock(void)
{
    interruptLock().lock();
    return 0;
}

void epicsInterruptUnlock(int)
{
    interruptLock().unlock();
}

int epicsInterruptIsInterruptContext(void)
{
    return interruptDepth > 0;
}

void epicsInterruptContextMessage(const char *message)
{
    // As the framework's: handed to errlogPrintf as it is, no line end
    // added (errlogPrintf takes no lock and writes once).
    if (message)
        errlogPrintf("%s", message);
}

}  // extern "C"
