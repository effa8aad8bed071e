// epicsThread.cpp: named threads; the priority is recorded, not applied
// (no real-time privileges are needed).
#include <pthread.h>

#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "epicsThread.h"
#include "hostInternal.h"

struct epicsThreadOSD {
    std::string name;
    unsigned int priority;
    unsigned int stackSize;
    EPICSTHREADFUNC func;
    void *parm;
};

namespace {

struct ThreadInfo {
    std::string name;
    unsigned int priority = 0;
    bool known = false;
};

thread_local ThreadInfo self;

void enter(const std::string &name, unsigned int priority)
{
    self.name = name;
    self.priority = priority;
    self.known = true;
    // The kernel keeps 15 characters; the name helps in debuggers only.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void *runThread(void *arg)
{
    auto *thread = static_cast<epicsThreadOSD *>(arg);
    enter(thread->name, thread->priority);
    thread->func(thread->parm);
    delete thread;
    host::destroyed(hostObjThread);
    return nullptr;
}

}  // namespace

namespace host {

std::thread startThread(const char *name, unsigned int priority, std::function<void()> body)
{
    std::string copy(name);
    return std::thread([copy, priority, body]() {
        enter(copy, priority);
        body();
    });
}

}  // namespace host

extern "C" {

unsigned int epicsThreadGetStackSize(epicsThreadStackSizeClass size)
{
    switch (size) {
    case epicsThreadStackSmall:
        return 0x20000;
    case epicsThreadStackMedium:
        return 0x40000;
    case epicsThreadStackBig:
        return 0x80000;
    }
    return 0x40000;
}

epicsThreadId epicsThreadCreate(const char *name, unsigned int priority, unsigned int stackSize,
                                EPICSTHREADFUNC funptr, void *parm)
{
    if (!funptr || !host::tryCreate(hostObjThread))
        return nullptr;
    auto *thread = new (std::nothrow) epicsThreadOSD{name ? name : "", priority, stackSize, funptr, parm};
    if (!thread)
        return nullptr;

    // The system's default stack is kept when it is larger than the one
    // asked for: sanitizers need the room.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    size_t defaultSize = 0;
    pthread_attr_getstacksize(&attr, &defaultSize);
    if (stackSize > defaultSize)
        pthread_attr_setstacksize(&attr, stackSize);

    host::created(hostObjThread);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, runThread, thread);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        host::destroyed(hostObjThread);
        delete thread;
        return nullptr;
    }
    return thread;
}

void epicsThreadSleep(double seconds)
{
    host::checkBlocking("epicsThreadSleep");
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    else
        std::this_thread::yield();
}

const char *hostThreadNameSelf(void)
{
    return self.known ? self.name.c_str() : nullptr;
}

unsigned int hostThreadPrioritySelf(void)
{
    return self.known ? self.priority : 0;
}

}  // extern "C"
