// Bus control by name, and the exit hook.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canBusState.h"
#include "pca82c200.h"
#include "support/crate.h"

namespace {

using cantest::Crate;
using cantest::patience;

// Builds an expected log entry for a one-byte register read; its twin below differs only in the
// write flag. Whole logs are compared with ==, so offset, width, direction and value must all
// match.
sim::Access rd(unsigned offset, unsigned value) { return {offset, 8, false, value}; }
sim::Access wr(unsigned offset, unsigned value) { return {offset, 8, true, value}; }

// One row of the table: the operation, the control register value it starts from, and what it must
// leave behind. The accesses are the complete log in order, so an extra or swapped register access
// fails the case.
struct ControlCase {
    const char *what;
    epicsInt32 (*operation)(const char *);
    epicsUInt8 controlBefore;
    std::vector<sim::Access> accesses;
    bool tokenGiven;
    bool countersCleared;
    t810::BusState stateAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ControlCase &c, std::ostream *out) { *out << c.what; }

class BusControl : public testing::TestWithParam<ControlCase> {};

TEST_P(BusControl, WritesTheControlRegisterByName)
{
    const ControlCase &c = GetParam();
    Crate crate({"CAN1", "CAN2"});
    crate.start();
    t810Device *bus = crate.bus(1);
    sim::Module &m = crate.module(1);
    // A started bus already holds CR_RUN, so any other starting value is reached by stopping the
    // bus. A new row can therefore start only from the running or the stopped value; the assertion
    // below rejects others.
    if (c.controlBefore != pca::CR_RUN) {
        ASSERT_EQ(canBusStop(crate.name(1)), 0);
    }
    ASSERT_EQ(m.peek(pca::CONTROL), c.controlBefore);
    // Nonzero marks, so that a cleared counter (0) can be told from an untouched one (7).
    cantest::setCounters(bus, 7);
    bus->lastDiscardedId = 0x321;
    __atomic_store_n(&t810maxQueued, 5, __ATOMIC_RELAXED);
    // Takes the transmit token, so that one found after the operation can only have been given by
    // it.
    ASSERT_EQ(epicsEventTryWait(bus->txReady), epicsEventWaitOK);
    crate.module(0).recordAccesses();
    m.recordAccesses();

    // The lookup is case-sensitive and takes null. Both refusals come before the good call, while
    // the log must still be empty.
    EXPECT_EQ(c.operation("can2"), canErrNoBus);
    EXPECT_EQ(c.operation(nullptr), canErrNoBus);
    EXPECT_TRUE(m.accessLog().empty());
    EXPECT_EQ(c.operation("CAN2"), 0);

    EXPECT_EQ(m.accessLog(), c.accesses);
    EXPECT_TRUE(crate.module(0).accessLog().empty()) << "the other bus untouched";
    EXPECT_EQ(epicsEventTryWait(bus->txReady), c.tokenGiven ? epicsEventWaitOK : epicsEventWaitTimeout);
    cantest::expectCounters(bus, c.countersCleared ? 0 : 7);
    // These two marks survive every operation, even the reset that clears the counters.
    EXPECT_EQ(bus->lastDiscardedId, 0x321);
    EXPECT_EQ(t810maxQueued, 5);
    EXPECT_EQ(t810::busState(bus), c.stateAfter);
}

// Stop reads the register and writes it back with bit 0 set: 0x1E becomes 0x1F, and 0x1F stays.
// Restart writes 0x1E without reading first. Reset does both in turn, and is the only row that
// clears the counters.
const ControlCase controlCases[] = {
    /* a restart reads the status register for the state the controller
     * comes back in */
    {"stop", canBusStop, 0x1E, {rd(0x01, 0x1E), wr(0x01, 0x1F)}, false, false, t810::stateStopped},
    {"stopStopped", canBusStop, 0x1F, {rd(0x01, 0x1F), wr(0x01, 0x1F)}, false, false,
     t810::stateStopped},
    {"restart", canBusRestart, 0x1F, {wr(0x01, 0x1E), rd(pca::STATUS, 0x0C)}, true, false,
     t810::stateErrorActive},
    {"restartRunning", canBusRestart, 0x1E, {wr(0x01, 0x1E), rd(pca::STATUS, 0x0C)}, true, false,
     t810::stateErrorActive},
    {"reset", canBusReset, 0x1E, {rd(0x01, 0x1E), wr(0x01, 0x1F), wr(0x01, 0x1E), rd(pca::STATUS, 0x0C)},
     true, true, t810::stateErrorActive},
};
INSTANTIATE_TEST_SUITE_P(Operations, BusControl, testing::ValuesIn(controlCases),
                         [](const testing::TestParamInfo<ControlCase> &info) {
                             // Becomes part of the test's name, so each must be unique and free of
                             // blanks and punctuation.
                             return std::string(info.param.what);
                         });

// A stopped bus neither sends nor receives; a restart brings it back.
TEST(BusControlOnTheWire, StoppedBusIsOffTheWireUntilRestarted)
{
    Crate crate({"CAN1"});
    crate.start();
    sim::Node &peer = crate.node();
    crate.node("witness");   // acknowledges while the bus is stopped
    ASSERT_EQ(canBusStop("CAN1"), 0);
    peer.send(sim::dataFrame(0x100, {1}));
    // fast mode: once the bus is idle the frame is over
    ASSERT_TRUE(crate.wire().waitIdle(patience));
    EXPECT_EQ(crate.module().framesStored(), 0u);
    ASSERT_EQ(canBusRestart("CAN1"), 0);
    // Set up before the frame is sent, so that its arrival cannot be missed.
    cantest::DispatchWatch received(crate.bus(), 0x100);
    peer.send(sim::dataFrame(0x100, {2}));
    ASSERT_TRUE(received.wait());
    // Only the second frame counts; the one sent while the bus was stopped is not delivered late.
    EXPECT_EQ(cantest::counterOf(crate.bus()->messagesReceived), 1);
}

TEST(Shutdown, ResetsEveryControllerAndDisablesItsInterrupt)
{
    Crate crate({"CAN1", "CAN2"});
    crate.start();
    // Recording begins after the start-up, so the logs hold only what the shutdown does.
    for (size_t i = 0; i < crate.size(); ++i) crate.module(i).recordAccesses();
    t810Shutdown(nullptr);
    for (size_t i = 0; i < crate.size(); ++i) {
        SCOPED_TRACE(crate.name(i));
        EXPECT_EQ(crate.module(i).accessLog(), (std::vector<sim::Access>{wr(0x01, 0x01)}));
        EXPECT_FALSE(crate.module(i).interruptEnabled());
    }
}

// The walk stops at the first record that is not a bus.
TEST(Shutdown, StopsAtACorruptRecord)
{
    Crate crate({"CAN1", "CAN2", "CAN3"});
    crate.start();
    for (size_t i = 0; i < crate.size(); ++i) crate.module(i).recordAccesses();
    // Spoils the middle record: CAN1 is still shut down, while CAN2 and also the intact CAN3
    // behind it keep running.
    crate.bus(1)->magic = 0;
    t810Shutdown(nullptr);
    crate.bus(1)->magic = t810Magic;   // the exit hook runs again at exit
    EXPECT_EQ(crate.module(0).accessLog(), (std::vector<sim::Access>{wr(0x01, 0x01)}));
    EXPECT_FALSE(crate.module(0).interruptEnabled());
    for (size_t i = 1; i < crate.size(); ++i) {
        EXPECT_TRUE(crate.module(i).accessLog().empty());
        EXPECT_TRUE(crate.module(i).interruptEnabled());
        EXPECT_EQ(crate.module(i).peek(pca::CONTROL), pca::CR_RUN);
    }
}

}  // namespace
