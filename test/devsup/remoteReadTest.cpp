/* Inputs read by remote request: the reply completes the record through
 * its callback, no reply completes it with a timeout alarm; the results of
 * each input kind; replies that come late or early. */
#include <thread>

#include <gtest/gtest.h>

#include "devsupTest.h"

using namespace devsuptest;

namespace {

// Device status of a completed read. The test record support's process() logs it unchanged, and 0
// is the status on which it converts rval into val.
constexpr long valueTakenInt = 0;

} // namespace

// Follows one read from request to completion. The first pass through process() sends the request
// and returns with PACT set, without a log entry. The reply then brings a second pass, which is
// the one logged.
TEST(RemoteRead, ReplyCompletesTheRecordThroughItsCallback)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    // The link's mask 4095 is 0xFFF, so the first two bytes 0x1ABC give 0xABC. The third byte,
    // 0x55, must not reach the value.
    peer.answerRemote(0x181, {0x1A, 0xBC, 0x55});

    // The number after the slash is the time-out in milliseconds. 5000 is long enough that the
    // reply, not the timer, completes the record.
    auto &ai = makeRecord<aiRecord>("ai", "bus0/5000:0x181 4095");
    ASSERT_EQ(initRecord(ai), 0);
    acceptInterrupts();

    scanOnce(ai);
    ASSERT_TRUE(waitCompletions(ai, 1));
    // Draining before the log is read means that a second completion already queued would show up
    // in the size check.
    drainAllCallbacks();
    const auto done = completionsOf(ai);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, valueTakenInt);
    EXPECT_EQ(done[0].stat, NO_ALARM);
    EXPECT_EQ(done[0].thread, "cbLow");   /* PRIO 0 */
    locked(ai, [](aiRecord &r) {
        EXPECT_EQ(r.rval, 0xABC);          /* two bytes at offset 0, masked with 0xFFF */
        EXPECT_EQ(r.val, 0xABC);
        EXPECT_EQ(r.pact, 0);
        return 0;
    });
    const auto requests = remoteFramesOf(peer, 0x181);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].length, 8);
}

// Three records differ in PRIO and identifier (0x181 to 0x183), and each completion must run on
// the callback thread of its own priority. The priorities also serve as indices into threads and
// records, which relies on priorityLow being 0.
TEST(RemoteRead, CompletionRunsAtTheRecordsPriority)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    const char *threads[] = {"cbLow", "cbMedium", "cbHigh"};
    std::vector<aiRecord *> records;
    for (int prio = priorityLow; prio <= priorityHigh; ++prio) {
        const unsigned id = 0x181 + static_cast<unsigned>(prio);
        peer.answerRemote(id, {0x01});
        auto &ai = makeRecord<aiRecord>("ai" + std::to_string(prio), format("bus0/5000:0x%x 255", id));
        // Set before init_record runs, so the test holds whether device support reads PRIO at
        // initialisation or when it queues the callback.
        ai.prio = static_cast<epicsEnum16>(prio);
        ASSERT_EQ(initRecord(ai), 0);
        records.push_back(&ai);
    }
    acceptInterrupts();
    for (int prio = priorityLow; prio <= priorityHigh; ++prio) {
        aiRecord &ai = *records[static_cast<size_t>(prio)];
        scanOnce(ai);
        ASSERT_TRUE(waitCompletions(ai, 1)) << prio;
        EXPECT_EQ(completionsOf(ai)[0].thread, threads[prio]);
    }
}

