// Processing: asynchronous completion, forward links, PINI, I/O Intr and
// periodic scanning, puts that process, and the order of iocInit.
#include <string>
#include <vector>

#include "aiRecord.h"
#include "aoRecord.h"
#include "iocTestFixture.h"
#include "menuScan.h"

namespace {

using ioctest::process;
using ioctest::shell;
using ioctest::snapshot;
using ioctest::startIoc;

// Waits until a completion running in a callback thread has finished:
// it holds the record's lock until then.
void settle(const char *name)
{
    dbCommon *precord = ioctest::record(name);
    dbScanLock(precord);
    dbScanUnlock(precord);
}

TEST(Processing, AsynchronousInputCompletesThroughACallback)
{
    startIoc(R"(
record(ai, "slow") { field(DTYP, "Test") field(INP, "@async rval=7 io=0") field(FLNK, "next") }
record(ai, "next") { field(DTYP, "Test") field(INP, "@val=1") }
)");
    process("slow");
    aiRecord pending = snapshot<aiRecord>("slow");
    EXPECT_EQ(pending.pact, 1);
    EXPECT_EQ(pending.val, 0);  // nothing converted yet
    EXPECT_EQ(pending.time.secPastEpoch, 0u);
    EXPECT_EQ(ioctest::seen("next").ioCalls, 0);  // the forward link waits too

    // Processing an active record does not reach the device again.
    process("slow");
    EXPECT_EQ(ioctest::seen("slow").ioCalls, 1);
    EXPECT_EQ(snapshot<dbCommon>("slow").lcnt, 1);

    ioctest::complete("slow");
    ASSERT_TRUE(ioctest::waitForIo("next", 1));
    settle("slow");
    aiRecord done = snapshot<aiRecord>("slow");
    EXPECT_EQ(done.pact, 0);
    EXPECT_DOUBLE_EQ(done.val, 7);
    EXPECT_EQ(done.udf, 0);
    EXPECT_NE(done.time.secPastEpoch, 0u);
    EXPECT_EQ(ioctest::seen("slow").ioCalls, 2);
    EXPECT_EQ(ioctest::seen("slow").lastThread, "cbLow");  // PRIO LOW
}

TEST(Processing, AsynchronousOutputAndReprocessingAfterAPut)
{
    startIoc(R"(
record(ao, "out") { field(DTYP, "Test") field(OUT, "@async") field(PRIO, "HIGH") }
)");
    shell("dbpf out 3");
    EXPECT_EQ(snapshot<aoRecord>("out").pact, 1);
    EXPECT_EQ(ioctest::seen("out").lastVal, 3);
    // A put while the output is busy asks for another processing (RPRO).
    shell("dbpf out 4");
    EXPECT_EQ(snapshot<dbCommon>("out").rpro, 1);
    EXPECT_EQ(ioctest::seen("out").ioCalls, 1);
    ioctest::complete("out");
    // The completion (call 2) then queues the new processing (call 3),
    // which writes 4 and waits for its own completion.
    ASSERT_TRUE(ioctest::waitForIo("out", 3));
    settle("out");
    EXPECT_EQ(ioctest::seen("out").lastVal, 4);
    EXPECT_EQ(snapshot<dbCommon>("out").rpro, 0);
    EXPECT_EQ(snapshot<dbCommon>("out").pact, 1);
    ioctest::complete("out");
    ASSERT_TRUE(ioctest::waitForIo("out", 4));
    settle("out");
    EXPECT_EQ(snapshot<dbCommon>("out").pact, 0);
    EXPECT_EQ(ioctest::seen("out").lastThread, "cbHigh");
}

TEST(Processing, ForwardLinksProcessPassiveRecordsOnly)
{
    startIoc(R"(
record(ai, "first")   { field(DTYP, "Test") field(INP, "@val=1") field(FLNK, "second") }
record(ai, "second")  { field(DTYP, "Test") field(INP, "@val=2") field(FLNK, "event") }
record(ai, "event")   { field(DTYP, "Test") field(INP, "@val=3") field(SCAN, "Event") }
record(ai, "other")   { field(DTYP, "Test") field(INP, "@val=4") field(FLNK, "first") }
)");
    process("first");
    EXPECT_EQ(ioctest::seen("first").ioCalls, 1);
    EXPECT_EQ(ioctest::seen("second").ioCalls, 1);
    EXPECT_EQ(ioctest::seen("event").ioCalls, 0);
    process("other");
    EXPECT_EQ(ioctest::seen("first").ioCalls, 2);
    EXPECT_EQ(ioctest::seen("second").ioCalls, 2);
    EXPECT_EQ((ioctest::firstIoOrder()), (std::vector<std::string>{"first", "second", "other"}));
}

TEST(Processing, PiniRecordsProcessAtInitByPhase)
{
    startIoc(R"(
record(ai, "late")    { field(DTYP, "Test") field(INP, "@") field(PINI, "YES") field(PHAS, "5") }
record(ai, "early")   { field(DTYP, "Test") field(INP, "@") field(PINI, "YES") field(PHAS, "-3") }
record(ai, "middle")  { field(DTYP, "Test") field(INP, "@") field(PINI, "YES") }
record(ai, "running") { field(DTYP, "Test") field(INP, "@") field(PINI, "RUNNING") field(PHAS, "-9") }
record(ai, "run")     { field(DTYP, "Test") field(INP, "@") field(PINI, "RUN") }
record(ai, "never")   { field(DTYP, "Test") field(INP, "@") }
)");
    EXPECT_EQ((ioctest::firstIoOrder()), (std::vector<std::string>{"early", "middle", "late", "run", "running"}));
    EXPECT_EQ(ioctest::seen("never").ioCalls, 0);
    EXPECT_NE(snapshot<dbCommon>("middle").time.secPastEpoch, 0u);
}

TEST(Processing, IoIntrScansOnTheCallbackThreadOfThePriority)
{
    std::string errors;
    startIoc(R"(
record(ai, "low")     { field(DTYP, "Test") field(INP, "@intr val=1") field(SCAN, "I/O Intr") }
record(ai, "high")    { field(DTYP, "Test") field(INP, "@intr val=2") field(SCAN, "I/O Intr") field(PRIO, "HIGH") }
record(ai, "nolist")  { field(DTYP, "Test") field(INP, "@val=3") field(SCAN, "I/O Intr") }
)", nullptr, &errors);
    ioctest::interrupt("low");
    ioctest::interrupt("high");
    ASSERT_TRUE(ioctest::waitForIo("low", 1));
    ASSERT_TRUE(ioctest::waitForIo("high", 1));
    EXPECT_EQ(ioctest::seen("low").lastThread, "cbLow");
    EXPECT_EQ(ioctest::seen("high").lastThread, "cbHigh");
    ioctest::interrupt("low");
    ASSERT_TRUE(ioctest::waitForIo("low", 2));
    // Without a list from the device the record falls back to Passive.
    EXPECT_EQ(snapshot<dbCommon>("nolist").scan, menuScanPassive);
    EXPECT_EQ(ioctest::seen("nolist").ioCalls, 0);
}

TEST(Processing, PeriodicScanAndScanChangesAtRunTime)
{
    startIoc(R"(
record(ai, "fast")   { field(DTYP, "Test") field(INP, "@val=1") field(SCAN, ".1 second") }
record(ai, "later")  { field(DTYP, "Test") field(INP, "@val=2") }
)");
    ASSERT_TRUE(ioctest::waitForIo("fast", 3));
    EXPECT_EQ(ioctest::seen("fast").lastThread, "scan0.1");
    EXPECT_EQ(ioctest::seen("later").ioCalls, 0);
    shell("dbpf later.SCAN \".2 second\"");
    ASSERT_TRUE(ioctest::waitForIo("later", 2));
    EXPECT_EQ(ioctest::seen("later").lastThread, "scan0.2");
    // Back to Passive, and then it only processes when asked.
    shell("dbpf later.SCAN Passive");
    int calls = ioctest::seen("later").ioCalls;
    shell("dbpf later.PROC 1");
    EXPECT_TRUE(ioctest::waitForIo("later", calls + 1));
}

TEST(Processing, MomentaryOutputReturnsToZeroAfterHigh)
{
    startIoc(R"(
record(bo, "pulse") { field(DTYP, "Test") field(OUT, "@") field(HIGH, "0.05") }
)");
    shell("dbpf pulse 1");
    EXPECT_EQ(ioctest::seen("pulse").lastVal, 1);
    ASSERT_TRUE(ioctest::waitForIo("pulse", 2));
    settle("pulse");
    EXPECT_EQ(ioctest::seen("pulse").lastVal, 0);
    EXPECT_EQ(snapshot<dbCommon>("pulse").udf, 0);
    shell("dbpf pulse 0");  // writing 0 starts no timer
    EXPECT_EQ(ioctest::seen("pulse").ioCalls, 3);
}

TEST(Processing, PutsProcessPassiveRecordsThroughProcessPassiveFields)
{
    startIoc(R"(
record(ai, "passive")  { field(DTYP, "Test") field(INP, "@") }
record(ai, "scanned")  { field(DTYP, "Test") field(INP, "@") field(SCAN, "Event") }
)");
    struct Case {
        const char *put;
        int calls;  // device calls after the put
    } cases[] = {
        {"passive 5", 1},         // VAL processes
        {"passive.DESC x", 1},    // DESC does not
        {"passive.HOPR 9", 1},    // nor HOPR
        {"passive.HIHI 9", 2},    // alarm limits do
        {"passive.PROC 1", 3},
        {"passive.PROC 0", 4},    // any value
        {"scanned 5", 0},         // a record that is not passive is not processed by a put
        {"scanned.PROC 1", 1},    // except through PROC
    };
    for (const Case &c : cases) {
        shell(std::string("dbpf ") + c.put);
        std::string record = std::string(c.put).substr(0, std::string(c.put).find_first_of(". "));
        EXPECT_EQ(ioctest::seen(record.c_str()).ioCalls, c.calls) << c.put;
    }
    // DISP refuses puts to other fields.
    shell("dbpf passive.DISP 1");
    bool ok = true;
    testing::internal::CaptureStderr();
    shell("dbpf passive 7", &ok);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    // as the framework prints it (its errMessage names its own source line)
    EXPECT_EQ(err, "filename=\"../dbTest.c\" line number=364\nputFields are disabled - dbPutField error\n\n");
    shell("dbpf passive.DISP 0", &ok);
    EXPECT_TRUE(ok);
}

TEST(Processing, IocInitOrder)
{
    startIoc(R"(
record(ai, "one") { field(DTYP, "Test") field(INP, "@") }
)");
    EXPECT_EQ(ioctest::driverInitCalls(), 1);
    EXPECT_EQ(ioctest::registrarCalls(), 1);
    // Device support init before (0) and after (1) the records.
    EXPECT_EQ(ioctest::deviceInitCalls(), (std::vector<int>{0, 1}));
    EXPECT_EQ(ioctest::seen("one").initCalls, 1);
    EXPECT_NE(interruptAccept, 0);
    // A second iocInit is refused.
    testing::internal::CaptureStderr();
    bool ok = true;
    shell("iocInit", &ok);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find("iocBuild: IOC can only be initialized once"), std::string::npos) << err;
}

}  // namespace
