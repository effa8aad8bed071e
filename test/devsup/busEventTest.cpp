/* Bus errors and bus-off: every record of every kind on that bus is
 * processed once with a communication alarm; bus OK, other values and
 * events before interruptAccept process nothing; the walk over a node's
 * records and its interleavings with frames and further events. */
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "devsupTest.h"
#include "support/testIoc.h"

using namespace devsuptest;

namespace {

struct Placed {
    const KindInfo *kind;
    dbCommon *rec;
    unsigned id;
};

/* An output's value is defined (UDF 0): the record support raises an
 * undefined-value alarm, as invalid as any, before it writes. */
Fields defined(const KindInfo &k, Fields fields = {})
{
    if (k.output) fields.emplace_back("VAL", "0");
    return fields;
}

/* A Passive and an I/O Intr record of every kind on bus0, a Passive one of
 * every kind on bus1. */
struct AllKinds {
    std::vector<Placed> bus0, bus1;

    explicit AllKinds(cantest::Crate &crate)
    {
        unsigned id = 0x300;
        for (const KindInfo &k : canKinds()) {
            for (const Fields &scan : {Fields{}, ioIntr}) {
                dbCommon *rec = k.make(format("%s_%u", k.kind, id), format("bus0/2000:0x%x 1", id), defined(k, scan));
                bus0.push_back({&k, rec, id++});
            }
            dbCommon *rec = k.make(format("%s_%u", k.kind, id), format("%s/2000:0x%x 1", crate.name(1), id), defined(k));
            bus1.push_back({&k, rec, id++});
        }
    }
    void expectInitialised() const
    {
        for (const auto *records : {&bus0, &bus1})
            for (const Placed &p : *records) EXPECT_EQ(initOf(p.rec).status, p.kind->initialised) << p.rec->name;
    }
};

bool isRecordFrame(const sim::Frame &f)
{
    return f.id >= 0x300 && f.id < 0x400;
}

/* The event on bus0 processes each of its records once, with alarm 9 and
 * the kind's pending result, and nothing on bus1; nothing is sent. */
void expectAlarm9OnceEach(const std::function<void(sim::Module &)> &trigger)
{
    cantest::Crate crate({"bus0", "bus1"});
    sim::Node &peer = crate.node();
    AllKinds records(crate);
    ASSERT_TRUE(startIoc());
    records.expectInitialised();

    /* bus time stands still while the records process: a bus-off does
     * not recover meanwhile (its canBusOk would clear the condition for
     * the records not processed yet) */
    sim::simulation().pause();
    trigger(crate.module(0));
    for (const Placed &p : records.bus0) ASSERT_TRUE(waitCompletions(p.rec, 1)) << p.rec->name;
    drainCallbacks(priorityMedium);
    drainCallbacks(priorityLow);
    sim::simulation().resume();

    for (const Placed &p : records.bus0) {
        SCOPED_TRACE(p.rec->name);
        const auto done = completionsOf(p.rec);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].stat, COMM_ALARM);
        EXPECT_EQ(done[0].sevr, INVALID_ALARM);
        EXPECT_EQ(done[0].status, p.kind->pending);
        EXPECT_EQ(done[0].thread, "cbMedium");
    }
    for (const Placed &p : records.bus1) EXPECT_TRUE(completionsOf(p.rec).empty()) << p.rec->name;
    flushTransmit(crate.bus(0), peer);
    for (const sim::Frame &f : peer.received())
        EXPECT_FALSE(isRecordFrame(f)) << "sent during the bus event: " << sim::formatFrame(f);

    /* the condition is gone at the next processing */
    const Placed &bo = records.bus0[6];   /* the Passive bo */
    ASSERT_STREQ(bo.kind->kind, "bo");
    setField(bo.rec, "VAL", 1.0);
    processNow(bo.rec);
    ASSERT_TRUE(waitCompletions(bo.rec, 2));
    EXPECT_EQ(completionsOf(bo.rec)[1].stat, NO_ALARM);
    flushTransmit(crate.bus(0), peer);
    EXPECT_EQ(dataFramesOf(peer, bo.id).size(), 1u);
}

