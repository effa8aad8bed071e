// Record locks, I/O-interrupt scan lists and dbProcess.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alarm.h"
#include "callback.h"
#include "dbAccess.h"
#include "dbCommon.h"
#include "dbLock.h"
#include "dbScan.h"
#include "devSup.h"
#include "hostHooks.h"
#include "hostScan.h"
#include "support/counter.h"
#include "menuScan.h"
#include "recSup.h"

namespace {

// The main thread takes one record's lock twice while a second thread first locks another record
// and then wants the same one. The two counters show how far the second thread has got: past b at
// once, past a only after both unlocks.
TEST(ScanLock, IsRecursivePerRecord)
{
    dbCommon a{};
    dbCommon b{};
    dbScanLock(&a);
    dbScanLock(&a);
    cantest::Counter gotB;
    cantest::Counter gotA;
    std::thread other([&] {
        dbScanLock(&b);  // another record: not held up
        gotB.add();
        dbScanUnlock(&b);
        dbScanLock(&a);
        gotA.add();
        dbScanUnlock(&a);
    });
    EXPECT_TRUE(gotB.waitFor(1));
    // Undoes only the inner lock, so the other thread must still be waiting.
    dbScanUnlock(&a);
    // Still held once (checked briefly: there is no try-lock).
    EXPECT_FALSE(gotA.waitFor(1, 0.05));
    dbScanUnlock(&a);
    // This wait is for something that must happen, so it can have the long default time-out; the
    // one above always runs its full time when the test passes.
    EXPECT_TRUE(gotA.waitFor(1));
    other.join();
}

// A record whose process entry notes the callback thread it ran on.
struct Rec {
    // Must stay the first member: processRec gets a pointer to it and casts that back to the whole
    // Rec.
    dbCommon common{};
    cantest::Counter processed;
    // Guards threads, which callback threads append to.
    std::mutex lock;
    std::vector<std::string> threads;
};

long processRec(dbCommon *prec)
{
    auto *r = reinterpret_cast<Rec *>(prec);
    const char *name = hostThreadNameSelf();
    {
        std::lock_guard<std::mutex> guard(r->lock);
        r->threads.push_back(name ? name : "?");
    }
    // Counted last, so that a test woken by the counter finds the thread name already stored.
    r->processed.add();
    return 0;
}

struct rset recRset = {};

// What getIointInfo hands out, together with ioIntAnswer. Tests change the two to steer which list
// a record joins and whether device support refuses.
IOSCANPVT deviceList;
long ioIntAnswer = 0;
std::atomic<int> deleteCalls{0};

// Device support's answer to which list a record belongs to. It is asked on adding and, with cmd
// 1, on deleting; a nonzero return refuses the record.
long getIointInfo(int cmd, dbCommon *, IOSCANPVT *ppvt)
{
    if (cmd == 1)
        deleteCalls++;
    *ppvt = deviceList;
    return ioIntAnswer;
}

struct {
    long number;
    DEVSUPFUN report, init, init_record, get_ioint_info, read;
} recDset = {5, nullptr, nullptr, nullptr, nullptr, nullptr};

// Turns a process function with its real signature into the table's entry type. It must be called
// through that real signature again.
template <typename F>
RECSUPFUN asRecsup(F f)
{
    return reinterpret_cast<RECSUPFUN>(reinterpret_cast<void (*)()>(f));
}

template <typename F>
DEVSUPFUN asDevsup(F f)
{
    return reinterpret_cast<DEVSUPFUN>(reinterpret_cast<void (*)()>(f));
}

// Sets up two records on one device list that differ in name and priority. SetUp makes a new list
// each time, so a request cannot reach records of an earlier test, which are gone with their
// fixture.
struct ScanIoTest : ::testing::Test {
    Rec low, high;
    void SetUp() override
    {
        recRset.number = 17;
        recRset.process = asRecsup(processRec);
        // Set again for each test, because one of them clears the entry in this shared table.
        recDset.get_ioint_info = asDevsup(getIointInfo);
        scanIoInit(&deviceList);
        ASSERT_NE(deviceList, nullptr);
        ioIntAnswer = 0;
        setUp(low, priorityLow, "low");
        setUp(high, priorityHigh, "high");
    }
    static void setUp(Rec &r, int prio, const char *name)
    {
        std::strcpy(r.common.name, name);
        r.common.scan = menuScanI_O_Intr;
        r.common.prio = static_cast<epicsEnum16>(prio);
        // With disa at 0 this keeps the record enabled; equal values would disable it.
        r.common.disv = 1;
        r.common.rset = &recRset;
        r.common.dset = reinterpret_cast<dset *>(&recDset);
    }
};

TEST_F(ScanIoTest, RequestsAreIgnoredUntilInterruptAccept)
{
    ASSERT_EQ(hostScanIoAdd(&low.common), 0);
    // The flag outlives a test, so it is cleared here and not assumed to be off.
    hostSetInterruptAccept(FALSE);
    scanIoRequest(deviceList);
    hostSetInterruptAccept(TRUE);
    scanIoRequest(deviceList);
    ASSERT_TRUE(low.processed.waitFor(1));
    // Only the request after interruptAccept was acted on: a later one
    // queued behind it on the same thread shows none is left.
    Rec marker;
    setUp(marker, priorityLow, "marker");
    IOSCANPVT markerList = nullptr;
    scanIoInit(&markerList);
    // getIointInfo answers with this variable, so the marker joins its own list and a request for
    // it leaves the low record alone.
    deviceList = markerList;
    ASSERT_EQ(hostScanIoAdd(&marker.common), 0);
    scanIoRequest(markerList);
    ASSERT_TRUE(marker.processed.waitFor(1));
    // Both records use the low priority thread, which takes requests in turn. Had the ignored
    // request been kept, the count would be 2 by the time the marker ran.
    EXPECT_EQ(low.processed.value(), 1);
}

TEST_F(ScanIoTest, EachRecordIsProcessedAtItsPriority)
{
    ASSERT_EQ(hostScanIoAdd(&low.common), 0);
    ASSERT_EQ(hostScanIoAdd(&high.common), 0);
    EXPECT_EQ(hostScanIoCount(deviceList), 2);
    hostSetInterruptAccept(TRUE);
    scanIoRequest(deviceList);
    ASSERT_TRUE(low.processed.waitFor(1));
    ASSERT_TRUE(high.processed.waitFor(1));
    // Comparing the whole vector checks the thread and that the one request processed the record
    // once.
    EXPECT_EQ(low.threads, std::vector<std::string>{"cbLow"});
    EXPECT_EQ(high.threads, std::vector<std::string>{"cbHigh"});

    // Deleting asks device support for the list again, this time with cmd 1, which is what
    // deleteCalls counts.
    EXPECT_EQ(hostScanIoDelete(&high.common), 0);
    EXPECT_EQ(deleteCalls.load(), 1);
    EXPECT_EQ(hostScanIoCount(deviceList), 1);
    scanIoRequest(deviceList);
    ASSERT_TRUE(low.processed.waitFor(2));
    EXPECT_EQ(high.processed.value(), 1);
}

TEST_F(ScanIoTest, RefusedGetIointInfoMakesRecordPassive)
{
    // A distinctive nonzero status, to show that hostScanIoAdd returns device support's own answer
    // unchanged.
    ioIntAnswer = 33030151;
    EXPECT_EQ(hostScanIoAdd(&low.common), 33030151);
    EXPECT_EQ(low.common.scan, menuScanPassive);
    EXPECT_EQ(hostScanIoCount(deviceList), 0);

    // No list from device support, or no get_ioint_info at all.
    ioIntAnswer = 0;
    // Device support now reports success, so the null list is the only ground for refusing.
    deviceList = nullptr;
    // Keeps the expected messages out of the test output; their text is not checked.
    testing::internal::CaptureStderr();
    high.common.scan = menuScanI_O_Intr;
    EXPECT_NE(hostScanIoAdd(&high.common), 0);
    EXPECT_EQ(high.common.scan, menuScanPassive);
    recDset.get_ioint_info = nullptr;
    // The first refusal made this record passive, so it has to be put back to I/O interrupt
    // scanning before it is tried again.
    low.common.scan = menuScanI_O_Intr;
    EXPECT_NE(hostScanIoAdd(&low.common), 0);
    EXPECT_EQ(low.common.scan, menuScanPassive);
    testing::internal::GetCapturedStderr();
}

TEST(DbProcess, SkipsActiveAndDisabledRecords)
{
    Rec r;
    // This test runs without the fixture and so fills in the shared table itself.
    recRset.process = asRecsup(processRec);
    r.common.rset = &recRset;
    r.common.disv = 1;
    r.common.disa = 0;
    EXPECT_EQ(dbProcess(&r.common), 0);
    // dbProcess calls the process entry on this thread, so the count can be read without waiting.
    EXPECT_EQ(r.processed.value(), 1);

    // An active record is passed over, yet the call still returns 0: skipping is not an error.
    r.common.pact = 1;
    EXPECT_EQ(dbProcess(&r.common), 0);
    EXPECT_EQ(r.processed.value(), 1);

    r.common.pact = 0;
    // Now equal to disv, which disables the record. The severity of the resulting alarm is taken
    // from diss.
    r.common.disa = 1;
    r.common.diss = MAJOR_ALARM;
    EXPECT_EQ(dbProcess(&r.common), 0);
    EXPECT_EQ(r.processed.value(), 1);
    EXPECT_EQ(r.common.stat, DISABLE_ALARM);
    EXPECT_EQ(r.common.sevr, MAJOR_ALARM);
}

}  // namespace
