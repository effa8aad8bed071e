// Bus configuration: t810Create, the rate table, canOpen, t810Status.
#include <errno.h>

#include <vector>

#include <gtest/gtest.h>

#include "ipmCarrier.h"
#include "pca82c200.h"
#include "support/crate.h"
#include "t810Window.h"

namespace {

using cantest::Crate;
using cantest::CrateOptions;
using cantest::patience;

// Leaves the buses unconfigured, so that the test itself makes the t810Create calls and can watch
// what they do.
CrateOptions unconfigured(int slots = 4)
{
    CrateOptions options;
    options.configure = false;
    options.slots = slots;
    return options;
}

// Turns offset and value pairs into the log expected of the simulation: 8-bit accesses, each
// marked as a write. The order counts, since the logs are compared as vectors.
std::vector<sim::Access> byteWrites(std::initializer_list<std::pair<unsigned, unsigned>> writes)
{
    std::vector<sim::Access> log;
    for (auto &w : writes) log.push_back({w.first, 8, true, w.second});
    return log;
}

TEST(Create, ProgramsTheControllerInResetAndNothingElse)
{
    Crate crate({"CAN1", "CAN2"}, unconfigured());
    // Both modules are recorded, the second to check the writes and the first to show that
    // configuring slot 1 leaves its neighbour alone.
    crate.module(0).recordAccesses();
    crate.module(1).recordAccesses();

    ASSERT_EQ(t810Create(crate.name(1), crate.carrier(), 1, 0x60, 500), 0);

    // no register read, and exactly these writes, in this order
    EXPECT_EQ(crate.module(1).accessLog(),
              byteWrites({{0x01, 0x01}, {0x09, 0x00}, {0x0B, 0xFF}, {0x0D, 0x00},
                          {0x0F, 0x1C}, {0x11, 0xDA}}));
    EXPECT_TRUE(crate.module(0).accessLog().empty()) << "no other slot touched";
    EXPECT_FALSE(crate.module(1).interruptEnabled());

    t810Device *bus = nullptr;
    // The crate knows the name CAN1, but t810Create was never called for it, so the driver must
    // not find it.
    ASSERT_EQ(canOpen("CAN1", &bus), canErrNoBus);
    ASSERT_EQ(canOpen("CAN2", &bus), 0);
    EXPECT_EQ(bus->magic, t810Magic);
    EXPECT_EQ(bus->busName, crate.name(1)) << "the name is kept, not copied";
    EXPECT_EQ(bus->carrier, crate.carrier());
    EXPECT_EQ(bus->slot, 1);
    EXPECT_EQ(bus->intVector, 0x60);
    EXPECT_EQ(bus->busRate, 500);
    EXPECT_EQ(bus->chip, crate.module(1).window());
    EXPECT_EQ(bus->next, nullptr);
    EXPECT_EQ(bus->readBuffer, nullptr);
    EXPECT_EQ(bus->signalHandlers, nullptr);
    // ASSERT ends the test at the first handler that is set, instead of reporting up to
    // t810IdCount failures.
    for (unsigned id = 0; id < t810IdCount; ++id) ASSERT_EQ(bus->messageHandlers[id], nullptr);
    EXPECT_EQ(bus->messagesSent + bus->messagesReceived + bus->messageOverruns +
                  bus->discardedMessages + bus->errorInterrupts + bus->busOffEvents,
              0);
    EXPECT_EQ(bus->lastDiscardedId, 0);
    // txReady full, readDone empty
    EXPECT_EQ(epicsEventTryWait(bus->txReady), epicsEventWaitOK);
    // The try returns at once either way: a full event gives OK and is emptied by it, an empty one
    // gives the timeout.
    EXPECT_EQ(epicsEventTryWait(bus->readDone), epicsEventWaitTimeout);
}

// The last step clears an interrupt request the carrier latched before
// the bus was configured. A request is latched on the rising edge of the
// line (here a wake-up flag, which reset does not mask) while the slot is
// disabled; once enabled, a latched request is delivered even though the
// line has dropped again.
unsigned latchedDeliveries = 0;
void countDelivery(void *) { ++latchedDeliveries; }

void latchARequest(sim::Module &m)
{
    m.setInterruptFlags(pca::IR_WUI);
    t810WindowRead8(m.window(), pca::INTERRUPT);   // the line drops, the latch stays
}

// Slot 1 is the control: the same latched request, without t810Create, must be delivered, which
// proves that the latch works. Slot 0 differs by the t810Create call, and there nothing may
// arrive.
TEST(Create, ClearsALatchedInterruptRequest)
{
    Crate crate({"CAN1", "CAN2"}, unconfigured());
    // without the clear (slot 1 is not configured) the request is delivered
    latchARequest(crate.module(1));
    // The routine is connected before the slot is enabled, because the latched request is
    // delivered as soon as enabling lets it through.
    ASSERT_EQ(ipmIntConnect(crate.carrier(), 1, 0x61, countDelivery, nullptr), 0);
    ASSERT_EQ(ipmIrqCmd(crate.carrier(), 1, 0, ipmIrqEnable), 0);
    ASSERT_TRUE(crate.module(1).waitInterrupts(1, patience));

    latchARequest(crate.module(0));
    ASSERT_EQ(t810Create("CAN1", crate.carrier(), 0, 0x60, 500), 0);
    ASSERT_EQ(ipmIntConnect(crate.carrier(), 0, 0x60, countDelivery, nullptr), 0);
    ASSERT_EQ(ipmIrqCmd(crate.carrier(), 0, 0, ipmIrqEnable), 0);
    // In fast mode the simulation serves every interrupt that is due
    // before it runs a bus event: once a frame between two nodes is over,
    // a request still latched would have been delivered.
    crate.node("witness");
    // A CAN frame needs another node to acknowledge it, hence the witness added just before. The
    // frame carries no data, as only its end matters here.
    crate.node().send(sim::dataFrame(0x100, {}));
    ASSERT_TRUE(crate.wire().waitIdle(patience));
    EXPECT_EQ(crate.module(0).interruptsDelivered(), 0u) << "the latched request cleared";
}

// Every row of the table, checked against the register contents and
// against the bit rate the controller makes of them.
TEST(Create, ProgramsEveryRateOfTheTable)
{
    // The quanta follow from btr1: its low four bits plus 1, the next three bits plus 1, and one
    // for the sync segment. For 0x1C that is 13 + 2 + 1 = 16. The low six bits of btr0 plus 1
    // divide the clock, so 125, with 0x03, runs at a quarter of the speed of 500, with 0x00.
    struct Row { int rate; unsigned btr0, btr1, quanta; };
    const Row rows[] = {
        {5, 0x7F, 0x7F, 25},    {10, 0x67, 0x2F, 20},   {20, 0x53, 0x2F, 20},
        {50, 0x47, 0x2F, 20},   {100, 0x43, 0x2F, 20},  {125, 0x03, 0x1C, 16},
        {250, 0x01, 0x1C, 16},  {500, 0x00, 0x1C, 16},  {1000, 0x00, 0x14, 8},
        {1600, 0x00, 0x11, 5},  {-125, 0x07, 0x23, 8},  {-250, 0x03, 0x23, 8},
        {-500, 0x01, 0x23, 8},  {-1000, 0x00, 0x23, 8},
    };
    const int count = static_cast<int>(sizeof rows / sizeof rows[0]);
    // One slot for each row, because a slot that is configured once refuses a second t810Create.
    // The crate's own names go unused, as the loop makes a name from each rate.
    Crate crate(std::vector<std::string>(count, "unused"), unconfigured(count));

    for (int slot = 0; slot < count; ++slot) {
        const Row &row = rows[slot];
        SCOPED_TRACE(row.rate);
        std::string name = "rate" + std::to_string(row.rate);
        // The driver keeps the name pointer and does not copy the text, so the name must outlive
        // this pass of the loop. The local string would not.
        ASSERT_EQ(t810Create(cantest::persistentName(name), crate.carrier(), slot, 0x60, row.rate), 0);
        sim::Module &m = crate.module(slot);
        EXPECT_EQ(m.peek(pca::BUS_TIMING0), row.btr0);
        EXPECT_EQ(m.peek(pca::BUS_TIMING1), row.btr1);
        sim::BitTiming timing = m.bitTiming();
        // Rates are in Kbits/sec and the simulation reports bits per second. The sign picks
        // another timing for the same speed: 125 and -125 both give 125000, with 16 and 8 quanta.
        EXPECT_DOUBLE_EQ(timing.bitRate, 1000.0 * (row.rate < 0 ? -row.rate : row.rate));
        EXPECT_EQ(timing.quanta, row.quanta);
        t810Device *bus = nullptr;
        ASSERT_EQ(canOpen(name.c_str(), &bus), 0);
        // The record keeps the signed rate as it was passed, so the choice of timing can still be
        // told from it.
        EXPECT_EQ(bus->busRate, row.rate);
    }
}

TEST(Create, RefusesRatesOutsideTheTable)
{
    Crate crate({"CAN1"}, unconfigured());
    // A rate must match in sign as well as size: 100, 5 and 1600 are in the table, but their
    // negatives are not. 125000 is 125 Kbits/sec given in the wrong unit.
    for (int rate : {0, 800, -100, 1, -5, -1600, 2000, 125000}) {
        SCOPED_TRACE(rate);
        crate.module(0).recordAccesses();
        EXPECT_EQ(t810Create("CAN1", crate.carrier(), 0, 0x60, rate), t810ErrBusRate);
        EXPECT_TRUE(crate.module(0).accessLog().empty());
        // Nothing is linked by a refused call, which also lets every pass use the same name and
        // slot again.
        EXPECT_EQ(t810::pt810First, nullptr);
        EXPECT_EQ(t810::t810FindRate(rate), nullptr);
    }
}

// Module check before rate check before null name before duplicates.
TEST(Create, ChecksModuleThenRateThenName)
{
    // Six slots give each kind of target: 0 is configured below, 1 is free, 3 is empty, 4 gets
    // another module type, and 9 is beyond the end.
    Crate crate({"CAN1", "CAN2"}, unconfigured(6));
    ASSERT_EQ(t810Create("CAN1", crate.carrier(), 0, 0x60, 500), 0);
    sim::simulation().seatModule(crate.carrier(), 4, 0xB3, 0x02);   // another model
    t810Device *const first = t810::pt810First;

    struct Case {
        const char *what;
        const char *name;
        int slot;
        int rate;
        epicsInt32 status;
    };
    // Several rows break more than one rule, and the status shows which check comes first. The
    // first row has a name in use and a bad rate as well as an empty slot, yet S_ipm_noModule is
    // expected. In the fifth, the bad rate wins over the duplicate.
    const Case cases[] = {
        {"empty slot, whatever else", "CAN1", 3, 800, S_ipm_noModule},
        {"empty slot, null name", nullptr, 3, 0, S_ipm_noModule},
        {"other module type", "CANX", 4, 500, S_ipm_badModule},
        {"no such slot", "CANX", 9, 500, S_ipm_badSlot},
        {"configured slot, bad rate", "CAN1", 0, 800, t810ErrBusRate},
        {"null name, good rate", nullptr, 1, 500, canErrAddress},
        {"same name and slot", "CAN1", 0, 500, t810ErrDuplicateBus},
        {"other name, same slot", "CANX", 0, 250, t810ErrDuplicateBus},
        {"same name, other TIP810 slot", "CAN1", 1, 500, t810ErrDuplicateBus},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        crate.module(0).recordAccesses();
        crate.module(1).recordAccesses();
        // Compared with the count after the call, so a refusal that allocates has to free again
        // before it returns.
        int live = seamAllocationsLive();
        EXPECT_EQ(t810Create(c.name, crate.carrier(), c.slot, 0x60, c.rate), c.status);
        EXPECT_EQ(seamAllocationsLive(), live);
        EXPECT_EQ(t810::pt810First, first);
        // Together with the check of the list head, this shows that the list still holds CAN1
        // alone.
        EXPECT_EQ(first->next, nullptr);
        EXPECT_TRUE(crate.module(0).accessLog().empty());
        EXPECT_TRUE(crate.module(1).accessLog().empty());
    }
    // Slot 1 was the target of two refused calls and must still be usable. The new bus goes behind
    // CAN1 in the list, and -500 gives the register values of its row in the rate table.
    EXPECT_EQ(t810Create("CAN2", crate.carrier(), 1, 0x61, -500), 0);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(crate.module(1).peek(pca::BUS_TIMING0), 0x01);
    EXPECT_EQ(crate.module(1).peek(pca::BUS_TIMING1), 0x23);
}

// The allocation and each host object in turn fails: 12, nothing linked,
// nothing leaked, the controller untouched; the next try succeeds.
TEST(Create, FailureOfAllocationOrHostObjectLeavesNothing)
{
    // Here nth counts creations of one kind within a single t810Create, so readDone is the second
    // event and the transmit lock the fourth mutex. The labels rest on the driver's order of
    // creation: if that changes, a row fails a different object. For the record row, kind is not
    // used.
    struct Case {
        const char *what;
        bool allocation;
        seamObjKind kind;
        int nth;
    };
    const Case cases[] = {
        {"record", true, seamObjEvent, 1},
        {"txReady", false, seamObjEvent, 1},
        {"readDone", false, seamObjEvent, 2},
        {"readLock", false, seamObjMutex, 1},
        {"hand-off lock", false, seamObjMutex, 2},
        {"registration lock", false, seamObjMutex, 3},
        {"transmit lock", false, seamObjMutex, 4},
    };
    Crate crate({"CAN1"}, unconfigured());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the fault of the previous pass, so that each row runs with only its own.
        seamFaultReset();
        crate.module(0).recordAccesses();
        if (c.allocation)
            seamFailAllocation(c.nth);
        else
            seamFailCreate(c.kind, c.nth);
        EXPECT_EQ(t810Create("CAN1", crate.carrier(), 0, 0x60, 500), ENOMEM);
        EXPECT_EQ(t810::pt810First, nullptr);
        // The later the failure, the more there is to undo: when the transmit lock fails, the
        // record, both events and three mutexes already exist, and all the counts must still
        // return to 0.
        EXPECT_EQ(seamAllocationsLive(), 0);
        EXPECT_EQ(seamObjectsLive(seamObjEvent), 0);
        EXPECT_EQ(seamObjectsLive(seamObjMutex), 0);
        EXPECT_TRUE(crate.module(0).accessLog().empty());
    }
    seamFaultReset();
    ASSERT_EQ(t810Create("CAN1", crate.carrier(), 0, 0x60, 500), 0);
    // The success case confirms that the table is complete: two events, four mutexes and one
    // allocation, one for each of its seven rows.
    EXPECT_EQ(seamObjectsLive(seamObjEvent), 2);
    EXPECT_EQ(seamObjectsLive(seamObjMutex), 4);
    EXPECT_EQ(seamAllocationsLive(), 1);
}

