/* SCAN I/O Intr: inputs process on every data frame of their identifier
 * and never send requests; outputs answer remote requests with their
 * current value; both ignore the other kind of frame, and everything
 * before interruptAccept; the scan list the framework takes, also when
 * SCAN changes at run time. */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "devsupTest.h"
#include "support/testIoc.h"

using namespace devsuptest;

namespace {

// Sends data frames and remote requests from a simulated node and checks which records process and
// what goes back on the bus. onePerKind builds a row of records with consecutive identifiers, and
// the tests pair each record with a frame counter or an expected answer by its position in that
// row. To prove that something did not happen, a test first waits until the frame was dispatched,
// then drains the callback queues, and only then reads the log. Frames count only after
// acceptInterrupts, so the order of that call matters throughout.
struct Placed {
    const KindInfo *kind;
    dbCommon *rec;
    unsigned id;
};

/* One record of each input (or output) kind. The outputs' current values
 * (parameter 0: ao has no value, bo bit 0, the multi-bit groups at shift
 * 0 with MASK from 8 bits; an mbboDirect's value is its bits). */
std::vector<Placed> onePerKind(bool outputs, const Fields &scan, unsigned firstId)
{
    static const std::map<std::string, Fields> values = {
        {"bo", {{"VAL", "1"}}},
        {"mbbo", {{"NOBT", "8"}, {"VAL", "2"}}},
        {"mbboDirect", {{"NOBT", "8"}, {"VAL", "3"}, {"B0", "1"}, {"B1", "1"}}},
    };
    std::vector<Placed> placed;
    unsigned id = firstId;
    for (const KindInfo &k : canKinds()) {
        if (k.output != outputs) continue;
        Fields fields = scan;
        auto value = values.find(k.kind);
        if (value != values.end()) fields.insert(fields.end(), value->second.begin(), value->second.end());
        /* a time-out, so that writes wait for each other's transmission */
        dbCommon *rec = k.make(format("%s_%x", k.kind, id), format("bus0/2000:0x%x 0", id), fields);
        EXPECT_NE(rec, nullptr) << k.kind;
        placed.push_back({&k, rec, id++});
    }
    return placed;
}

void expectInitialised(const std::vector<Placed> &placed)
{
    for (const Placed &p : placed) EXPECT_EQ(initOf(p.rec).status, p.kind->initialised) << p.kind->kind;
}

long getIointInfo(dbCommon *rec, int command, IOSCANPVT *list)
{
    return entryAs<long (*)(int, dbCommon *, IOSCANPVT *)>(tableOf(rec)->get_ioint_info)(command, rec, list);
}

} // namespace

TEST(IoIntr, InputsProcessOncePerDataFrameAndNeverSendRequests)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    auto inputs = onePerKind(false, ioIntr, 0x400);
    ASSERT_TRUE(startIoc());
    expectInitialised(inputs);
    std::vector<cantest::Counter *> watches;
    for (const Placed &p : inputs) watches.push_back(&watchFrames(crate.bus(), p.id));

    for (size_t i = 0; i < inputs.size(); ++i) {
        const Placed &p = inputs[i];
        SCOPED_TRACE(p.kind->kind);
        peer.send(sim::remoteFrame(p.id, 1));   /* ignored by an input */
        for (std::uint8_t v : {0x31, 0x32, 0x33}) peer.send(frame(p.id, {v}));
        ASSERT_TRUE(watches[i]->waitFor(4));
        ASSERT_TRUE(waitCompletions(p.rec, 3));
        drainAllCallbacks();
        const auto done = completionsOf(p.rec);
        EXPECT_EQ(done.size(), 3u);
        for (const Completion &c : done) {
            EXPECT_EQ(c.status, 0);
            EXPECT_EQ(c.stat, NO_ALARM);
        }
    }
    /* processing an I/O Intr input by other means takes the stored value */
    for (const Placed &p : inputs) processNow(p.rec);
    for (const Placed &p : inputs) EXPECT_EQ(completionsOf(p.rec).size(), 4u) << p.kind->kind;
    flushTransmit(crate.bus(), peer);
    for (const sim::Frame &f : peer.received()) EXPECT_FALSE(f.remote) << sim::formatFrame(f);

    /* the last value reached every kind */
    auto &bi = *reinterpret_cast<biRecord *>(inputs.at(1).rec);
    auto &si = *reinterpret_cast<stringinRecord *>(inputs.at(4).rec);
    ASSERT_STREQ(inputs.at(4).kind->kind, "stringin");
    EXPECT_EQ(locked(*reinterpret_cast<aiRecord *>(inputs.at(0).rec), [](aiRecord &r) { return r.rval; }), 0);
    EXPECT_EQ(locked(bi, [](biRecord &r) { return r.rval; }), 1u);   /* bit 0 of 0x33 */
    EXPECT_EQ(locked(si, [](stringinRecord &r) { return std::string(r.val); }), "3");
}

