// iocInit.cpp: bringing the IOC up, in the framework's order: drivers,
// device support, records (two passes around link resolution), device
// support again, scan lists, PINI processing, then scanning.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "dbAccess.h"
#include "dbAccessPvt.h"
#include "dbScanPvt.h"
#include "dbStore.h"
#include "epicsExit.h"
#include "errlog.h"
#include "hostInternal.h"
#include "hostIoc.h"
#include "hostRegistry.h"
#include "iocInit.h"
#include "recSupport.h"

namespace host {
namespace db {

namespace {

// Takes the IOC from loaded records to running scans in two stages, which iocInit chains: a build
// that initialises drivers, device support and records, and a run that starts scanning. The Store
// supplies the drivers, devices and records that the helpers walk. One state variable enforces the
// order: the build is accepted once, and the run only after it.
enum class State { virgin, built, running };
State state = State::virgin;

constexpr epicsEnum16 piniYes = 1, piniRun = 2, piniRunning = 3;

void banner()
{
    std::printf("############################################################################\n"
                "## EPICS R3.14.12.8 interface: tip810can host layer\n"
                "## Host layer built %s\n"
                "############################################################################\n",
                __DATE__);
    std::fflush(stdout);
}

void initDrivers()
{
    for (const Driver &driver : Store::get().drivers) {
        if (!driver.table || !driver.table->init)
            continue;
        long status = functionCast<long (*)()>(driver.table->init)();
        if (status)
            errlogPrintf("iocInit: driver %s init failed: status %ld\n", driver.name.c_str(), status);
    }
}

// The init entry of every device support table (once each), before
// (after = 0) and after (1) the records.
void initDevices(int after)
{
    // Tables are compared by address and the list lives for one call, so a table shared by two
    // record types gets one init(0) and, in the later call, one init(1).
    std::vector<dset *> done;
    int count = 0;
    const RecordType *const *types = recordTypes(&count);
    for (int t = 0; t < count; t++) {
        for (const DeviceSupport &device : Store::get().devices(*types[t])) {
            dset *table = device.table;
            if (!table || !table->init || std::find(done.begin(), done.end(), table) != done.end())
                continue;
            done.push_back(table);
            functionCast<long (*)(int)>(table->init)(after);
        }
    }
}

// Pass 0 links the record to its support; pass 1 (after the links are
// resolved) initialises it. Counts the records that failed.
int initRecords()
{
    std::vector<RecordNode *> records = Store::get().records();
    for (RecordNode *node : records) {
        dbCommon *precord = node->record;
        precord->rset = node->type->rset;
        precord->pact = FALSE;
        const DeviceSupport *device = Store::get().deviceOf(precord);
        precord->dset = device ? device->table : nullptr;
        node->type->ops->initRecord(precord, 0);
    }
    // Every record needs its rset, dset and pass 0 behind it here, since a link in one record can
    // lead to any other.
    resolveLinks();
    // Only pass 1 results count, and a failure does not stop the loop.
    int failed = 0;
    for (RecordNode *node : records) {
        if (node->type->ops->initRecord(node->record, 1))
            failed++;
    }
    return failed;
}

// Records with that PINI, phase by phase from the lowest PHAS.
void processPini(epicsEnum16 pini)
{
    std::vector<RecordNode *> records = Store::get().records();
    // With phases 0, 2 and 2, the first sweep matches nothing and finds 0, the second processes 0
    // and finds 2, and the third processes both and finds no more.
    int phase = SHRT_MIN;
    for (;;) {
        // One above the largest short, so no PHAS can equal it and it can mean that no higher
        // phase is left.
        int nextPhase = SHRT_MAX + 1;
        for (RecordNode *node : records) {
            dbCommon *precord = node->record;
            if (precord->pini != pini)
                continue;
            if (precord->phas == phase) {
                dbScanLock(precord);
                dbProcess(precord);
                dbScanUnlock(precord);
            } else if (precord->phas > phase && precord->phas < nextPhase) {
                nextPhase = precord->phas;
            }
        }
        if (nextPhase == SHRT_MAX + 1)
            return;
        phase = nextPhase;
    }
}

void stopScanning(void *)
{
    scanStop();
}

}  // namespace

}  // namespace db
}  // namespace host

extern "C" {

int iocBuild(void)
{
    using namespace host::db;
    if (state != State::virgin) {
        errlogPrintf("iocBuild: IOC can only be initialized once\n");
        return -1;
    }
    errlogPrintf("Starting iocInit\n");
    banner();
    state = State::built;
    Store::get().iocInitialised = true;
    host::runRegistrars();
    initDrivers();
    initDevices(0);
    int failed = initRecords();
    // Exit handlers run last registered first, so scanning stops before the handlers that drivers
    // or records registered during the steps above get their turn.
    epicsAtExit(stopScanning, nullptr);
    initDevices(1);
    scanInit();
    processPini(piniYes);
    // Failed records leave the return value at 0, so iocRun still follows; the flag makes the
    // shell count the line as failed.
    if (failed) {
        errlogPrintf("iocInit: %d record%s failed to initialise\n", failed, failed == 1 ? "" : "s");
        hostShellCommandFailed();
    }
    return 0;
}

int iocRun(void)
{
    using namespace host::db;
    if (state != State::built) {
        errlogPrintf("iocRun: IOC not paused\n");
        return -1;
    }
    processPini(piniRun);
    scanRun();
    state = State::running;
    errlogPrintf("iocRun: All initialization complete\n");
    processPini(piniRunning);
    return 0;
}

int iocInit(void)
{
    // A failed build skips the run. The logical or turns -1 into 1, so callers must test for
    // non-zero, not for a negative value.
    return iocBuild() || iocRun();
}

}  // extern "C"