TEST(Open, FindsBusesByExactName)
{
    // A made-up pointer that is never followed. It serves as a marker: if a failed canOpen wrote
    // to its out argument, the value would change. This first call runs before any crate exists,
    // so the list is empty.
    t810Device *bus = reinterpret_cast<t810Device *>(0x1234);
    EXPECT_EQ(canOpen("CAN1", &bus), canErrNoBus) << "empty list";

    // With the default options the crate configures both buses itself, in the order of the names
    // given.
    Crate crate({"CAN1", "CAN2"});
    EXPECT_NE(crate.bus(0), crate.bus(1));
    EXPECT_EQ(t810::pt810First, crate.bus(0)) << "creation order";
    EXPECT_EQ(t810::pt810First->next, crate.bus(1));

    bus = reinterpret_cast<t810Device *>(0x1234);
    // Near misses: another letter case, a name cut short and a name with one character more must
    // all fail, so neither a prefix match nor a case-blind one would pass.
    EXPECT_EQ(canOpen("can1", &bus), canErrNoBus);
    EXPECT_EQ(canOpen("CAN", &bus), canErrNoBus);
    EXPECT_EQ(canOpen("CAN12", &bus), canErrNoBus);
    EXPECT_EQ(canOpen(nullptr, &bus), canErrNoBus);
    EXPECT_EQ(bus, reinterpret_cast<t810Device *>(0x1234)) << "out argument untouched";

    std::string copy = "CAN2";   // compared by text, not by pointer
    ASSERT_EQ(canOpen(copy.c_str(), &bus), 0);
    EXPECT_EQ(bus, crate.bus(1));
}

