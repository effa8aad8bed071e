/* SCAN I/O Intr: inputs process on every data frame of their identifier
 * and never send requests; outputs answer remote requests with their
 * current value; both ignore the other kind of frame, and everything
 * before interruptAccept. */
#include <string>

#include <gtest/gtest.h>

#include "devsupTest.h"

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

// The result keeps the order of canKinds, and identifiers rise by one from firstId. Callers rely
// on both when they index the row or cast an entry to its record type.
std::vector<Placed> onePerKind(bool outputs, epicsEnum16 scan, unsigned firstId)
{
    std::vector<Placed> placed;
    unsigned id = firstId;
    for (const KindInfo &k : canKinds()) {
        if (k.output != outputs) continue;
        /* a time-out, so that writes wait for each other's transmission */
        dbCommon *rec = k.make(format("%s_%x", k.kind, id), format("bus0/2000:0x%x 0", id), scan);
        EXPECT_EQ(initRecord(rec), k.initialised) << k.kind;
        // A passive record is initialised the same way but never joins a scan list, which makes it
        // the control group.
        if (scan == menuScanI_O_Intr) {
            EXPECT_EQ(addToIoIntr(rec), 0) << k.kind;
        }
        placed.push_back({&k, rec, id++});
    }
    return placed;
}

} // namespace

TEST(IoIntr, InputsProcessOncePerDataFrameAndNeverSendRequests)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    auto inputs = onePerKind(false, menuScanI_O_Intr, 0x400);
    std::vector<cantest::Counter *> watches;
    // onePerKind has already initialised the records, so each counter is registered behind their
    // handlers.
    for (const Placed &p : inputs) watches.push_back(&watchFrames(crate.bus(), p.id));
    acceptInterrupts();

    for (size_t i = 0; i < inputs.size(); ++i) {
        const Placed &p = inputs[i];
        SCOPED_TRACE(p.kind->kind);
        peer.send(sim::remoteFrame(p.id, 1));   /* ignored by an input */
        // The values are the characters '1' to '3', so the text record can show which frame came
        // last.
        for (std::uint8_t v : {0x31, 0x32, 0x33}) peer.send(frame(p.id, {v}));
        // Four frames: the remote one and three with data.
        ASSERT_TRUE(watches[i]->waitFor(4));
        ASSERT_TRUE(waitCompletions(p.rec, 3));
        // The wait above is met by three or more completions. Draining first lets a surplus one
        // reach the log before the exact count is checked.
        drainAllCallbacks();
        const auto done = completionsOf(p.rec);
        EXPECT_EQ(done.size(), 3u);
        for (const Completion &c : done) {
            EXPECT_EQ(c.status, 0);
            EXPECT_EQ(c.stat, NO_ALARM);
        }
    }
    /* processing an I/O Intr input by other means takes the stored value */
    for (const Placed &p : inputs) scanOnce(p.rec);
    flushTransmit(crate.bus(), peer);
    for (const sim::Frame &f : peer.received()) EXPECT_FALSE(f.remote) << sim::formatFrame(f);

    /* the last value reached every kind */
    auto &bi = *reinterpret_cast<biRecord *>(inputs.at(1).rec);
    auto &si = *reinterpret_cast<stringinRecord *>(inputs.at(4).rec);
    // The casts depend on the order of the kinds, so the position of the last one is checked
    // before its fields are used.
    ASSERT_STREQ(inputs.at(4).kind->kind, "stringin");
    // Parameter 0 leaves an analog input no value bits, so 0 is right although 0x33 arrived.
    EXPECT_EQ(locked(*reinterpret_cast<aiRecord *>(inputs.at(0).rec), [](aiRecord &r) { return r.rval; }), 0);
    EXPECT_EQ(locked(bi, [](biRecord &r) { return r.rval; }), 1u);   /* bit 0 of 0x33 */
    EXPECT_EQ(locked(si, [](stringinRecord &r) { return std::string(r.val); }), "3");
}

