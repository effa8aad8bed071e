// epicsThread.cpp: named threads with the framework's priorities.
//
// Where the process may use real-time scheduling, a thread runs as the
// framework's do on Linux: SCHED_FIFO, its priority 0..99 mapped linearly
// onto the range of FIFO priorities the process may use. Elsewhere it runs
// unprivileged under the default policy, as the framework's then do; the
// priority is recorded either way.
#include <pthread.h>
#include <sched.h>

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

// The FIFO priorities the process may use, found once as the framework
// finds them: in a helper thread, the lowest is tried; if that is
// allowed, a binary search finds the highest allowed (a resource limit
// may hold it below the policy's maximum).
struct FifoRange {
    bool usable = false;
    int min = 0;
    int max = 0;
};

bool tryFifo(int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void *findFifoRange(void *arg)
{
    auto *range = static_cast<FifoRange *>(arg);
    int low = sched_get_priority_min(SCHED_FIFO);
    int high = sched_get_priority_max(SCHED_FIFO);
    if (low < 0 || high < 0 || !tryFifo(low))
        return nullptr;
    range->min = low;
    while (low < high) {
        int middle = (low + high) / 2;
        if (tryFifo(middle))
            low = middle + 1;
        else
            high = middle;
    }
    range->max = tryFifo(high) ? high : high - 1;
    range->usable = true;
    return nullptr;
}

const FifoRange &fifoRange()
{
    static const FifoRange range = [] {
        FifoRange found;
        pthread_t helper;
        if (pthread_create(&helper, nullptr, findFifoRange, &found) == 0)
            pthread_join(helper, nullptr);
        return found;
    }();
    return range;
}

// Puts the calling thread under SCHED_FIFO at the framework's mapping of
// the priority, where that is allowed.
void schedule(unsigned int priority)
{
    const FifoRange &range = fifoRange();
    if (!range.usable)
        return;
    int os = range.max;
    if (range.max != range.min) {
        double slope = (range.max - range.min) / 100.0;
        os = static_cast<int>(priority * slope + range.min);
    }
    tryFifo(os);
}

void enter(const std::string &name, unsigned int priority)
{
    self.name = name;
    self.priority = priority;
    self.known = true;
    schedule(priority);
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

namespace {
thread_local bool mayBlock = false;
}  // namespace

bool threadMayBlock()
{
    return mayBlock;
}

ThreadMayBlock::ThreadMayBlock() : was_(mayBlock)
{
    mayBlock = true;
}

ThreadMayBlock::~ThreadMayBlock()
{
    mayBlock = was_;
}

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
