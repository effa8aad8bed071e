// dbLock.cpp: one recursive lock per record, found by the record's
// address and kept until the process ends (records are never freed).
#include <mutex>
#include <unordered_map>

#include "dbLock.h"
#include "hostInternal.h"

namespace {

struct Locks {
    std::mutex lock;
    std::unordered_map<const dbCommon *, std::recursive_mutex *> byRecord;
};

std::recursive_mutex *recordLock(const dbCommon *precord)
{
    static auto *locks = new Locks;  // never destroyed: used at exit
    std::lock_guard<std::mutex> guard(locks->lock);
    std::recursive_mutex *&lock = locks->byRecord[precord];
    if (!lock)
        lock = new std::recursive_mutex;
    return lock;
}

}  // namespace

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