TEST(IoIntr, OutputsAnswerRemoteRequestsWithTheirCurrentValue)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    auto answering = onePerKind(true, menuScanI_O_Intr, 0x410);
    auto passive = onePerKind(true, menuScanPassive, 0x420);
    std::vector<cantest::Counter *> watches;
    // The passive records should complete nothing, so a frame counter is the only thing to wait
    // for.
    for (const Placed &p : passive) watches.push_back(&watchFrames(crate.bus(), p.id));
    /* current values (parameter 0: ao has no value, bo bit 0, the
     * multi-bit groups at shift 0 with MASK from 8 bits) */
    for (auto *set : {&answering, &passive}) {
        ASSERT_STREQ((*set)[3].kind->kind, "mbboDirect");
        // locked stores what the function returns, so the lambda has to return a value; the
        // assignment serves as one.
        locked(*reinterpret_cast<boRecord *>((*set)[1].rec), [](boRecord &r) { return r.val = 1; });
        locked(*reinterpret_cast<mbboRecord *>((*set)[2].rec), [](mbboRecord &r) {
            r.mask = 0xFF;
            return r.val = 2;
        });
        locked(*reinterpret_cast<mbboDirectRecord *>((*set)[3].rec), [](mbboDirectRecord &r) {
            r.mask = 0xFF;
            return r.val = 3;
        });
    }
    acceptInterrupts();

    for (const Placed &p : answering) {
        peer.send(frame(p.id, {0x77}));   /* a data frame: ignored */
        peer.send(sim::remoteFrame(p.id, 1));
    }
    for (size_t i = 0; i < passive.size(); ++i) {
        peer.send(sim::remoteFrame(passive[i].id, 1));
    }
    // Without this wait, an empty log could just mean that the request had not arrived yet.
    for (size_t i = 0; i < passive.size(); ++i) ASSERT_TRUE(watches[i]->waitFor(1));
    for (const Placed &p : answering) ASSERT_TRUE(waitCompletions(p.rec, 1)) << p.kind->kind;
    drainAllCallbacks();
    flushTransmit(crate.bus(), peer);

    // In the order of the kinds. The analog output with parameter 0 answers with a data frame of
    // no bytes; the mbbo value 2 under mask 0xFF at shift 0 gives 0x02.
    const std::vector<std::vector<std::uint8_t>> answers = {{}, {0x01}, {0x02}, {0x03}};
    for (size_t i = 0; i < answering.size(); ++i) {
        const Placed &p = answering[i];
        SCOPED_TRACE(p.kind->kind);
        // One completion for two frames: the data frame sent first caused none.
        EXPECT_EQ(completionsOf(p.rec).size(), 1u);
        const auto sent = dataFramesOf(peer, p.id);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], frame(p.id, answers[i]));
        EXPECT_TRUE(completionsOf(passive[i].rec).empty());
        EXPECT_TRUE(dataFramesOf(peer, passive[i].id).empty());
    }
}

TEST(IoIntr, FramesAndRequestsBeforeInterruptAcceptAreIgnored)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    auto &bi = makeRecord<biRecord>("bi", "bus0:0x430 0", menuScanI_O_Intr);
    auto &bo = makeRecord<boRecord>("bo", "bus0:0x431 0", menuScanI_O_Intr);
    // Set to 1 so that an answer, if one were sent, would carry a real value.
    bo.val = 1;
    ASSERT_EQ(initRecord(bi), 0);
    ASSERT_EQ(initRecord(bo), 2);
    ASSERT_EQ(addToIoIntr(bi), 0);
    ASSERT_EQ(addToIoIntr(bo), 0);
    cantest::Counter &biFrames = watchFrames(crate.bus(), 0x430);
    cantest::Counter &boFrames = watchFrames(crate.bus(), 0x431);

    peer.send(frame(0x430, {0x01}));
    peer.send(sim::remoteFrame(0x431, 1));
    ASSERT_TRUE(biFrames.waitFor(1));
    ASSERT_TRUE(boFrames.waitFor(1));
    // Only after both counters are reached, otherwise a frame could still be on its way and be
    // handled as an accepted one.
    acceptInterrupts();
    drainAllCallbacks();
    EXPECT_TRUE(completionsOf(bi).empty());
    EXPECT_TRUE(completionsOf(bo).empty());
    flushTransmit(crate.bus(), peer);
    EXPECT_TRUE(dataFramesOf(peer, 0x431).empty());

    /* nothing was stored either */
    scanOnce(bi);
    ASSERT_TRUE(waitCompletions(bi, 1));
    // The early frame carried 1, so a stored copy of it would show up here.
    EXPECT_EQ(locked(bi, [](biRecord &r) { return r.rval; }), 0u);

    peer.send(frame(0x430, {0x01}));
    // The same frame now processes the record, which shows that the first was dropped for its
    // timing alone.
    ASSERT_TRUE(waitCompletions(bi, 2));
    EXPECT_EQ(locked(bi, [](biRecord &r) { return r.rval; }), 1u);
}

TEST(IoIntr, ScanListIsTheSameOnEveryCallForBothCommands)
{
    cantest::Crate crate;
    crate.start();
    for (const KindInfo &k : canKinds()) {
        SCOPED_TRACE(k.kind);
        dbCommon *rec = k.make(std::string("list") + k.kind, "bus0:0x440 0", menuScanPassive);
        ASSERT_EQ(initRecord(rec), k.initialised);
        // Three separate variables, so that each call has to fill in its own result.
        IOSCANPVT first = nullptr, again = nullptr, leaving = nullptr;
        EXPECT_EQ(getIointInfo(rec, 0, &first), 0);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(getIointInfo(rec, 1, &leaving), 0);
        EXPECT_EQ(getIointInfo(rec, 0, &again), 0);
        // The scan layer takes a record off the list it gets with command 1, so that must be the
        // list the record was put on.
        EXPECT_EQ(leaving, first);
        EXPECT_EQ(again, first);
    }
}