int signalRegistrations(t810Device *bus)
{
    int n = 0;
    for (canCallbackEntry *e = bus->signalHandlers; e; e = e->next) ++n;
    return n;
}

/* Calls the bus-status handlers of the bus as the interrupt routine does. */
void signalAsInterrupt(t810Device *bus, epicsInt32 status)
{
    seamInterruptEnter();
    for (canCallbackEntry *e = bus->signalHandlers; e; e = e->next) e->handler.sig(e->user, status);
    seamInterruptExit();
}

} // namespace

TEST(BusEvents, BusErrorGivesAlarm9OnceOnEveryRecordOfEveryKindOnThatBus)
{
    expectAlarm9OnceEach([](sim::Module &m) { m.setErrorCounters(errorWarning, 0); });
}

TEST(BusEvents, BusOffGivesAlarm9OnceOnEveryRecordOfEveryKindOnThatBus)
{
    expectAlarm9OnceEach([](sim::Module &m) { m.forceBusOff(); });
}

TEST(BusEvents, BusOkProcessesNothingAndTheNextErrorReportsAgain)
{
    cantest::Crate crate;
    auto &ai = makeRecord<aiRecord>("ai", "bus0/2000:0x310 255");
    auto &bo = makeRecord<boRecord>("bo", "bus0:0x311 0", {{"VAL", "0"}});
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(ai), 0);
    ASSERT_EQ(initStatusOf(bo), 2);

    /* each change of the error status is one interrupt; the routine that
     * reported the error may still run when the records have completed */
    sim::Module &module = crate.module();
    const unsigned delivered = module.interruptsDelivered();
    module.setErrorCounters(errorWarning, 0);
    ASSERT_TRUE(waitCompletions(ai, 1));
    ASSERT_TRUE(waitCompletions(bo, 1));
    ASSERT_TRUE(module.waitInterrupts(delivered + 1, patience));

    module.setErrorCounters(0, 0);   /* error status clears: canBusOk */
    ASSERT_TRUE(module.waitInterrupts(delivered + 2, patience));
    drainAllCallbacks();
    EXPECT_EQ(completionsOf(ai).size(), 1u);
    EXPECT_EQ(completionsOf(bo).size(), 1u);

    module.setErrorCounters(errorWarning, 0);
    ASSERT_TRUE(waitCompletions(ai, 2));
    ASSERT_TRUE(waitCompletions(bo, 2));
    EXPECT_EQ(completionsOf(ai)[1].stat, COMM_ALARM);
    EXPECT_EQ(completionsOf(bo)[1].stat, COMM_ALARM);
}

/* Before interruptAccept: during iocInit, once the records are
 * initialised. */
TEST(BusEvents, EventsBeforeInterruptAcceptAndUnknownStatusesAreIgnored)
{
    cantest::Crate crate;
    auto &bi = makeRecord<biRecord>("bi", "bus0/2000:0x320 0");
    auto &mbbo = makeRecord<mbboRecord>("mbbo", "bus0:0x321 0", {{"VAL", "0"}});
    sim::Module &module = crate.module();
    beforeInterruptsAccepted([&] {
        const unsigned delivered = module.interruptsDelivered();
        module.setErrorCounters(errorWarning, 0);
        EXPECT_TRUE(module.waitInterrupts(delivered + 1, patience));
        signalAsInterrupt(crate.bus(), canBusOff);
    });
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(bi), 0);
    ASSERT_EQ(initStatusOf(mbbo), 2);
    for (epicsInt32 status : {4, -1, 255, static_cast<int>(canBusOk)}) signalAsInterrupt(crate.bus(), status);
    drainAllCallbacks();
    EXPECT_TRUE(completionsOf(bi).empty());
    EXPECT_TRUE(completionsOf(mbbo).empty());

    /* the path itself works */
    signalAsInterrupt(crate.bus(), canBusError);
    ASSERT_TRUE(waitCompletions(bi, 1));
    ASSERT_TRUE(waitCompletions(mbbo, 1));
    EXPECT_EQ(completionsOf(bi)[0].stat, COMM_ALARM);
}

