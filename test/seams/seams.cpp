/* seams.cpp: the hooks of testSeams.h, installed into the CAN library's
 * call slots before main(). Each passes the call through to the function
 * the library would have reached. */
#include "testSeams.h"

#include <dlfcn.h>
#include <errno.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <callback.h>
#include <dbAccess.h>
#include <dbScan.h>
#include <epicsEvent.h>
#include <epicsExit.h>
#include <epicsMessageQueue.h>
#include <epicsMutex.h>
#include <epicsThread.h>
#include <epicsTimer.h>
#include <iocsh.h>
#include <recGbl.h>

#include "gotHook.h"
#include "simulation.h"

namespace {

/* The library's file names: the deployable object and the white-box one. */
constexpr const char *libraryPrefix = "libtip810can";

// Total over all install() calls; seamFaultReset() leaves it alone.
int hookedSlots = 0;

// The shared type F makes the compiler reject a hook whose signature differs from its real
// pointer. The real function is looked up before any slot is written, because a hook may be called
// as soon as its slot points at it. A name the library does not import adds 0 slots and is no
// error; only a name that cannot be found at all aborts.
template <typename F>
void install(const char *name, F hook, F &real)
{
    real = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    if (!real) {
        std::fprintf(stderr, "test seams: no function %s to pass calls to\n", name);
        std::abort();
    }
    hookedSlots += seam::hookImports(libraryPrefix, name, reinterpret_cast<void *>(hook));
}

/* ---- interrupt context ---------------------------------------------- */

thread_local bool inInterrupt = false;

// The flag is per thread, so other threads may go on blocking while one is in interrupt context.
// Hooks call this first, before they touch a counter or the real function.
void mayBlock(const char *call)
{
    if (!inInterrupt) return;
    std::fprintf(stderr, "test seams: %s called in interrupt context: it may block\n", call);
    std::fflush(stderr);
    std::abort();
}

/* ---- counts and injections ------------------------------------------ */

std::atomic<int> failAllocationIn{0};
std::atomic<int> allocationsLive{0};
// One countdown per kind: 0 is disarmed, and n makes the n-th creation from now fail.
std::atomic<int> failCreateIn[seamObjKinds];
std::atomic<int> created[seamObjKinds];
std::atomic<int> live[seamObjKinds];

/* true when this is the armed n-th call */
bool failNow(std::atomic<int> &countdown)
{
    // Armed with 3, successive calls find 3, 2 and 1; the third fails and leaves 0, so a countdown
    // fires once. Values of 0 or less are never changed. A failed exchange reloads n, so two
    // threads cannot both take the same step.
    int n = countdown.load();
    while (n > 0 && !countdown.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

// The context check comes first, so a call from interrupt context aborts even if it was due to be
// refused.
bool refuseCreate(seamObjKind kind, const char *call)
{
    mayBlock(call);
    return failNow(failCreateIn[kind]);
}

// A null object means the real creation failed, which counts neither as created nor as live.
void createdOne(seamObjKind kind, const void *object)
{
    if (!object) return;
    ++created[kind];
    ++live[kind];
}

/* ---- allocations ----------------------------------------------------- */

void *(*realCalloc)(size_t, size_t);
void *(*realMalloc)(size_t);
void (*realFree)(void *);

// An injected failure looks like a real one to the caller, null with errno set to ENOMEM, and
// never reaches the real allocator. It shares its countdown with hookMalloc, so the n-th
// allocation is counted over both.
void *hookCalloc(size_t count, size_t size)
{
    mayBlock("calloc");
    if (failNow(failAllocationIn)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *memory = realCalloc(count, size);
    if (memory) ++allocationsLive;
    return memory;
}

void *hookMalloc(size_t size)
{
    mayBlock("malloc");
    if (failNow(failAllocationIn)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *memory = realMalloc(size);
    if (memory) ++allocationsLive;
    return memory;
}

// Freeing null is legal and changes no count. Any other block lowers the count, even one that was
// not obtained through hookCalloc or hookMalloc.
void hookFree(void *memory)
{
    mayBlock("free");
    if (memory) --allocationsLive;
    realFree(memory);
}

/* ---- framework objects ----------------------------------------------- */

epicsMutexId (*realMutexCreate)(const char *, int);
void (*realMutexDestroy)(epicsMutexId);
epicsEventId (*realEventCreate)(epicsEventInitialState);
void (*realEventDestroy)(epicsEventId);
epicsMessageQueueId (*realQueueCreate)(unsigned, unsigned);
void (*realQueueDestroy)(epicsMessageQueueId);
epicsThreadId (*realThreadCreate)(const char *, unsigned, unsigned, EPICSTHREADFUNC, void *);
epicsTimerQueueId (*realTimerQueueAllocate)(int, unsigned);
epicsTimerId (*realTimerCreate)(epicsTimerQueueId, epicsTimerCallback, void *);

// Takes a file and line because epicsMutexCreate is a macro over epicsMutexOsiCreate, the symbol
// that is hooked.
epicsMutexId hookMutexCreate(const char *file, int line)
{
    if (refuseCreate(seamObjMutex, "epicsMutexCreate")) return nullptr;
    epicsMutexId mutex = realMutexCreate(file, line);
    createdOne(seamObjMutex, mutex);
    return mutex;
}

// Destroying lowers only the live count; the created count remains a running total.
void hookMutexDestroy(epicsMutexId mutex)
{
    mayBlock("epicsMutexDestroy");
    if (mutex) --live[seamObjMutex];
    realMutexDestroy(mutex);
}

epicsEventId hookEventCreate(epicsEventInitialState state)
{
    if (refuseCreate(seamObjEvent, "epicsEventCreate")) return nullptr;
    epicsEventId event = realEventCreate(state);
    createdOne(seamObjEvent, event);
    return event;
}

void hookEventDestroy(epicsEventId event)
{
    mayBlock("epicsEventDestroy");
    if (event) --live[seamObjEvent];
    realEventDestroy(event);
}

epicsMessageQueueId hookQueueCreate(unsigned capacity, unsigned size)
{
    if (refuseCreate(seamObjMessageQueue, "epicsMessageQueueCreate")) return nullptr;
    epicsMessageQueueId queue = realQueueCreate(capacity, size);
    createdOne(seamObjMessageQueue, queue);
    return queue;
}

void hookQueueDestroy(epicsMessageQueueId queue)
{
    mayBlock("epicsMessageQueueDestroy");
    if (queue) --live[seamObjMessageQueue];
    realQueueDestroy(queue);
}

// Carries the caller's function and parameter to threadMain, which runs in their place so that the
// thread's end can be counted.
struct ThreadStart {
    EPICSTHREADFUNC function;
    void *parameter;
};

// The block is copied and freed before the function runs, so a thread that never returns does not
// keep it allocated. Such a thread also stays in the live count.
void threadMain(void *start)
{
    ThreadStart begin = *static_cast<ThreadStart *>(start);
    std::free(start);
    begin.function(begin.parameter);
    --live[seamObjThread];
}

// The start block is on the heap because this call may return before the new thread has read it.
// threadMain owns it once the thread exists; if creation fails, threadMain never runs, so the
// block is freed and both counts are taken back here.
epicsThreadId hookThreadCreate(const char *name, unsigned priority, unsigned stackSize,
                               EPICSTHREADFUNC function, void *parameter)
{
    if (refuseCreate(seamObjThread, "epicsThreadCreate")) return nullptr;
    auto *start = static_cast<ThreadStart *>(std::malloc(sizeof(ThreadStart)));
    if (!start) return nullptr;
    *start = ThreadStart{function, parameter};
    /* counted before it starts, so that its end never comes first */
    ++created[seamObjThread];
    ++live[seamObjThread];
    epicsThreadId thread = realThreadCreate(name, priority, stackSize, threadMain, start);
    if (!thread) {
        --created[seamObjThread];
        --live[seamObjThread];
        std::free(start);
    }
    return thread;
}

// Timer queues and timers have no destroy hook here, so their live counts only rise until the next
// reset.
epicsTimerQueueId hookTimerQueueAllocate(int okToShare, unsigned priority)
{
    if (refuseCreate(seamObjTimerQueue, "epicsTimerQueueAllocate")) return nullptr;
    epicsTimerQueueId queue = realTimerQueueAllocate(okToShare, priority);
    createdOne(seamObjTimerQueue, queue);
    return queue;
}

epicsTimerId hookTimerCreate(epicsTimerQueueId queue, epicsTimerCallback callback, void *arg)
{
    if (refuseCreate(seamObjTimer, "epicsTimerQueueCreateTimer")) return nullptr;
    epicsTimerId timer = realTimerCreate(queue, callback, arg);
    createdOne(seamObjTimer, timer);
    return timer;
}

/* ---- events ------------------------------------------------------------ */

/* Never destroyed: the library's threads (the IOC's among them) still wait
 * on events while the program's statics are destroyed at exit. */
std::mutex eventLock;
std::condition_variable &holdReleased = *new std::condition_variable;
// holdWoken, held and sleepers are all guarded by eventLock.
bool holdWoken = false;
int held = 0;
// Entries drop to 0 but are never erased, so an event created later at the same address reuses the
// old entry.
std::unordered_map<const void *, int> &sleepers = *new std::unordered_map<const void *, int>;
std::atomic<void (*)(epicsEventOSD *)> signalHook{nullptr};

void (*realEventSignal)(epicsEventId);
epicsEventWaitStatus (*realEventWait)(epicsEventId);
epicsEventWaitStatus (*realEventWaitWithTimeout)(epicsEventId, double);

// Counts the caller as a sleeper around the real wait, then holds it back if holdWoken is set.
// Only a wait that got its event is held; a time-out returns at once. A held thread has already
// consumed the event, so a signal sent meanwhile stays pending for the next wait.
template <typename Wait>
epicsEventWaitStatus waitOn(epicsEventId event, Wait wait)
{
    {
        std::lock_guard<std::mutex> guard(eventLock);
        ++sleepers[event];
    }
    // Runs without eventLock, otherwise one sleeping thread would block every other waiter and the
    // seam calls that read the counts.
    epicsEventWaitStatus status = wait();
    std::unique_lock<std::mutex> guard(eventLock);
    --sleepers[event];
    if (status == epicsEventWaitOK && holdWoken) {
        ++held;
        // The condition variable gives up eventLock while it waits, so seamEventHeld() can see the
        // count and seamEventHoldWoken(0) can release the thread.
        holdReleased.wait(guard, [] { return !holdWoken; });
        --held;
    }
    return status;
}

epicsEventWaitStatus hookEventWait(epicsEventId event)
{
    mayBlock("epicsEventWait");
    return waitOn(event, [&] { return realEventWait(event); });
}

epicsEventWaitStatus hookEventWaitWithTimeout(epicsEventId event, double timeout)
{
    mayBlock("epicsEventWaitWithTimeout");
    return waitOn(event, [&] { return realEventWaitWithTimeout(event, timeout); });
}

// Has no mayBlock check, as signalling an event is allowed in interrupt context. The hook runs
// after the real signal, on the signalling thread, so the woken thread may already be running. The
// pointer is loaded once, so clearing it meanwhile cannot lead to a call through null.
void hookEventSignal(epicsEventId event)
{
    realEventSignal(event);
    if (auto hook = signalHook.load()) hook(event);
}

/* ---- message queues ------------------------------------------------- */

/* Refusals per queue, without a lock: the interrupt routine counts here. */
struct Refusals {
    std::atomic<const void *> queue{nullptr};
    std::atomic<unsigned long> count{0};
};
// Filled from the front, and an entry is never given back. Once all 256 are taken, refusals of
// further queues go uncounted.
Refusals refusals[256];

// Because entries fill in order, the first empty one ends the search. With add false that means
// null, so a query claims nothing.
Refusals *refusalsOf(const void *queue, bool add)
{
    for (Refusals &r : refusals) {
        const void *seen = r.queue.load();
        if (seen == queue) return &r;
        if (!seen) {
            if (!add) return nullptr;
            const void *expected = nullptr;
            // On a lost race, expected holds the queue that won the entry. If it is the same queue
            // the entry is shared, otherwise the search moves on to the next one.
            if (r.queue.compare_exchange_strong(expected, queue) || expected == queue) return &r;
        }
    }
    return nullptr;
}

int (*realQueueTrySend)(epicsMessageQueueId, void *, unsigned);

// Has no mayBlock check because a try-send does not wait. Any non-zero status counts as one
// refusal.
int hookQueueTrySend(epicsMessageQueueId queue, void *message, unsigned size)
{
    int status = realQueueTrySend(queue, message, size);
    if (status != 0)
        if (Refusals *r = refusalsOf(queue, true)) ++r->count;
    return status;
}

std::atomic<void (*)(epicsMessageQueueOSD *, void *, int)> receiveHook{nullptr};
int (*realQueueReceive)(epicsMessageQueueId, void *, unsigned);

// The hook sees the message in the caller's own buffer, before the library does. A negative length
// means nothing was received, and the hook is skipped.
int hookQueueReceive(epicsMessageQueueId queue, void *message, unsigned size)
{
    mayBlock("epicsMessageQueueReceive");
    int length = realQueueReceive(queue, message, size);
    if (length >= 0)
        if (auto hook = receiveHook.load()) hook(queue, message, length);
    return length;
}

/* ---- calls that may block: checked, then passed on ------------------ */

#define MAY_BLOCK(ret, name, params, args)                 \
    ret (*real_##name) params;                             \
    ret hook_##name params                                 \
    {                                                      \
        mayBlock(#name);                                   \
        return real_##name args;                           \
    }

// This line yields the pointer real_epicsMutexLock and the function hook_epicsMutexLock. Each use
// needs a matching INSTALL_MAY_BLOCK in installSeams(), or the check never takes effect.
MAY_BLOCK(epicsMutexLockStatus, epicsMutexLock, (epicsMutexId m), (m))
MAY_BLOCK(int, epicsMessageQueueSend, (epicsMessageQueueId q, void *m, unsigned s), (q, m, s))
MAY_BLOCK(int, epicsMessageQueueSendWithTimeout, (epicsMessageQueueId q, void *m, unsigned s, double t), (q, m, s, t))
MAY_BLOCK(int, epicsMessageQueueReceiveWithTimeout, (epicsMessageQueueId q, void *m, unsigned s, double t), (q, m, s, t))
MAY_BLOCK(void, epicsThreadSleep, (double seconds), (seconds))
/* 7.0 makes epicsAtExit and epicsEventSignal macros: the library's slots
 * there are epicsAtExit3 (which takes the function's name as well) and
 * epicsEventMustTrigger. */
#ifdef epicsAtExit
MAY_BLOCK(int, epicsAtExit3, (void (*f)(void *), void *arg, const char *n), (f, arg, n))
#define EPICS_EVENT_SIGNAL "epicsEventMustTrigger"
#else
MAY_BLOCK(int, epicsAtExit, (void (*f)(void *), void *arg), (f, arg))
#define EPICS_EVENT_SIGNAL "epicsEventSignal"
#endif
MAY_BLOCK(void, iocshRegister, (const iocshFuncDef *def, iocshCallFunc call), (def, call))
MAY_BLOCK(void, epicsTimerStartDelay, (epicsTimerId timer, double delay), (timer, delay))
MAY_BLOCK(void, epicsTimerCancel, (epicsTimerId timer), (timer))
MAY_BLOCK(void, dbScanLock, (dbCommon *record), (record))
MAY_BLOCK(void, dbScanUnlock, (dbCommon *record), (record))
MAY_BLOCK(void, scanIoInit, (IOSCANPVT *scan), (scan))

#define INSTALL_MAY_BLOCK(name) install(#name, hook_##name, real_##name)

__attribute__((constructor)) void installSeams()
{
    // The counters are set before the first slot is written, since from then on the library's
    // calls change them.
    for (int k = 0; k < seamObjKinds; ++k) {
        failCreateIn[k] = 0;
        created[k] = 0;
        live[k] = 0;
    }
    install("calloc", hookCalloc, realCalloc);
    install("malloc", hookMalloc, realMalloc);
    install("free", hookFree, realFree);
    install("epicsMutexOsiCreate", hookMutexCreate, realMutexCreate);
    install("epicsMutexDestroy", hookMutexDestroy, realMutexDestroy);
    install("epicsEventCreate", hookEventCreate, realEventCreate);
    install("epicsEventDestroy", hookEventDestroy, realEventDestroy);
    install("epicsMessageQueueCreate", hookQueueCreate, realQueueCreate);
    install("epicsMessageQueueDestroy", hookQueueDestroy, realQueueDestroy);
    install("epicsThreadCreate", hookThreadCreate, realThreadCreate);
    install("epicsTimerQueueAllocate", hookTimerQueueAllocate, realTimerQueueAllocate);
    install("epicsTimerQueueCreateTimer", hookTimerCreate, realTimerCreate);
    // The name depends on the framework's headers, as chosen above; the same hook serves both.
    install(EPICS_EVENT_SIGNAL, hookEventSignal, realEventSignal);
    install("epicsEventWait", hookEventWait, realEventWait);
    install("epicsEventWaitWithTimeout", hookEventWaitWithTimeout, realEventWaitWithTimeout);
    install("epicsMessageQueueTrySend", hookQueueTrySend, realQueueTrySend);
    INSTALL_MAY_BLOCK(epicsMutexLock);
    INSTALL_MAY_BLOCK(epicsMessageQueueSend);
    INSTALL_MAY_BLOCK(epicsMessageQueueSendWithTimeout);
    install("epicsMessageQueueReceive", hookQueueReceive, realQueueReceive);
    INSTALL_MAY_BLOCK(epicsMessageQueueReceiveWithTimeout);
    INSTALL_MAY_BLOCK(epicsThreadSleep);
#ifdef epicsAtExit
    INSTALL_MAY_BLOCK(epicsAtExit3);
#else
    INSTALL_MAY_BLOCK(epicsAtExit);
#endif
    INSTALL_MAY_BLOCK(iocshRegister);
    INSTALL_MAY_BLOCK(epicsTimerStartDelay);
    INSTALL_MAY_BLOCK(epicsTimerCancel);
    INSTALL_MAY_BLOCK(dbScanLock);
    INSTALL_MAY_BLOCK(dbScanUnlock);
    INSTALL_MAY_BLOCK(scanIoInit);
    // Until seamInterruptEnter() has run on a thread, mayBlock() lets all of that thread's calls
    // through.
    sim::setInterruptMarks(seamInterruptEnter, seamInterruptExit);
}

} // namespace

extern "C" {

// 1 fails the next allocation, 3 lets two pass and fails the third, and 0 disarms.
void seamFailAllocation(int n) { failAllocationIn = n; }

void seamFailCreate(seamObjKind kind, int n) { failCreateIn[kind] = n; }

// Zeroes the counts without touching the objects themselves: a block allocated before the reset
// and freed after it takes the live count to -1. Event holds, the signal and receive hooks and the
// queue refusals keep their state.
void seamFaultReset(void)
{
    failAllocationIn = 0;
    allocationsLive = 0;
    for (int k = 0; k < seamObjKinds; ++k) {
        failCreateIn[k] = 0;
        created[k] = 0;
        live[k] = 0;
    }
}

int seamAllocationsLive(void) { return allocationsLive; }
int seamObjectsCreated(seamObjKind kind) { return created[kind]; }
int seamObjectsLive(seamObjKind kind) { return live[kind]; }

// Sets a flag, not a depth, so the first exit ends the context even after two enters. Enter and
// exit must run on the same thread.
void seamInterruptEnter(void) { inInterrupt = true; }
void seamInterruptExit(void) { inInterrupt = false; }
int seamInInterrupt(void) { return inInterrupt; }

// Threads already asleep when this is turned on are held too once their event arrives, because the
// flag is read after the wait. Turning it off releases all held threads at once.
void seamEventHoldWoken(int on)
{
    std::lock_guard<std::mutex> guard(eventLock);
    holdWoken = on != 0;
    if (!holdWoken) holdReleased.notify_all();
}

int seamEventSleepers(epicsEventOSD *event)
{
    std::lock_guard<std::mutex> guard(eventLock);
    // Uses find() so that asking about an unknown event does not add an entry. The count rises
    // just before the real wait begins, so 1 can also mean a thread about to sleep.
    auto found = sleepers.find(event);
    return found == sleepers.end() ? 0 : found->second;
}

int seamEventHeld(void)
{
    std::lock_guard<std::mutex> guard(eventLock);
    return held;
}

// A null pointer removes the hook.
void seamEventSetSignalHook(void (*hook)(epicsEventOSD *event)) { signalHook = hook; }

unsigned long seamMessageQueueRefused(epicsMessageQueueOSD *queue)
{
    // Gives 0 for a queue that never refused a message, without taking up an entry for it.
    Refusals *r = refusalsOf(queue, false);
    return r ? r->count.load() : 0;
}

void seamSetReceiveHook(void (*hook)(epicsMessageQueueOSD *queue, void *message, int length))
{
    receiveHook = hook;
}

// Settled once installSeams() has run; 0 means that no call of the library is being intercepted.
int seamHookedSlots(void) { return hookedSlots; }

} // extern "C"
