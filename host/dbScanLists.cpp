// dbScanLists.cpp: periodic scan threads (one per period, records in
// PHAS order), I/O Intr lists and the one-off processing thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "dbAccess.h"
#include "dbCommon.h"
#include "dbLock.h"
#include "dbScanPvt.h"
#include "dbStore.h"
#include "epicsThread.h"
#include "errlog.h"
#include "hostInternal.h"
#include "hostScan.h"
#include "menuScan.h"

namespace host {
namespace db {

namespace {

// Sorts records by their SCAN value into periodic lists or I/O Intr lists and runs the threads
// that process them. scanInit has to come before scanRun fills its threads with work, because
// scanAdd ignores records until the lists are marked as built. One lock and one condition variable
// in Scanning serve the periodic threads, the one-off queue and shutdown. Threads take what they
// need under that lock and release it before processing a record.
constexpr int firstPeriodic = menuScan10_second;

struct PeriodicList {
    double period;
    const char *threadName;
    std::vector<dbCommon *> records;  // in PHAS order
};

struct Scanning {
    std::mutex lock;  // guards everything here
    std::condition_variable wake;
    bool listsBuilt = false;
    bool stopping = false;
    // Indexed by SCAN value minus firstPeriodic, so the order must be that of the menu.
    PeriodicList periodic[periodicScanCount] = {
        {10, "scan10", {}}, {5, "scan5", {}},     {2, "scan2", {}},     {1, "scan1", {}},
        {0.5, "scan0.5", {}}, {0.2, "scan0.2", {}}, {0.1, "scan0.1", {}},
    };
    std::deque<dbCommon *> once;
    std::vector<std::thread> threads;
};

Scanning &scanning()
{
    static auto *s = new Scanning;  // never destroyed: threads may outlive main
    return *s;
}

void processLocked(dbCommon *precord)
{
    dbScanLock(precord);
    dbProcess(precord);
    dbScanUnlock(precord);
}

void periodicThread(Scanning &s, PeriodicList &list)
{
    using Clock = std::chrono::steady_clock;
    // The period is a fractional number of seconds, which does not convert implicitly to the
    // clock's integer ticks.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(list.period));
    auto next = Clock::now();
    std::unique_lock<std::mutex> guard(s.lock);
    while (!s.stopping) {
        // A copy lets scanAdd and scanRemove change the list while this pass runs without the
        // lock.
        std::vector<dbCommon *> records = list.records;
        guard.unlock();
        for (dbCommon *precord : records)
            processLocked(precord);
        guard.lock();
        // Keep the rhythm, but do not make up for periods lost to a slow scan.
        next += period;
        auto now = Clock::now();
        // With a 0.1 s period and a pass of 0.35 s, next would be 0.1 while now is 0.35. Moving
        // next to now starts one pass at once instead of three to catch up.
        if (next < now)
            next = now;
        // scanOnce notifies the same condition variable, so the predicate keeps its wakeups from
        // cutting the period short.
        s.wake.wait_until(guard, next, [&s] { return s.stopping; });
    }
}

void onceThread(Scanning &s)
{
    std::unique_lock<std::mutex> guard(s.lock);
    for (;;) {
        s.wake.wait(guard, [&s] { return s.stopping || !s.once.empty(); });
        // Tested before the queue, so records still waiting at shutdown are not processed.
        if (s.stopping)
            return;
        dbCommon *precord = s.once.front();
        s.once.pop_front();
        guard.unlock();
        processLocked(precord);
        guard.lock();
    }
}

// Looks through all the periods rather than trusting SCAN, and does nothing if the record is
// absent.
void removeFromPeriodic(Scanning &s, dbCommon *precord)
{
    for (PeriodicList &list : s.periodic) {
        auto &records = list.records;
        records.erase(std::remove(records.begin(), records.end(), precord), records.end());
    }
}

void addToPeriodic(PeriodicList &list, dbCommon *precord)
{
    // Inserts before the first larger PHAS, so equal values keep their order of arrival. Adding
    // PHAS 1 to 0, 1, 2 places it just before the 2.
    auto at = std::find_if(list.records.begin(), list.records.end(),
                           [precord](const dbCommon *other) { return other->phas > precord->phas; });
    list.records.insert(at, precord);
}

}  // namespace

// Gives 0 for values that are not periodic. For example, firstPeriodic + 3 selects the fourth
// entry, 1 second.
double periodOf(int scan)
{
    int index = scan - firstPeriodic;
    if (index < 0 || index >= periodicScanCount)
        return 0;
    return scanning().periodic[index].period;
}

void scanInit()
{
    {
        Scanning &s = scanning();
        std::lock_guard<std::mutex> guard(s.lock);
        // Must be set before the loop, or scanAdd would return at once. The lock is released first
        // because scanAdd takes it too and the mutex is not recursive.
        s.listsBuilt = true;
    }
    for (RecordNode *node : Store::get().records())
        scanAdd(node->record);
}

void scanRun()
{
    Scanning &s = scanning();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        for (PeriodicList &list : s.periodic) {
            // The index raises the priority with the rate: the 10 s thread gets the base value,
            // the 0.1 s thread base + 6, and scanOnce below base + 10.
            unsigned priority = epicsThreadPriorityScanLow + static_cast<unsigned>(&list - s.periodic);
            s.threads.push_back(startThread(list.threadName, priority, [&s, &list] { periodicThread(s, list); }));
        }
        s.threads.push_back(startThread("scanOnce", epicsThreadPriorityScanLow + 10, [&s] { onceThread(s); }));
    }
    // Comes last, so that the scan threads have been started by the time I/O requests are
    // accepted.
    hostSetInterruptAccept(TRUE);
}

void scanStop()
{
    Scanning &s = scanning();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.stopping = true;
        // The threads are moved out and joined without the lock, since each needs it to see
        // stopping and leave. A second call finds nothing to join.
        threads.swap(s.threads);
    }
    s.wake.notify_all();
    for (std::thread &t : threads) {
        if (t.joinable())
            t.join();
    }
}

void scanAdd(dbCommon *precord)
{
    Scanning &s = scanning();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Records that arrive early are not lost: scanInit adds everything in the store.
        if (!s.listsBuilt)
            return;
        if (precord->scan >= firstPeriodic && precord->scan < firstPeriodic + periodicScanCount) {
            addToPeriodic(s.periodic[precord->scan - firstPeriodic], precord);
            return;
        }
    }
    // Reached with the lock released. Passive and Event records match neither branch and go on no
    // list.
    if (precord->scan == menuScanI_O_Intr) {
        hostScanIoAdd(precord);
    } else if (precord->scan > menuScan_1_second) {
        errlogPrintf("scanAdd detected illegal SCAN value for %s\n", precord->name);
    }
}

// Call this while SCAN still holds the old value, because the I/O Intr branch depends on it.
void scanRemove(dbCommon *precord)
{
    Scanning &s = scanning();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.listsBuilt)
            return;
        removeFromPeriodic(s, precord);
    }
    if (precord->scan == menuScanI_O_Intr && precord->spvt)
        hostScanIoDelete(precord);
}

void scanOnce(dbCommon *precord)
{
    Scanning &s = scanning();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.stopping)
            return;
        // Duplicates are kept, so a record requested twice is processed twice.
        s.once.push_back(precord);
    }
    // Periodic threads wait on the same variable, so waking just one could pick the wrong thread
    // and leave the queue waiting.
    s.wake.notify_all();
}

}  // namespace db
}  // namespace host
