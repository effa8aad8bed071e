/* Bus errors and bus-off: every record of every kind on that bus is
 * processed once with a communication alarm; bus OK, other values and
 * events before interruptAccept process nothing; the walk over a node's
 * records and its interleavings with frames and further events. */
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "devsupTest.h"

using namespace devsuptest;

namespace {

struct Placed {
    const KindInfo *kind;
    dbCommon *rec;
    unsigned id;
};

/* A Passive and an I/O Intr record of every kind on bus0, a Passive one of
 * every kind on bus1. */
struct AllKinds {
    std::vector<Placed> bus0, bus1;

    explicit AllKinds(cantest::Crate &crate)
    {
        unsigned id = 0x300;
        for (const KindInfo &k : canKinds()) {
            for (epicsEnum16 scan : {menuScanPassive, menuScanI_O_Intr}) {
                dbCommon *rec = k.make(format("%s_%u", k.kind, id), format("bus0/2000:0x%x 1", id), scan);
                EXPECT_EQ(initRecord(rec), k.initialised) << k.kind;
                if (scan == menuScanI_O_Intr) {
                    EXPECT_EQ(addToIoIntr(rec), 0) << k.kind;
                }
                bus0.push_back({&k, rec, id++});
            }
            dbCommon *rec = k.make(format("%s_%u", k.kind, id), format("%s/2000:0x%x 1", crate.name(1), id),
                                   menuScanPassive);
            EXPECT_EQ(initRecord(rec), k.initialised) << k.kind;
            bus1.push_back({&k, rec, id++});
        }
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
    crate.start();
    sim::Node &peer = crate.node();
    AllKinds records(crate);
    acceptInterrupts();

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
    locked(*reinterpret_cast<boRecord *>(bo.rec), [](boRecord &r) { return r.val = 1; });
    scanOnce(bo.rec);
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
    crate.start();
    auto &ai = makeRecord<aiRecord>("ai", "bus0/2000:0x310 255");
    auto &bo = makeRecord<boRecord>("bo", "bus0:0x311 0");
    ASSERT_EQ(initRecord(ai), 0);
    ASSERT_EQ(initRecord(bo), 2);
    acceptInterrupts();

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

TEST(BusEvents, EventsBeforeInterruptAcceptAndUnknownStatusesAreIgnored)
{
    cantest::Crate crate;
    crate.start();
    auto &bi = makeRecord<biRecord>("bi", "bus0/2000:0x320 0");
    auto &mbbo = makeRecord<mbboRecord>("mbbo", "bus0:0x321 0");
    ASSERT_EQ(initRecord(bi), 0);
    ASSERT_EQ(initRecord(mbbo), 2);

    sim::Module &module = crate.module();
    const unsigned delivered = module.interruptsDelivered();
    module.setErrorCounters(errorWarning, 0);
    ASSERT_TRUE(module.waitInterrupts(delivered + 1, patience));
    signalAsInterrupt(crate.bus(), canBusOff);
    acceptInterrupts();
    for (epicsInt32 status : {3, -1, 255, static_cast<int>(canBusOk)}) signalAsInterrupt(crate.bus(), status);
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
    crate.start();
    std::vector<aiRecord *> ais;
    for (unsigned i = 0; i < 3; ++i) {
        ais.push_back(&makeRecord<aiRecord>(format("ai%u", i), format("bus0/2000:0x%x 255", 0x330 + i)));
        ASSERT_EQ(initRecord(*ais.back()), 0);
    }
    auto &bi = makeRecord<biRecord>("bi", "bus0/2000:0x340 0");
    ASSERT_EQ(initRecord(bi), 0);
    auto &other = makeRecord<aiRecord>("other", "bus1/2000:0x341 255");
    ASSERT_EQ(initRecord(other), 0);
    EXPECT_EQ(signalRegistrations(crate.bus(0)), 2);   /* ai and bi */
    EXPECT_EQ(signalRegistrations(crate.bus(1)), 1);
    acceptInterrupts();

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
    crate.start();
    sim::Node &peer = crate.node();
    auto &ai = makeRecord<aiRecord>("ai", "bus0/300:0x350 255");
    ASSERT_EQ(initRecord(ai), 0);
    acceptInterrupts();

    scanOnce(ai);   /* waiting for a reply that never comes */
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
    crate.start();
    sim::Node &peer = crate.node();
    auto &older = makeRecord<boRecord>("older", "bus0:0x360 0");
    auto &newer = makeRecord<boRecord>("newer", "bus0:0x361 0");
    older.val = 1;
    newer.val = 1;
    ASSERT_EQ(initRecord(older), 2);
    ASSERT_EQ(initRecord(newer), 2);
    acceptInterrupts();

    cantest::Gate gate;
    holdNext(newer, At::beforeIo, &gate);   /* processed first */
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
    EXPECT_EQ(completionsOf(newer).at(0).stat, COMM_ALARM);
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
    crate.start();
    sim::Node &peer = crate.node();
    auto &bi = makeRecord<biRecord>("bi", "bus0:0x370 0", menuScanI_O_Intr);
    auto &bo = makeRecord<boRecord>("bo", "bus0:0x371 0", menuScanI_O_Intr);
    bo.val = 1;
    ASSERT_EQ(initRecord(bi), 0);
    ASSERT_EQ(initRecord(bo), 2);
    ASSERT_EQ(addToIoIntr(bi), 0);
    ASSERT_EQ(addToIoIntr(bo), 0);
    cantest::Counter &biFrames = watchFrames(crate.bus(), 0x370);
    cantest::Counter &boFrames = watchFrames(crate.bus(), 0x371);
    acceptInterrupts();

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
    crate.start();
    struct Preset {
        dbCommon *rec;
        epicsEnum16 nsev;        /* new severity already pending */
        epicsEnum16 stat, sevr;  /* what the processing ends with */
    };
    std::vector<Preset> presets;
    unsigned id = 0x380;
    for (const KindInfo &k : canKinds()) {
        for (epicsEnum16 nsev : {INVALID_ALARM, MAJOR_ALARM}) {
            dbCommon *rec = k.make(format("%s_%x", k.kind, id), format("bus0/2000:0x%x 1", id), menuScanPassive);
            ++id;
            ASSERT_EQ(initRecord(rec), k.initialised);
            const bool kept = nsev == INVALID_ALARM;
            presets.push_back({rec, nsev, kept ? epicsEnum16(SOFT_ALARM) : epicsEnum16(COMM_ALARM), INVALID_ALARM});
        }
    }
    acceptInterrupts();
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