TEST(BusEvents, RecordsOfAKindShareANodeAndAreProcessedNewestFirst)
{
    cantest::Crate crate({"bus0", "bus1"});
    /* initialised in the order of their names: ai2 is the newest */
    std::vector<aiRecord *> ais;
    for (unsigned i = 0; i < 3; ++i)
        ais.push_back(&makeRecord<aiRecord>(format("ai%u", i), format("bus0/2000:0x%x 255", 0x330 + i)));
    auto &bi = makeRecord<biRecord>("bi", "bus0/2000:0x340 0");
    auto &other = makeRecord<aiRecord>("other", "bus1/2000:0x341 255");
    ASSERT_TRUE(startIoc());
    for (aiRecord *ai : ais) ASSERT_EQ(initStatusOf(*ai), 0);
    ASSERT_EQ(initStatusOf(bi), 0);
    ASSERT_EQ(initStatusOf(other), 0);
    EXPECT_EQ(signalRegistrations(crate.bus(0)), 2);   /* ai and bi */
    EXPECT_EQ(signalRegistrations(crate.bus(1)), 1);

    crate.module(0).setErrorCounters(errorWarning, 0);
    for (aiRecord *ai : ais) ASSERT_TRUE(waitCompletions(*ai, 1));
    ASSERT_TRUE(waitCompletions(bi, 1));
    EXPECT_GT(completionsOf(*ais[0])[0].sequence, completionsOf(*ais[1])[0].sequence);
    EXPECT_GT(completionsOf(*ais[1])[0].sequence, completionsOf(*ais[2])[0].sequence);
    drainAllCallbacks();
    EXPECT_TRUE(completionsOf(other).empty());
}

TEST(BusEvents, WaitingInputCompletesWithAlarm9AndItsTimerLaterSendsANewRequest)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    auto &ai = makeRecord<aiRecord>("ai", "bus0/300:0x350 255");
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(ai), 0);

    processNow(ai);   /* waiting for a reply that never comes */
    flushTransmit(crate.bus(), peer);
    crate.module().setErrorCounters(errorWarning, 0);
    ASSERT_TRUE(waitCompletions(ai, 1));
    EXPECT_EQ(completionsOf(ai)[0].stat, COMM_ALARM);
    EXPECT_EQ(completionsOf(ai)[0].status, 2);

    /* the timer still runs; its expiry processes the idle record */
    drainTimers(0.5);
    flushTransmit(crate.bus(), peer);
    EXPECT_EQ(remoteFramesOf(peer, 0x350).size(), 2u);
    ASSERT_TRUE(waitCompletions(ai, 2));
    EXPECT_EQ(completionsOf(ai)[1].stat, TIMEOUT_ALARM);
}

TEST(BusEvents, BusOkDuringTheWalkLetsTheRemainingRecordsProcessNormally)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    /* iocInit initialises a type's records in the order of their names */
    auto &older = makeRecord<boRecord>("older", "bus0:0x360 0", {{"VAL", "1"}});
    auto &younger = makeRecord<boRecord>("younger", "bus0:0x361 0", {{"VAL", "1"}});
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(older), 2);
    ASSERT_EQ(initStatusOf(younger), 2);

    cantest::Gate gate;
    holdNext(younger, At::beforeIo, &gate);   /* processed first */
    /* the bus OK's routine is over before the walk goes on (the error's
     * routine may still run once the walk is under way) */
    sim::Module &module = crate.module();
    const unsigned delivered = module.interruptsDelivered();
    module.setErrorCounters(errorWarning, 0);
    ASSERT_TRUE(gate.waitEntered(1));
    ASSERT_TRUE(module.waitInterrupts(delivered + 1, patience));
    module.setErrorCounters(0, 0);
    ASSERT_TRUE(module.waitInterrupts(delivered + 2, patience));
    gate.open();

    ASSERT_TRUE(waitCompletions(older, 1));
    EXPECT_EQ(completionsOf(younger).at(0).stat, COMM_ALARM);
    EXPECT_EQ(completionsOf(older).at(0).stat, NO_ALARM);
    EXPECT_EQ(completionsOf(older).at(0).status, 0);
    flushTransmit(crate.bus(), peer);
    EXPECT_TRUE(dataFramesOf(peer, 0x361).empty());
    EXPECT_EQ(dataFramesOf(peer, 0x360).size(), 1u);
}