// The peer has no answer set for 0x182, so the 50 ms timer is the one thing that can complete the
// read.
TEST(RemoteRead, NoReplyCompletesAfterTheTimeOutWithAlarm10AndValueUnchanged)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();

    auto &ai = makeRecord<aiRecord>("ai", "bus0/50:0x182 4095");
    // val and rval are preset to values that do not match. A conversion would derive val from rval
    // 7, so a val still at 42.5 proves that none ran.
    ai.val = 42.5;
    ai.rval = 7;
    ASSERT_EQ(initRecord(ai), 0);
    acceptInterrupts();

    // Started before the scan, so the measured time covers the whole time-out and cannot come out
    // too short.
    const cantest::Stopwatch waited;
    scanOnce(ai);
    ASSERT_TRUE(waitCompletions(ai, 1));
    EXPECT_GE(waited.seconds(), 0.05) << "completed before the time-out";

    const Completion done = completionsOf(ai).at(0);
    // Status 2 tells process() to skip the conversion. It returns 0 to its caller, but the log
    // keeps the device's own 2.
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.stat, TIMEOUT_ALARM);
    EXPECT_EQ(done.sevr, INVALID_ALARM);
    locked(ai, [](aiRecord &r) {
        EXPECT_EQ(r.val, 42.5);
        EXPECT_EQ(r.rval, 7);
        return 0;
    });

    /* A reply after the time-out only stores its value. */
    cantest::Counter &watch = watchFrames(crate.bus(), 0x182);
    // Under the mask 4095 these bytes are 0x123, or 291, so a late completion would be visible in
    // val as well as in the log.
    peer.send(frame(0x182, {0x01, 0x23}));
    ASSERT_TRUE(watch.waitFor(1));
    // A completion wrongly queued by the late reply has run by the time this returns, so the
    // unchanged count below means something.
    drainAllCallbacks();
    EXPECT_EQ(completionsOf(ai).size(), 1u);
    locked(ai, [](aiRecord &r) {
        EXPECT_EQ(r.val, 42.5);
        EXPECT_EQ(r.pact, 0);
        return 0;
    });
    EXPECT_EQ(remoteFramesOf(peer, 0x182).size(), 1u);
}

// Gives each input kind two records: one whose request is answered and one that runs into its
// time-out. The expected statuses come from canKinds(), so a new input kind there is tested here
// without further changes.
TEST(RemoteRead, EachInputKindGivesItsResults)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();

    struct Pair {
        // Points into the list of canKinds(), which is never changed or destroyed, so the pointer
        // stays valid.
        const KindInfo *kind;
        dbCommon *answered;
        dbCommon *silent;
    };
    std::vector<Pair> pairs;
    unsigned id = 0x200;
    for (const KindInfo &k : canKinds()) {
        if (k.output) continue;
        peer.answerRemote(id, {0x31, 0x32});
        // The answered record uses id and a 5000 ms time-out, the silent one id + 1 and 50 ms.
        // With steps of 0x10 the pairs are 0x200/0x201, 0x210/0x211 and so on, so no identifier is
        // shared.
        Pair p{&k, k.make(std::string("answered") + k.kind, format("bus0/5000:0x%x 0", id), menuScanPassive),
               k.make(std::string("silent") + k.kind, format("bus0/50:0x%x 0", id + 1), menuScanPassive)};
        ASSERT_EQ(initRecord(p.answered), 0) << k.kind;
        ASSERT_EQ(initRecord(p.silent), 0) << k.kind;
        pairs.push_back(p);
        id += 0x10;
    }
    acceptInterrupts();

    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.kind->kind);
        /* the read itself, as the record's process calls it */
        dbScanLock(p.answered);
        // callIo() goes round process(), which would return 0 for a started read and hide the
        // routine's own status. The lock is held until PACT has been checked, since the completing
        // callback needs the same lock and would clear PACT.
        EXPECT_EQ(callIo(p.answered), p.kind->requestSent);
        EXPECT_EQ(p.answered->pact, 1);
        dbScanUnlock(p.answered);
        scanOnce(p.silent);

        ASSERT_TRUE(waitCompletions(p.answered, 1));
        ASSERT_TRUE(waitCompletions(p.silent, 1));
        const Completion answered = completionsOf(p.answered).at(0);
        EXPECT_EQ(answered.status, valueTakenInt);   /* integer ai, bi, ...: 0; stringin: 0 */
        EXPECT_EQ(answered.stat, NO_ALARM);
        const Completion silent = completionsOf(p.silent).at(0);
        // The pending status depends on the kind: 2 for the numeric inputs, -1 for stringin.
        EXPECT_EQ(silent.status, p.kind->pending);
        EXPECT_EQ(silent.stat, TIMEOUT_ALARM);
        EXPECT_EQ(silent.sevr, INVALID_ALARM);
    }
}

