// hostHooks.cpp: failure injection and leak counters.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "hostInternal.h"

namespace {

// A countdown per injection point: n > 0 means the n-th attempt from now
// fails. Decremented with a compare-and-swap so that concurrent attempts
// agree on which one is the n-th.
struct Countdown {
    std::atomic<int> left{0};

    // Replaces whatever count was left; zero or a negative n disarms.
    void arm(int n) { left.store(n > 0 ? n : 0); }

    bool fires()
    {
        int n = left.load();
        while (n > 0) {
            // A failed exchange reloads n, so the loop retries with the current count and gives up
            // once it reaches zero. Armed with 2, the first call leaves 1 and returns false, the
            // second leaves 0 and returns true, and later calls return false until it is armed
            // again.
            if (left.compare_exchange_weak(n, n - 1))
                return n == 1;
        }
        return false;
    }
};

Countdown allocationFailure;
Countdown createFailure[hostObjKinds];
std::atomic<int> allocationsLive{0};
std::atomic<int> objectsCreated[hostObjKinds];
std::atomic<int> objectsLive[hostObjKinds];

bool validKind(hostObjKind kind)
{
    return kind >= 0 && kind < hostObjKinds;
}

}  // namespace

namespace host {

void keepForever(const void *object)
{
    static auto *kept = new std::vector<const void *>;  // never destroyed
    static auto *lock = new std::mutex;
    std::lock_guard<std::mutex> guard(*lock);
    kept->push_back(object);
}

bool tryCreate(hostObjKind kind)
{
    // Asking uses up one step of an armed countdown, so a creator should ask once per attempt.
    return !createFailure[kind].fires();
}

void created(hostObjKind kind)
{
    objectsCreated[kind].fetch_add(1);
    objectsLive[kind].fetch_add(1);
}

void destroyed(hostObjKind kind)
{
    objectsLive[kind].fetch_sub(1);
}

}  // namespace host

extern "C" {

void hostFailAllocation(int n)
{
    allocationFailure.arm(n);
}

void hostFailCreate(hostObjKind kind, int n)
{
    if (validKind(kind))
        createFailure[kind].arm(n);
}

void hostFaultReset(void)
{
    allocationFailure.arm(0);
    // Blocks still allocated now are subtracted when freed later, so resetting while some are live
    // takes the count below zero; the object counts behave the same way.
    allocationsLive.store(0);
    for (int k = 0; k < hostObjKinds; k++) {
        createFailure[k].arm(0);
        objectsCreated[k].store(0);
        objectsLive[k].store(0);
    }
}

int hostAllocationsLive(void)
{
    return allocationsLive.load();
}

int hostObjectsCreated(hostObjKind kind)
{
    return validKind(kind) ? objectsCreated[kind].load() : 0;
}

int hostObjectsLive(hostObjKind kind)
{
    return validKind(kind) ? objectsLive[kind].load() : 0;
}

void *hostLibCalloc(size_t count, size_t size)
{
    // An injected failure returns before the heap is touched, so the live count stays unchanged.
    if (allocationFailure.fires())
        return nullptr;
    void *p = std::calloc(count, size);
    if (p)
        allocationsLive.fetch_add(1);
    return p;
}

void *hostLibMalloc(size_t size)
{
    if (allocationFailure.fires())
        return nullptr;
    void *p = std::malloc(size);
    if (p)
        allocationsLive.fetch_add(1);
    return p;
}

void hostLibFree(void *ptr)
{
    // Failed allocations were never counted, so freeing null must not lower the count.
    if (!ptr)
        return;
    allocationsLive.fetch_sub(1);
    std::free(ptr);
}

}  // extern "C"
