// epicsEvent.cpp: binary events, as weak as the framework's own on Linux.
//
// The framework's event is a flag, a mutex and a condition variable: a
// signal fills the flag and wakes one waiter; the woken waiter empties the
// flag and reports success without looking at it again. So between the
// signal and the woken waiter's return, a try-wait (or a waiter that has
// not slept yet) may take the same signal: one signal can let two callers
// through. Callers must be correct on that, and this layer keeps it.
//
// Here the state is one atomic word, the full flag and the number of
// sleeping waiters, and a semaphore carries wake-ups: a signal fills the
// event and, if someone sleeps, hands one of them a wake-up as well.
// Signalling takes no lock, so it completes from interrupt context even
// while a thread is preempted inside an event call.
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "epicsEvent.h"
#include "errlog.h"
#include "hostInternal.h"
#include "hostWake.h"

namespace {
constexpr std::uint32_t fullBit = 0x80000000u;
constexpr std::uint32_t sleeperMask = ~fullBit;
}  // namespace

struct epicsEventOSD {
    std::atomic<std::uint32_t> state;   // fullBit | sleepers
    sem_t wake;
};

namespace {

// Test hook: woken waiters stop before they take the event while set.
std::atomic<bool> holdWoken{false};
std::mutex holdLock;
std::condition_variable holdChanged;
std::atomic<void (*)(epicsEventId)> signalHook{nullptr};

void semWait(sem_t *sem)
{
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
}

bool take(epicsEventOSD *ev)
{
    std::uint32_t s = ev->state.load();
    while (s & fullBit) {
        if (ev->state.compare_exchange_weak(s, s & ~fullBit))
            return true;
    }
    return false;
}

// Takes a full event, or else registers as a sleeper; true if taken. On
// a multiprocessor it first spins a little for a signal, which usually
// comes soon when a thread waits for an interrupt's answer.
bool takeOrRegister(epicsEventOSD *ev)
{
    if (host::spinUntil([ev] { return (ev->state.load(std::memory_order_relaxed) & fullBit) != 0; }) &&
        take(ev))
        return true;
    std::uint32_t s = ev->state.load();
    for (;;) {
        if (s & fullBit) {
            if (ev->state.compare_exchange_weak(s, s & ~fullBit))
                return true;
        } else if (ev->state.compare_exchange_weak(s, s + 1)) {
            return false;
        }
    }
}

// A woken waiter empties the event and succeeds, whatever happened to the
// flag since the signal.
epicsEventWaitStatus woken(epicsEventOSD *ev)
{
    if (holdWoken.load()) {
        std::unique_lock<std::mutex> hold(holdLock);
        holdChanged.wait(hold, [] { return !holdWoken.load(); });
    }
    ev->state.fetch_and(sleeperMask);
    return epicsEventWaitOK;
}

// After a timed-out sleep: withdraws the registration, or, if a signaller
// already handed a wake-up over, collects it. True if one was handed.
bool withdraw(epicsEventOSD *ev)
{
    std::uint32_t s = ev->state.load();
    while (s & sleeperMask) {
        if (ev->state.compare_exchange_weak(s, s - 1))
            return false;
    }
    semWait(&ev->wake);
    return true;
}

}  // namespace

extern "C" {

epicsEventId epicsEventCreate(epicsEventInitialState initialState)
{
    if (!host::tryCreate(hostObjEvent))
        return nullptr;
    auto *ev = new (std::nothrow) epicsEventOSD;
    if (!ev)
        return nullptr;
    if (sem_init(&ev->wake, 0, 0) != 0) {
        delete ev;
        return nullptr;
    }
    ev->state.store(initialState == epicsEventFull ? fullBit : 0);
    host::created(hostObjEvent);
    return ev;
}

epicsEventId epicsEventMustCreate(epicsEventInitialState initialState)
{
    epicsEventId ev = epicsEventCreate(initialState);
    if (!ev) {
        std::fprintf(stderr, "epicsEventMustCreate: cannot create an event\n");
        std::abort();
    }
    return ev;
}

void epicsEventDestroy(epicsEventId id)
{
    if (!id)
        return;
    sem_destroy(&id->wake);
    delete id;
    host::destroyed(hostObjEvent);
}

void epicsEventSignal(epicsEventId id)
{
    if (!id)
        return;
    std::uint32_t s = id->state.load();
    bool handOver = false;
    for (;;) {
        if (s & fullBit)
            break;
        handOver = (s & sleeperMask) != 0;
        // fill it, and take one sleeper off the count if there is one
        if (id->state.compare_exchange_weak(s, (s | fullBit) - (handOver ? 1 : 0)))
            break;
    }
    if (handOver)
        sem_post(&id->wake);
    if (auto hook = signalHook.load())
        hook(id);
}

epicsEventWaitStatus epicsEventWait(epicsEventId id)
{
    host::checkBlocking("epicsEventWait");
    if (!id)
        return epicsEventWaitError;
    if (takeOrRegister(id))
        return epicsEventWaitOK;
    semWait(&id->wake);
    return woken(id);
}

epicsEventWaitStatus epicsEventWaitWithTimeout(epicsEventId id, double timeOut)
{
    if (std::isnan(timeOut)) {
        // The framework's wait makes no deadline of it: a full event is
        // taken, on an empty one the wait fails.
        if (!id)
            return epicsEventWaitError;
        if (take(id))
            return epicsEventWaitOK;
        errlogPrintf("epicsEvent pthread_cond_timedwait failed: error Invalid argument\n");
        return epicsEventWaitError;
    }
    if (!(timeOut > 0))
        return epicsEventTryWait(id);
    host::checkBlocking("epicsEventWaitWithTimeout");
    if (!id)
        return epicsEventWaitError;
    if (takeOrRegister(id))
        return epicsEventWaitOK;
    timespec deadline = host::deadlineAfter(timeOut);
    for (;;) {
        if (sem_timedwait(&id->wake, &deadline) == 0)
            return woken(id);
        if (errno == EINTR)
            continue;
        if (errno != ETIMEDOUT)
            return epicsEventWaitError;
        return withdraw(id) ? woken(id) : epicsEventWaitTimeout;
    }
}

epicsEventWaitStatus epicsEventTryWait(epicsEventId id)
{
    if (!id)
        return epicsEventWaitError;
    return take(id) ? epicsEventWaitOK : epicsEventWaitTimeout;
}

// ---- test hooks ----------------------------------------------------------

void hostEventHoldWoken(int on)
{
    {
        std::lock_guard<std::mutex> hold(holdLock);
        holdWoken.store(on != 0);
    }
    holdChanged.notify_all();
}

int hostEventSleepers(epicsEventId id)
{
    return id ? static_cast<int>(id->state.load() & sleeperMask) : 0;
}

void hostEventSetSignalHook(void (*hook)(epicsEventId))
{
    signalHook.store(hook);
}

}  // extern "C"