// Forces the order in which the reply arrives before the requesting pass has let go of the record.
// The completion must wait for the lock, then run once, and the timer must not add another.
TEST(RemoteRead, ReplyHandledWhileTheRequestingProcessingRunsWaitsForItsLock)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    peer.answerRemote(0x183, {0x12});

    auto &ai = makeRecord<aiRecord>("ai", "bus0/1000:0x183 255");
    ASSERT_EQ(initRecord(ai), 0);
    cantest::Counter &reply = watchFrames(crate.bus(), 0x183);
    acceptInterrupts();

    /* the requesting processing holds the record's lock past the reply */
    cantest::Gate gate;
    // Stops the pass after the I/O routine has returned, with the request sent and the scan lock
    // still held. The hold is used up by this pass, so the completing pass is not stopped.
    holdNext(ai, At::afterIo, &gate);
    // Scanned on a thread of its own because scanOnce() blocks at the gate, which this thread has
    // to open.
    std::thread scan([&] { scanOnce(ai); });
    ASSERT_TRUE(gate.waitEntered(1));
    ASSERT_TRUE(reply.waitFor(1));
    EXPECT_TRUE(completionsOf(ai).empty());
    gate.open();
    scan.join();

    ASSERT_TRUE(waitCompletions(ai, 1));
    /* the timer was cancelled: nothing more once it would have expired */
    drainTimers(1.2);
    const auto done = completionsOf(ai);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].stat, NO_ALARM);
    locked(ai, [](aiRecord &r) {
        EXPECT_EQ(r.rval, 0x12);
        return 0;
    });
    EXPECT_EQ(remoteFramesOf(peer, 0x183).size(), 1u);
}

// The record is never scanned, so no request is outstanding when the data frame arrives.
TEST(RemoteRead, ReplyWhileNoRequestIsOutstandingChangesNothing)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();

    auto &bi = makeRecord<biRecord>("bi", "bus0/5000:0x184 0");
    bi.rval = 0;
    ASSERT_EQ(initRecord(bi), 0);
    cantest::Counter &watch = watchFrames(crate.bus(), 0x184);
    acceptInterrupts();

    // The data byte is not zero, so a value taken from it would differ from the preset rval of 0.
    peer.send(frame(0x184, {0x01}));
    peer.send(sim::remoteFrame(0x184, 1));   /* an input ignores remote requests */
    // Two frames are expected: the data frame and the remote request both count.
    ASSERT_TRUE(watch.waitFor(2));
    drainAllCallbacks();
    EXPECT_TRUE(completionsOf(bi).empty());
    locked(bi, [](biRecord &r) {
        EXPECT_EQ(r.rval, 0u);
        EXPECT_EQ(r.val, 0);
        return 0;
    });
}

// A refused request leaves the record waiting like an unanswered one, so the time-out must still
// complete it with an alarm.
TEST(RemoteRead, RequestRefusedByTheDriverRunsIntoTheTimeOut)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();

    /* identifier 0x800 parses, but the driver refuses it */
    auto &ai = makeRecord<aiRecord>("ai", "bus0/50:0x800 255");
    ASSERT_EQ(initRecord(ai), 0);
    acceptInterrupts();

    scanOnce(ai);
    ASSERT_TRUE(waitCompletions(ai, 1));
    EXPECT_EQ(completionsOf(ai)[0].stat, TIMEOUT_ALARM);
    // Sends a marker frame and waits until the peer has it, so a request that had gone out before
    // would already be in the peer's list.
    flushTransmit(crate.bus(), peer);
    // Looks at every identifier, not just 0x800, because an identifier cut to 11 bits would appear
    // on the bus as 0.
    for (const sim::Frame &f : peer.received()) EXPECT_FALSE(f.remote) << sim::formatFrame(f);
}
