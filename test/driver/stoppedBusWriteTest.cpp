// A write to a controller in reset: its transmit buffer reads released,
// but a request would be ignored and the frame lost. The write is refused
// as "bus stopped" with the token given back, and once the bus runs again
// writes go out. A bus configured after start-up would never run: it is
// refused.
#include <string>

#include <gtest/gtest.h>

#include "pca82c200.h"
#include "support/crate.h"

namespace {

using cantest::Crate;
using cantest::CrateOptions;
using cantest::OutputCapture;
using cantest::patience;

struct StoppedCase {
    const char *what;
    void (*stop)(Crate &crate);      // leaves bus 1 in reset
    epicsInt32 (*recover)(const char *busName);
    bool interruptConnected;         // only start-up connects it
};
void PrintTo(const StoppedCase &c, std::ostream *out) { *out << c.what; }

void stopByName(Crate &crate) { ASSERT_EQ(canBusStop(crate.name(1)), 0); }

class StoppedBus : public testing::TestWithParam<StoppedCase> {};

TEST_P(StoppedBus, WriteIsRefusedAndTheTokenGivenBack)
{
    const StoppedCase &c = GetParam();
    CrateOptions options;
    options.configure = false;
    Crate crate({"CAN1", "CAN2"}, options);
    crate.configure(0);
    crate.configure(1);
    crate.start();
    c.stop(crate);
    ASSERT_NE(crate.module(1).peek(pca::CONTROL) & pca::CR_RR, 0) << "in reset";
    t810Device *bus = crate.bus(1);
    sim::Node &peer = crate.node();
    const canFrame frame = {0x123, canDataFrame, 2, {0xAB, 0xCD}};
    const unsigned requested = crate.module(1).frameAccount().requested;

    EXPECT_EQ(canWrite(bus, &frame, patience), t810ErrBusStopped);
    // the token is back at once: a write that may not wait is refused the
    // same way, not for want of the token
    EXPECT_EQ(canWrite(bus, &frame, 0.0), t810ErrBusStopped);
    canFrame request = {0x124, canRemoteRequest, 2, {}};
    EXPECT_EQ(canRead(bus, &request, patience), t810ErrBusStopped);
    {
        OutputCapture out;
        EXPECT_EQ(canTest(crate.name(1), 0x125, 0, 0, ""), -1);
        EXPECT_EQ(out.text(), "Error " + std::to_string(t810ErrBusStopped) + " writing message\n");
    }
    EXPECT_EQ(crate.module(1).frameAccount().requested, requested) << "nothing handed to the controller";

    ASSERT_EQ(c.recover(crate.name(1)), 0);
    EXPECT_EQ(canWrite(bus, &frame, patience), 0);
    ASSERT_TRUE(peer.waitReceived(1, patience));
    EXPECT_EQ(peer.received()[0], sim::dataFrame(0x123, {0xAB, 0xCD}));
    if (c.interruptConnected) {
        // the transmit interrupt gives the token back as usual
        EXPECT_EQ(canWrite(bus, &frame, patience), 0);
        EXPECT_TRUE(peer.waitReceived(2, patience));
    }
}

const StoppedCase stoppedCases[] = {
    {"stopThenRestart", stopByName, canBusRestart, true},
    {"stopThenReset", stopByName, canBusReset, true},
};
INSTANTIATE_TEST_SUITE_P(Ways, StoppedBus, testing::ValuesIn(stoppedCases),
                         [](const testing::TestParamInfo<StoppedCase> &info) {
                             return std::string(info.param.what);
                         });

// After start-up t810Create refuses: nothing would take the controller out
// of reset. No bus is made, and the slot is left as it was.
TEST(CreatedAfterStartUp, IsRefusedAndMakesNoBus)
{
    CrateOptions options;
    options.configure = false;
    Crate crate({"CAN1", "CAN2"}, options);
    crate.configure(0);
    crate.start();
    crate.module(1).recordAccesses();
    EXPECT_EQ(crate.create(1), t810ErrStarted);
    t810Device *bus = nullptr;
    EXPECT_EQ(canOpen(crate.name(1), &bus), canErrNoBus);
    EXPECT_TRUE(crate.module(1).accessLog().empty()) << "the module untouched";
}

// The other bus is not affected by a stop of its neighbour.
TEST(StoppedBusNeighbour, KeepsSending)
{
    Crate crate({"CAN1", "CAN2"});
    crate.start();
    sim::Node &peer = crate.node();
    ASSERT_EQ(canBusStop(crate.name(1)), 0);
    const canFrame frame = {0x321, canDataFrame, 1, {0x01}};
    EXPECT_EQ(canWrite(crate.bus(0), &frame, patience), 0);
    EXPECT_TRUE(peer.waitReceived(1, patience));
}

}  // namespace