TEST(IoIntr, OutputsAnswerRemoteRequestsWithTheirCurrentValue)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    auto answering = onePerKind(true, ioIntr, 0x410);
    auto passive = onePerKind(true, {}, 0x420);
    ASSERT_STREQ(answering[3].kind->kind, "mbboDirect");
    ASSERT_TRUE(startIoc());
    expectInitialised(answering);
    expectInitialised(passive);
    std::vector<cantest::Counter *> watches;
    for (const Placed &p : passive) watches.push_back(&watchFrames(crate.bus(), p.id));

    for (const Placed &p : answering) {
        peer.send(frame(p.id, {0x77}));   /* a data frame: ignored */
        peer.send(sim::remoteFrame(p.id, 1));
    }
    for (size_t i = 0; i < passive.size(); ++i) {
        peer.send(sim::remoteFrame(passive[i].id, 1));
    }
    for (size_t i = 0; i < passive.size(); ++i) ASSERT_TRUE(watches[i]->waitFor(1));
    for (const Placed &p : answering) ASSERT_TRUE(waitCompletions(p.rec, 1)) << p.kind->kind;
    drainAllCallbacks();
    flushTransmit(crate.bus(), peer);

    const std::vector<std::vector<std::uint8_t>> answers = {{}, {0x01}, {0x02}, {0x03}};
    for (size_t i = 0; i < answering.size(); ++i) {
        const Placed &p = answering[i];
        SCOPED_TRACE(p.kind->kind);
        EXPECT_EQ(completionsOf(p.rec).size(), 1u);
        const auto sent = dataFramesOf(peer, p.id);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], frame(p.id, answers[i]));
        EXPECT_TRUE(completionsOf(passive[i].rec).empty());
        EXPECT_TRUE(dataFramesOf(peer, passive[i].id).empty());
    }
}

/* During iocInit, once the records are initialised and on their scan
 * lists but before interruptAccept. */
TEST(IoIntr, FramesAndRequestsBeforeInterruptAcceptAreIgnored)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    auto &bi = makeRecord<biRecord>("bi", "bus0:0x430 0", ioIntr);
    auto &bo = makeRecord<boRecord>("bo", "bus0:0x431 0", {{"SCAN", "I/O Intr"}, {"VAL", "1"}});
    beforeInterruptsAccepted([&] {
        cantest::Counter &biFrames = watchFrames(crate.bus(), 0x430);
        cantest::Counter &boFrames = watchFrames(crate.bus(), 0x431);
        peer.send(frame(0x430, {0x01}));
        peer.send(sim::remoteFrame(0x431, 1));
        EXPECT_TRUE(biFrames.waitFor(1));
        EXPECT_TRUE(boFrames.waitFor(1));
    });
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(bi), 0);
    ASSERT_EQ(initStatusOf(bo), 2);
    drainAllCallbacks();
    EXPECT_TRUE(completionsOf(bi).empty());
    EXPECT_TRUE(completionsOf(bo).empty());
    flushTransmit(crate.bus(), peer);
    EXPECT_TRUE(dataFramesOf(peer, 0x431).empty());

    /* nothing was stored either */
    processNow(bi);
    ASSERT_TRUE(waitCompletions(bi, 1));
    EXPECT_EQ(locked(bi, [](biRecord &r) { return r.rval; }), 0u);

    peer.send(frame(0x430, {0x01}));
    ASSERT_TRUE(waitCompletions(bi, 2));
    EXPECT_EQ(locked(bi, [](biRecord &r) { return r.rval; }), 1u);
}

TEST(IoIntr, ScanListIsTheSameOnEveryCallForBothCommands)
{
    cantest::Crate crate;
    std::vector<std::pair<const KindInfo *, dbCommon *>> records;
    for (const KindInfo &k : canKinds()) records.emplace_back(&k, k.make(std::string("list") + k.kind, "bus0:0x440 0"));
    ASSERT_TRUE(startIoc());
    for (auto &r : records) {
        SCOPED_TRACE(r.first->kind);
        ASSERT_EQ(initOf(r.second).status, r.first->initialised);
        IOSCANPVT first = nullptr, again = nullptr, leaving = nullptr;
        EXPECT_EQ(getIointInfo(r.second, 0, &first), 0);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(getIointInfo(r.second, 1, &leaving), 0);
        EXPECT_EQ(getIointInfo(r.second, 0, &again), 0);
        EXPECT_EQ(leaving, first);
        EXPECT_EQ(again, first);
    }
}

/* A put of SCAN moves a running record onto its I/O Intr list and off it
 * (the framework's scanAdd and scanDelete, through get_ioint_info). */
TEST(IoIntr, ScanChangedAtRunTimeJoinsAndLeavesTheList)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    auto inputs = onePerKind(false, {}, 0x450);
    auto outputs = onePerKind(true, {}, 0x460);
    std::vector<Placed> all = inputs;
    all.insert(all.end(), outputs.begin(), outputs.end());
    ASSERT_TRUE(startIoc());
    expectInitialised(all);
    std::vector<cantest::Counter *> watches;
    for (const Placed &p : all) watches.push_back(&watchFrames(crate.bus(), p.id));

    /* an input takes a data frame, an output answers a remote request */
    auto trigger = [&](const Placed &p) {
        peer.send(p.kind->output ? sim::remoteFrame(p.id, 1) : frame(p.id, {0x31}));
    };
    const struct {
        const char *scan;
        size_t completions;   /* after the frame */
    } steps[] = {{"I/O Intr", 1}, {"Passive", 1}, {"I/O Intr", 2}};
    int frames = 0;
    for (const auto &step : steps) {
        ++frames;
        for (size_t i = 0; i < all.size(); ++i) {
            const Placed &p = all[i];
            SCOPED_TRACE(std::string(p.kind->kind) + " SCAN " + step.scan);
            ASSERT_EQ(cantest::iocPut(std::string(p.rec->name) + ".SCAN", step.scan), 0);
            trigger(p);
            ASSERT_TRUE(watches[i]->waitFor(frames));
            ASSERT_TRUE(waitCompletions(p.rec, step.completions));
        }
        drainAllCallbacks();
        for (const Placed &p : all)
            EXPECT_EQ(completionsOf(p.rec).size(), step.completions) << p.kind->kind << " SCAN " << step.scan;
    }
}
