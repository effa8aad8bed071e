// hostInternal.h: shared helpers of the host layer's implementation.
#ifndef INC_hostInternal_H
#define INC_hostInternal_H

#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "hostHooks.h"

namespace host {

// Converts between function-pointer types of the framework's tables (whose
// entries are declared without parameters) and the real signatures. The
// hop through void (*)() is the conversion compilers accept silently.
template <typename To, typename From>
To functionCast(From f)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(f));
}

// Failure injection and live counts of host objects (hostHooks.cpp).
// tryCreate() counts an attempt and says whether it may succeed; the
// caller reports the outcome with created()/destroyed().
bool tryCreate(hostObjKind kind);
void created(hostObjKind kind);
void destroyed(hostObjKind kind);

// Aborts with a message naming the call when the calling thread is marked
// as running an interrupt routine (hostInterrupt.cpp).
void checkBlocking(const char *call);

// Whether the calling thread may block, as the framework tells its shell
// (and initialisation) from other threads: there errlogPrintf prints a
// message whole, elsewhere it cuts it at the framework's limit. The shell
// marks its thread while it runs (epicsThread.cpp).
bool threadMayBlock();
class ThreadMayBlock {
public:
    ThreadMayBlock();
    ~ThreadMayBlock();
    ThreadMayBlock(const ThreadMayBlock &) = delete;
    ThreadMayBlock &operator=(const ThreadMayBlock &) = delete;

private:
    bool was_;
};

// Writes the whole text to standard error with write(2): no lock, usable
// in interrupt context.
void writeStderr(const char *text, size_t length);

// Starts one of the host's own threads (timer queues, callbacks): not
// counted as a library thread and not subject to failure injection.
std::thread startThread(const char *name, unsigned int priority, std::function<void()> body);

// Keeps an object the framework never frees (scan lists, the timers of
// delayed callbacks) reachable, so that leak checkers do not report it
// when its owner drops the pointer (hostHooks.cpp).
void keepForever(const void *object);

// Absolute CLOCK_REALTIME deadline the given number of seconds from now,
// for sem_timedwait.
timespec deadlineAfter(double seconds);

}  // namespace host

#endif  // INC_hostInternal_H