TEST(Status, ReadsTheStatusRegisterOfAValidBus)
{
    Crate crate({"CAN1"});
    sim::Module &m = crate.module(0);
    // All bits are cleared first, so that the register then holds exactly 0xC5 and no bits from
    // its earlier state.
    m.clearStatusBits(0xFF);
    m.setStatusBits(0xC5);
    // Recording starts after the setup, so the log holds just what t810Status does: a single 8-bit
    // read of the status register.
    m.recordAccesses();
    EXPECT_EQ(t810Status(crate.bus(0)), 0xC5);
    const std::vector<sim::Access> log = m.accessLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (sim::Access{pca::STATUS, 8, false, 0xC5}));

    // The failure value lies outside what an 8-bit register can hold, 0 to 0xFF, so a caller can
    // tell the two apart.
    EXPECT_EQ(t810Status(nullptr), -1);
    // A copy of a good record with only the magic changed, so the -1 can come from nothing else.
    // Its chip pointer is still valid, and a read made in spite of the bad magic would appear in
    // the log.
    t810Device fake = *crate.bus(0);
    fake.magic = t810Magic + 1;
    m.recordAccesses();
    EXPECT_EQ(t810Status(&fake), -1);
    EXPECT_TRUE(m.accessLog().empty());
}

}  // namespace
