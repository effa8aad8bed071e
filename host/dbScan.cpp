// dbScan.cpp: I/O-interrupt scan lists. A list keeps its records per
// priority; a request queues one callback per non-empty priority, which
// processes each record of that priority under its lock.
#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <new>
#include <vector>

#include "callback.h"
#include "dbAccess.h"
#include "dbCommon.h"
#include "dbScan.h"
#include "devSup.h"
#include "errlog.h"
#include "hostInternal.h"
#include "hostScan.h"
#include "menuScan.h"

// Where a record with SCAN "I/O Intr" is listed (the record's spvt).
struct scan_element {
    // Lets hostScanIoDelete reach the list from the record alone.
    IOSCANPVT list;
    // The priority at the time of adding. Removal uses this copy, so it looks in the right vector
    // even if PRIO has changed since.
    int priority;
};

struct io_scan_list {
    std::mutex lock;  // guards records and elements
    std::vector<dbCommon *> records[NUM_CALLBACK_PRIORITIES];
    // A std::list keeps its elements at fixed addresses as others come and go, which the spvt
    // pointers rely on.
    std::list<scan_element> elements;  // owned here, so they stay reachable
    // Mirrors the size of each records vector, so scanIoRequest can skip empty priorities without
    // taking the lock.
    std::atomic<int> count[NUM_CALLBACK_PRIORITIES];
    CALLBACK callback[NUM_CALLBACK_PRIORITIES];
};

namespace {

void scanList(CALLBACK *pcb)
{
    auto *list = static_cast<io_scan_list *>(pcb->user);
    std::vector<dbCommon *> records;
    {
        std::lock_guard<std::mutex> guard(list->lock);
        // Works on a copy so that the list lock is not held while records are processed. A record
        // removed after the copy is still processed in this pass.
        records = list->records[pcb->priority];
    }
    for (dbCommon *precord : records) {
        dbScanLock(precord);
        dbProcess(precord);
        dbScanUnlock(precord);
    }
}

using GetIointInfo = long (*)(int cmd, dbCommon *precord, IOSCANPVT *ppvt);

GetIointInfo getIointInfo(dbCommon *precord)
{
    // get_ioint_info is the fourth function of the table, so a table whose number is 3 ends before
    // it and the pointer must not be read.
    if (!precord->dset || precord->dset->number < 4 || !precord->dset->get_ioint_info)
        return nullptr;
    return host::functionCast<GetIointInfo>(precord->dset->get_ioint_info);
}

}  // namespace

extern "C" {

void scanIoInit(IOSCANPVT *ppioscanpvt)
{
    if (!ppioscanpvt)
        return;
    // C callers cannot handle an exception, so a failed allocation stores null instead;
    // scanIoRequest ignores such a list and hostScanIoAdd reports it.
    auto *list = new (std::nothrow) io_scan_list;
    if (list) {
        host::keepForever(list);
        for (int p = 0; p < NUM_CALLBACK_PRIORITIES; p++) {
            list->count[p].store(0);
            list->callback[p] = CALLBACK{scanList, p, list, nullptr};
        }
    }
    *ppioscanpvt = list;
}

void scanIoRequest(IOSCANPVT pioscanpvt)
{
    // Requests made before interruptAccept is set are dropped, not saved for later.
    if (!pioscanpvt || !__atomic_load_n(&interruptAccept, __ATOMIC_ACQUIRE))
        return;
    for (int p = 0; p < NUM_CALLBACK_PRIORITIES; p++) {
        if (pioscanpvt->count[p].load() > 0)
            callbackRequest(&pioscanpvt->callback[p]);
    }
}

// Once precord is known to be non-null, each failure sets SCAN back to Passive, so the field does
// not claim a list the record is not in.
long hostScanIoAdd(dbCommon *precord)
{
    if (!precord)
        return -1;
    GetIointInfo info = getIointInfo(precord);
    if (!info) {
        errlogPrintf("%s: I/O Intr scan needs get_ioint_info\n", precord->name);
        precord->scan = menuScanPassive;
        return -1;
    }
    // PRIO becomes an array index below, so it is checked before device support is asked for the
    // list.
    if (precord->prio >= NUM_CALLBACK_PRIORITIES) {
        errlogPrintf("%s: bad PRIO %u\n", precord->name, static_cast<unsigned>(precord->prio));
        precord->scan = menuScanPassive;
        return -1;
    }
    IOSCANPVT list = nullptr;
    // Command 0 announces that the record joins the list; hostScanIoDelete passes 1 when it
    // leaves.
    long status = info(0, precord, &list);
    if (status) {
        precord->scan = menuScanPassive;
        return status;
    }
    if (!list) {
        errlogPrintf("%s: device support gave no I/O Intr list\n", precord->name);
        precord->scan = menuScanPassive;
        return -1;
    }
    scan_element *element;
    // The insertions may throw when memory runs out, and the exception must not cross the C
    // interface.
    try {
        std::lock_guard<std::mutex> guard(list->lock);
        list->elements.push_back(scan_element{list, precord->prio});
        element = &list->elements.back();
        list->records[element->priority].push_back(precord);
        list->count[element->priority].fetch_add(1);
    } catch (...) {
        precord->scan = menuScanPassive;
        return -1;
    }
    precord->spvt = element;
    return 0;
}

long hostScanIoDelete(dbCommon *precord)
{
    if (!precord || !precord->spvt)
        return -1;
    scan_element *element = precord->spvt;
    // Device support is told of the removal, but the list it returns is ignored: the element
    // records where the record was actually added.
    if (GetIointInfo info = getIointInfo(precord)) {
        IOSCANPVT ignored = nullptr;
        info(1, precord, &ignored);
    }
    io_scan_list *list = element->list;
    {
        std::lock_guard<std::mutex> guard(list->lock);
        auto &records = list->records[element->priority];
        auto found = std::find(records.begin(), records.end(), precord);
        // The count drops only if a record was erased, keeping it equal to the vector's size.
        if (found != records.end()) {
            records.erase(found);
            list->count[element->priority].fetch_sub(1);
        }
        for (auto e = list->elements.begin(); e != list->elements.end(); ++e) {
            // Matched by address. Erasing frees the element, so its priority has to be read before
            // this point.
            if (&*e == element) {
                list->elements.erase(e);
                break;
            }
        }
    }
    // The element is gone, so the pointer is cleared; a second call then returns -1.
    precord->spvt = nullptr;
    return 0;
}

// Adds the counts without the lock, so the total may mix states while records are being added or
// removed.
int hostScanIoCount(IOSCANPVT pioscanpvt)
{
    if (!pioscanpvt)
        return 0;
    int total = 0;
    for (int p = 0; p < NUM_CALLBACK_PRIORITIES; p++)
        total += pioscanpvt->count[p].load();
    return total;
}

}  // extern "C"