/* A frame that hands a record to its I/O Intr scan while the bus event's
 * processing of that record is under way does not take the alarm away. */
TEST(BusEvents, IoIntrFrameDuringTheEventsProcessingKeepsItsAlarm)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    auto &bi = makeRecord<biRecord>("bi", "bus0:0x370 0", ioIntr);
    auto &bo = makeRecord<boRecord>("bo", "bus0:0x371 0", {{"SCAN", "I/O Intr"}, {"VAL", "1"}});
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(bi), 0);
    ASSERT_EQ(initStatusOf(bo), 2);
    cantest::Counter &biFrames = watchFrames(crate.bus(), 0x370);
    cantest::Counter &boFrames = watchFrames(crate.bus(), 0x371);

    cantest::Gate biGate, boGate;
    holdNext(bi, At::beforeIo, &biGate);
    holdNext(bo, At::beforeIo, &boGate);
    crate.module().setErrorCounters(errorWarning, 0);

    /* bi's node first (registered first): a data frame meanwhile */
    ASSERT_TRUE(biGate.waitEntered(1));
    peer.send(frame(0x370, {0x01}));
    ASSERT_TRUE(biFrames.waitFor(1));
    biGate.open();
    ASSERT_TRUE(waitCompletions(bi, 2));
    EXPECT_EQ(completionsOf(bi)[0].stat, COMM_ALARM);
    EXPECT_EQ(completionsOf(bi)[1].stat, NO_ALARM);
    locked(bi, [](biRecord &r) {
        EXPECT_EQ(r.rval, 1u);
        return 0;
    });

    /* then bo's: a remote request meanwhile */
    ASSERT_TRUE(boGate.waitEntered(1));
    peer.send(sim::remoteFrame(0x371, 1));
    ASSERT_TRUE(boFrames.waitFor(1));
    boGate.open();
    ASSERT_TRUE(waitCompletions(bo, 2));
    EXPECT_EQ(completionsOf(bo)[0].stat, COMM_ALARM);
    EXPECT_EQ(completionsOf(bo)[1].stat, NO_ALARM);
    flushTransmit(crate.bus(), peer);
    EXPECT_EQ(dataFramesOf(peer, 0x371).size(), 1u);
}

TEST(BusEvents, AlarmsAreRaisedOnlyUpward)
{
    cantest::Crate crate;
    struct Preset {
        const KindInfo *kind;
        dbCommon *rec;
        epicsEnum16 nsev;        /* new severity already pending */
        epicsEnum16 stat, sevr;  /* what the processing ends with */
    };
    std::vector<Preset> presets;
    unsigned id = 0x380;
    for (const KindInfo &k : canKinds()) {
        for (epicsEnum16 nsev : {INVALID_ALARM, MAJOR_ALARM}) {
            dbCommon *rec = k.make(format("%s_%x", k.kind, id), format("bus0/2000:0x%x 1", id), defined(k));
            ++id;
            const bool kept = nsev == INVALID_ALARM;
            presets.push_back({&k, rec, nsev, kept ? epicsEnum16(SOFT_ALARM) : epicsEnum16(COMM_ALARM), INVALID_ALARM});
        }
    }
    ASSERT_TRUE(startIoc());
    for (const Preset &p : presets) ASSERT_EQ(initOf(p.rec).status, p.kind->initialised) << p.rec->name;
    for (const Preset &p : presets) {
        dbScanLock(p.rec);
        p.rec->nsta = SOFT_ALARM;
        p.rec->nsev = p.nsev;
        dbScanUnlock(p.rec);
    }
    crate.module().setErrorCounters(errorWarning, 0);
    for (const Preset &p : presets) {
        SCOPED_TRACE(p.rec->name);
        ASSERT_TRUE(waitCompletions(p.rec, 1));
        EXPECT_EQ(completionsOf(p.rec)[0].stat, p.stat);
        EXPECT_EQ(completionsOf(p.rec)[0].sevr, p.sevr);
    }
}
