// dbLock.cpp: record locks. Each record starts in a lock set of its own,
// found by the record's address and kept until the process ends (records
// are never freed); iocInit joins the sets of linked records.
#include <mutex>
#include <unordered_map>
#include <vector>

#include "dbLock.h"
#include "dbLockPvt.h"
#include "hostInternal.h"

namespace {

struct LockSet {
    std::recursive_mutex mutex;
    std::vector<const dbCommon *> members;
};

struct Locks {
    std::mutex lock;
    std::unordered_map<const dbCommon *, LockSet *> byRecord;
    std::vector<LockSet *> emptied;  // sets merged away, kept reachable
};

Locks &locks()
{
    static auto *l = new Locks;  // never destroyed: used at exit
    return *l;
}

LockSet *setOf(Locks &l, const dbCommon *precord)
{
    LockSet *&set = l.byRecord[precord];
    if (!set) {
        set = new LockSet;
        set->members.push_back(precord);
    }
    return set;
}

std::recursive_mutex *recordLock(const dbCommon *precord)
{
    Locks &l = locks();
    std::lock_guard<std::mutex> guard(l.lock);
    return &setOf(l, precord)->mutex;
}

}  // namespace

namespace host {

void joinLockSets(dbCommon *a, dbCommon *b)
{
    if (!a || !b)
        return;
    Locks &l = locks();
    std::lock_guard<std::mutex> guard(l.lock);
    LockSet *keep = setOf(l, a);
    LockSet *merge = setOf(l, b);
    if (keep == merge)
        return;
    if (keep->members.size() < merge->members.size())
        std::swap(keep, merge);
    for (const dbCommon *member : merge->members) {
        keep->members.push_back(member);
        l.byRecord[member] = keep;
    }
    merge->members.clear();
    l.emptied.push_back(merge);
}

bool sameLockSet(const dbCommon *a, const dbCommon *b)
{
    Locks &l = locks();
    std::lock_guard<std::mutex> guard(l.lock);
    return setOf(l, a) == setOf(l, b);
}

}  // namespace host

extern "C" {

void dbScanLock(dbCommon *precord)
{
    host::checkBlocking("dbScanLock");
    if (precord)
        recordLock(precord)->lock();
}

void dbScanUnlock(dbCommon *precord)
{
    if (precord)
        recordLock(precord)->unlock();
}

}  // extern "C"
