// An output on a stopped bus: the driver refuses the frame, which a
// controller in reset would lose, as "bus stopped", and the record raises
// the communication alarm, as on bus-off; after a restart it writes again.
#include <gtest/gtest.h>

#include "frameworkIoc.h"

namespace {

TEST(StoppedBusOutput, AWriteRaisesTheAlarmUntilTheBusIsRestarted)
{
    devsuptest::CanIoc ioc;
    ASSERT_TRUE(ioc.start(R"(record(ao, "t:ao") {
        field(DTYP, "CAN")
        field(OUT, "@bus0/20:0x200 255")
    })"));
    sim::Node &peer = ioc.node();

    ASSERT_EQ(cantest::iocPut("t:ao.VAL", "1"), 0);
    EXPECT_EQ(cantest::iocGet("t:ao.STAT"), "NO_ALARM");
    ASSERT_TRUE(peer.waitReceived(1, cantest::patience));
    // its transmit interrupt has given the token back: the stop cuts off
    // no transmission
    ASSERT_TRUE(sim::waitUntil([&] { return cantest::counterOf(ioc.bus()->messagesSent) == 1; },
                               cantest::patience));

    ASSERT_EQ(cantest::iocShell("canBusStop bus0"), 0);
    cantest::iocPut("t:ao.VAL", "2");   // the processing's status: refused
    EXPECT_EQ(cantest::iocGet("t:ao.STAT"), "COMM");
    EXPECT_EQ(cantest::iocGet("t:ao.SEVR"), "INVALID");

    ASSERT_EQ(cantest::iocShell("canBusRestart bus0"), 0);
    ASSERT_EQ(cantest::iocPut("t:ao.VAL", "3"), 0);
    EXPECT_EQ(cantest::iocGet("t:ao.STAT"), "NO_ALARM");
    ASSERT_TRUE(peer.waitReceived(2, cantest::patience));
    EXPECT_EQ(peer.received().back(), sim::dataFrame(0x200, {3}));
}

}  // namespace
