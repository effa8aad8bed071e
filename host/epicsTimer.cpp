// epicsTimer.cpp: timer queues, each served by one thread; shared queues
// are kept per priority.
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "epicsTimer.h"
#include "hostInternal.h"
#include "hostTimer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Schedule = std::multimap<Clock::time_point, epicsTimerForC *>;

}  // namespace

struct epicsTimerQueueActiveForC {
    std::mutex lock;
    std::condition_variable wake;      // the thread: schedule changed or stop
    std::condition_variable finished;  // cancellers: a callback returned
    Schedule schedule;
    epicsTimerForC *running = nullptr;
    // A canceller on another thread waits for the running callback: the
    // callback's re-arming of its timer is undone when it returns.
    bool cancelWaiting = false;
    std::thread::id threadId;
    std::thread thread;
    bool stop = false;
    bool deleteOnStop = false;  // released from one of its own callbacks
    bool shared = false;
    unsigned int priority = 0;
    int references = 1;

    void serve();
};

struct epicsTimerForC {
    epicsTimerQueueActiveForC *queue;
    epicsTimerCallback callback;
    void *arg;
    bool pending = false;
    Schedule::iterator entry;
};

namespace {

struct SharedQueues {
    std::mutex lock;
    std::map<unsigned int, epicsTimerQueueActiveForC *> byPriority;
};

SharedQueues &sharedQueues()
{
    static auto *queues = new SharedQueues;  // never destroyed: used at exit
    return *queues;
}

void unschedule(epicsTimerForC *timer)
{
    if (timer->pending) {
        timer->queue->schedule.erase(timer->entry);
        timer->pending = false;
    }
}

void schedule(epicsTimerForC *timer, Clock::time_point when)
{
    unschedule(timer);
    timer->entry = timer->queue->schedule.emplace(when, timer);
    timer->pending = true;
}

Clock::time_point afterDelay(double seconds)
{
    if (!(seconds > 0))
        return Clock::now();
    if (seconds > 1e9)  // keep the conversion finite
        seconds = 1e9;
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
}

epicsTimerQueueActiveForC *newQueue(bool share, unsigned int priority)
{
    auto *queue = new (std::nothrow) epicsTimerQueueActiveForC;
    if (!queue)
        return nullptr;
    queue->shared = share;
    queue->priority = priority;
    try {
        queue->thread = host::startThread("timerQueue", priority, [queue]() { queue->serve(); });
    } catch (...) {
        delete queue;
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(queue->lock);
    queue->threadId = queue->thread.get_id();
    return queue;
}

}  // namespace

void epicsTimerQueueActiveForC::serve()
{
    std::unique_lock<std::mutex> guard(lock);
    while (!stop) {
        if (schedule.empty()) {
            wake.wait(guard);
            continue;
        }
        auto first = schedule.begin();
        // A copy: the entry may be erased while this waits.
        Clock::time_point due = first->first;
        if (due > Clock::now()) {
            wake.wait_until(guard, due);
            continue;
        }
        epicsTimerForC *timer = first->second;
        schedule.erase(first);
        timer->pending = false;
        running = timer;
        epicsTimerCallback callback = timer->callback;
        void *arg = timer->arg;
        guard.unlock();
        // The timer may be destroyed by its own callback: not touched after.
        callback(arg);
        guard.lock();
        // Alive: a canceller on another thread still holds it.
        if (cancelWaiting)
            unschedule(timer);
        cancelWaiting = false;
        running = nullptr;
        finished.notify_all();
    }
    if (deleteOnStop) {
        guard.unlock();
        thread.detach();
        delete this;
    }
}

namespace host {

epicsTimerQueueId acquireTimerQueue(bool share, unsigned int priority)
{
    if (!share)
        return newQueue(false, priority);
    SharedQueues &queues = sharedQueues();
    std::lock_guard<std::mutex> guard(queues.lock);
    auto found = queues.byPriority.find(priority);
    if (found != queues.byPriority.end()) {
        std::lock_guard<std::mutex> queueGuard(found->second->lock);
        found->second->references++;
        return found->second;
    }
    epicsTimerQueueActiveForC *queue = newQueue(true, priority);
    if (queue)
        queues.byPriority[priority] = queue;
    return queue;
}

epicsTimerId createTimer(epicsTimerQueueId queue, epicsTimerCallback callback, void *arg)
{
    if (!queue || !callback)
        return nullptr;
    return new (std::nothrow) epicsTimerForC{queue, callback, arg, false, {}};
}

}  // namespace host

extern "C" {

epicsTimerQueueId epicsTimerQueueAllocate(int okToShare, unsigned int threadPriority)
{
    if (!host::tryCreate(hostObjTimerQueue))
        return nullptr;
    epicsTimerQueueId queue = host::acquireTimerQueue(okToShare != 0, threadPriority);
    if (queue)
        host::created(hostObjTimerQueue);
    return queue;
}

// Timers still on the queue when the last reference goes are the
// caller's to destroy first, as with the framework.
void epicsTimerQueueRelease(epicsTimerQueueId queue)
{
    if (!queue)
        return;
    host::destroyed(hostObjTimerQueue);
    {
        SharedQueues &queues = sharedQueues();
        std::lock_guard<std::mutex> guard(queues.lock);
        std::lock_guard<std::mutex> queueGuard(queue->lock);
        if (--queue->references > 0)
            return;
        if (queue->shared)
            queues.byPriority.erase(queue->priority);
        queue->stop = true;
        // Released from one of its own callbacks: the thread cannot be
        // joined here and cleans up after itself.
        queue->deleteOnStop = std::this_thread::get_id() == queue->threadId;
        queue->wake.notify_all();
        if (queue->deleteOnStop)
            return;
    }
    queue->thread.join();
    delete queue;
}

epicsTimerId epicsTimerQueueCreateTimer(epicsTimerQueueId queue, epicsTimerCallback callback, void *arg)
{
    if (!queue || !callback || !host::tryCreate(hostObjTimer))
        return nullptr;
    epicsTimerId timer = host::createTimer(queue, callback, arg);
    if (timer)
        host::created(hostObjTimer);
    return timer;
}

void epicsTimerQueueDestroyTimer(epicsTimerQueueId, epicsTimerId id)
{
    if (!id)
        return;
    epicsTimerCancel(id);
    delete id;
    host::destroyed(hostObjTimer);
}

void epicsTimerStartTime(epicsTimerId id, const epicsTimeStamp *pTime)
{
    if (!id || !pTime)
        return;
    epicsTimeStamp now;
    epicsTimeGetCurrent(&now);
    double delay = (static_cast<double>(pTime->secPastEpoch) - now.secPastEpoch) +
                   (static_cast<double>(pTime->nsec) - now.nsec) * 1e-9;
    epicsTimerStartDelay(id, delay);
}

void epicsTimerStartDelay(epicsTimerId id, double delaySeconds)
{
    host::checkBlocking("epicsTimerStartDelay");
    if (!id)
        return;
    epicsTimerQueueActiveForC *queue = id->queue;
    std::lock_guard<std::mutex> guard(queue->lock);
    schedule(id, afterDelay(delaySeconds));
    queue->wake.notify_all();
}

void epicsTimerCancel(epicsTimerId id)
{
    host::checkBlocking("epicsTimerCancel");
    if (!id)
        return;
    epicsTimerQueueActiveForC *queue = id->queue;
    std::unique_lock<std::mutex> guard(queue->lock);
    bool ownThread = std::this_thread::get_id() == queue->threadId;
    // A callback running now may re-arm its timer before it returns: the
    // serving thread takes it off the schedule again before it could run.
    unschedule(id);
    while (!ownThread && queue->running == id) {
        queue->cancelWaiting = true;
        queue->finished.wait(guard);
        unschedule(id);
    }
}

}  // extern "C"
