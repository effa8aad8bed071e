// epicsEvent.cpp: binary events.
//
// The state word is 1 when the event is full, 0 when empty, and -n when n
// threads wait. A signal either fills the event or hands it directly to
// one waiter (count up, post the semaphore), so signals never accumulate
// and signalling takes no lock: it is safe from interrupt context.
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "epicsEvent.h"
#include "hostInternal.h"

struct epicsEventOSD {
    std::atomic<int> state;
    sem_t wake;
};

namespace {

void semWait(sem_t *sem)
{
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
}

bool take(epicsEventOSD *ev)
{
    int full = 1;
    return ev->state.compare_exchange_strong(full, 0);
}

// Registers as a waiter unless the event is full, in which case it is
// taken; true if it was taken.
bool takeOrRegister(epicsEventOSD *ev)
{
    int s = ev->state.load();
    for (;;) {
        if (s == 1) {
            if (ev->state.compare_exchange_weak(s, 0))
                return true;
        } else if (ev->state.compare_exchange_weak(s, s - 1)) {
            return false;
        }
    }
}

// After a timed-out wait: withdraws the registration, or, if a signaller
// already handed the event over, collects the hand-off. True if handed.
bool withdraw(epicsEventOSD *ev)
{
    int s = ev->state.load();
    while (s < 0) {
        if (ev->state.compare_exchange_weak(s, s + 1))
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
    ev->state.store(initialState == epicsEventFull ? 1 : 0);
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
    int s = id->state.load();
    for (;;) {
        if (s == 1)
            return;
        if (s == 0) {
            if (id->state.compare_exchange_weak(s, 1))
                return;
        } else if (id->state.compare_exchange_weak(s, s + 1)) {
            sem_post(&id->wake);
            return;
        }
    }
}

epicsEventWaitStatus epicsEventWait(epicsEventId id)
{
    host::checkBlocking("epicsEventWait");
    if (!id)
        return epicsEventWaitError;
    if (!takeOrRegister(id))
        semWait(&id->wake);
    return epicsEventWaitOK;
}

epicsEventWaitStatus epicsEventWaitWithTimeout(epicsEventId id, double timeOut)
{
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
            return epicsEventWaitOK;
        if (errno == EINTR)
            continue;
        if (errno != ETIMEDOUT)
            return epicsEventWaitError;
        return withdraw(id) ? epicsEventWaitOK : epicsEventWaitTimeout;
    }
}

epicsEventWaitStatus epicsEventTryWait(epicsEventId id)
{
    if (!id)
        return epicsEventWaitError;
    return take(id) ? epicsEventWaitOK : epicsEventWaitTimeout;
}

}  // extern "C"
