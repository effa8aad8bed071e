/* Inputs read by remote request: the reply completes the record through
 * its callback, no reply completes it with a timeout alarm; the results of
 * each input kind; replies that come late or early; a put of PROC. */
#include <thread>

#include <gtest/gtest.h>

#include <epicsThread.h>

#include "devsupTest.h"
#include "support/testIoc.h"

using namespace devsuptest;

namespace {

// Device status of a completed read. The test record support's process() logs it unchanged, and 0
// is the status on which it converts rval into val.
constexpr long valueTakenInt = 0;

} // namespace

TEST(RemoteRead, ReplyCompletesTheRecordThroughItsCallback)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    peer.answerRemote(0x181, {0x1A, 0xBC, 0x55});

    auto &ai = makeRecord<aiRecord>("ai", "bus0/5000:0x181 4095");
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(ai), 0);

    /* a put of PROC, as a client's: processed by the framework, with
     * the record's lock held */
    ASSERT_EQ(cantest::iocPut("ai.PROC", "1"), 0);
    ASSERT_TRUE(waitCompletions(ai, 1));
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

TEST(RemoteRead, CompletionRunsAtTheRecordsPriority)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    const char *threads[] = {"cbLow", "cbMedium", "cbHigh"};
    std::vector<aiRecord *> records;
    for (int prio = priorityLow; prio <= priorityHigh; ++prio) {
        const unsigned id = 0x181 + static_cast<unsigned>(prio);
        peer.answerRemote(id, {0x01});
        records.push_back(&makeRecord<aiRecord>("ai" + std::to_string(prio), format("bus0/5000:0x%x 255", id),
                                                {{"PRIO", std::to_string(prio)}}));
    }
    ASSERT_TRUE(startIoc());
    for (int prio = priorityLow; prio <= priorityHigh; ++prio) {
        aiRecord &ai = *records[static_cast<size_t>(prio)];
        ASSERT_EQ(ai.prio, prio);
        ASSERT_EQ(initStatusOf(ai), 0);
        processNow(ai);
        ASSERT_TRUE(waitCompletions(ai, 1)) << prio;
        EXPECT_EQ(completionsOf(ai)[0].thread, threads[prio]);
    }
}

TEST(RemoteRead, NoReplyCompletesAfterTheTimeOutWithAlarm10AndValueUnchanged)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();

    auto &ai = makeRecord<aiRecord>("ai", "bus0/50:0x182 4095", {{"VAL", "42.5"}, {"RVAL", "7"}});
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(ai), 0);

    const cantest::Stopwatch waited;
    processNow(ai);
    ASSERT_TRUE(waitCompletions(ai, 1));
    /* the framework's timer queue expires a timer up to half its sleep
     * quantum early */
    EXPECT_GE(waited.seconds(), 0.05 - epicsThreadSleepQuantum() / 2) << "completed before the time-out";

    const Completion done = completionsOf(ai).at(0);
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
    peer.send(frame(0x182, {0x01, 0x23}));
    ASSERT_TRUE(watch.waitFor(1));
    drainAllCallbacks();
    EXPECT_EQ(completionsOf(ai).size(), 1u);
    locked(ai, [](aiRecord &r) {
        EXPECT_EQ(r.val, 42.5);
        EXPECT_EQ(r.pact, 0);
        return 0;
    });
    EXPECT_EQ(remoteFramesOf(peer, 0x182).size(), 1u);
}

TEST(RemoteRead, EachInputKindGivesItsResults)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();

    struct Pair {
        const KindInfo *kind;
        dbCommon *answered;
        dbCommon *silent;
    };
    std::vector<Pair> pairs;
    unsigned id = 0x200;
    for (const KindInfo &k : canKinds()) {
        if (k.output) continue;
        peer.answerRemote(id, {0x31, 0x32});
        pairs.push_back({&k, k.make(std::string("answered") + k.kind, format("bus0/5000:0x%x 0", id)),
                         k.make(std::string("silent") + k.kind, format("bus0/50:0x%x 0", id + 1))});
        id += 0x10;
    }
    ASSERT_TRUE(startIoc());

    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.kind->kind);
        ASSERT_EQ(initOf(p.answered).status, 0);
        ASSERT_EQ(initOf(p.silent).status, 0);
        processNow(p.answered);
        processNow(p.silent);
        /* the read that sent the request: its result, PACT set */
        const auto request = ioCallsOf(p.answered).at(0);
        EXPECT_EQ(request.status, p.kind->requestSent);
        EXPECT_TRUE(request.startedAsync);

        ASSERT_TRUE(waitCompletions(p.answered, 1));
        ASSERT_TRUE(waitCompletions(p.silent, 1));
        const Completion answered = completionsOf(p.answered).at(0);
        EXPECT_EQ(answered.status, valueTakenInt);   /* integer ai, bi, ...: 0; stringin: 0 */
        EXPECT_EQ(answered.stat, NO_ALARM);
        const Completion silent = completionsOf(p.silent).at(0);
        EXPECT_EQ(silent.status, p.kind->pending);
        EXPECT_EQ(silent.stat, TIMEOUT_ALARM);
        EXPECT_EQ(silent.sevr, INVALID_ALARM);
    }
}

TEST(RemoteRead, ReplyHandledWhileTheRequestingProcessingRunsWaitsForItsLock)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    peer.answerRemote(0x183, {0x12});

    auto &ai = makeRecord<aiRecord>("ai", "bus0/1000:0x183 255");
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(ai), 0);
    cantest::Counter &reply = watchFrames(crate.bus(), 0x183);

    /* the requesting processing holds the record's lock past the reply */
    cantest::Gate gate;
    holdNext(ai, At::afterIo, &gate);
    std::thread scan([&] { processNow(ai); });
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

TEST(RemoteRead, ReplyWhileNoRequestIsOutstandingChangesNothing)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();

    auto &bi = makeRecord<biRecord>("bi", "bus0/5000:0x184 0");
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(bi), 0);
    cantest::Counter &watch = watchFrames(crate.bus(), 0x184);

    peer.send(frame(0x184, {0x01}));
    peer.send(sim::remoteFrame(0x184, 1));   /* an input ignores remote requests */
    ASSERT_TRUE(watch.waitFor(2));
    drainAllCallbacks();
    EXPECT_TRUE(completionsOf(bi).empty());
    locked(bi, [](biRecord &r) {
        EXPECT_EQ(r.rval, 0u);
        EXPECT_EQ(r.val, 0);
        return 0;
    });
}

/* The driver refuses a request whose transmit buffer stays taken past
 * the record's time-out (the controller holds a frame before it). */
TEST(RemoteRead, RequestRefusedByTheDriverRunsIntoTheTimeOut)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    peer.answerRemote(0x185, {0x01});
    auto &ai = makeRecord<aiRecord>("ai", "bus0/50:0x185 255");
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(ai), 0);

    crate.module().stallTransmitter();
    canFrame before{};
    before.identifier = 0x186;
    before.rtr = canDataFrame;
    ASSERT_EQ(canWrite(crate.bus(), &before, patience), 0);
    processNow(ai);
    ASSERT_TRUE(waitCompletions(ai, 1));
    EXPECT_EQ(ioCallsOf(ai).at(0).status, 0) << "the read sent its request, as far as it knows";
    EXPECT_EQ(completionsOf(ai)[0].stat, TIMEOUT_ALARM);

    crate.module().resumeTransmitter();
    flushTransmit(crate.bus(), peer);
    EXPECT_EQ(dataFramesOf(peer, 0x186).size(), 1u);
    EXPECT_TRUE(remoteFramesOf(peer, 0x185).empty()) << "the refused request went out";
}
