// A bus that really goes bus-off on the wire: repeated bit errors drive
// the transmit error counter past the limit, the controller takes itself
// off the bus, and the interrupt routine's clearing of the reset request
// lets it rejoin after the recovery sequence.
#include <vector>

#include <gtest/gtest.h>

#include "pca82c200.h"
#include "support/crate.h"

namespace {

using cantest::counterOf;
using cantest::Crate;
using cantest::patience;

TEST(BusOff, ErroredTrafficTakesTheBusOffAndItRecovers)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    sim::Module &m = crate.module();
    cantest::SignalRecorder signals;
    ASSERT_EQ(canSignal(bus, cantest::SignalRecorder::handler, &signals), 0);
    sim::Node &peer = crate.node();

    cantest::OutputCapture out;
    crate.wire().injectBitErrors(40);   // 32 failed attempts pass 255
    canFrame frame{};
    frame.identifier = 0x123;
    frame.length = 1;
    frame.data[0] = 0xAA;
    ASSERT_EQ(canWrite(bus, &frame, patience), 0);

    // warning level, then bus-off, then back on the bus
    ASSERT_TRUE(sim::waitUntil([&] { return signals.count() >= 3; }, patience));
    EXPECT_EQ(signals.statuses(), (std::vector<epicsInt32>{canBusError, canBusOff, canBusOk}));
    EXPECT_EQ(counterOf(bus->errorInterrupts), 1);
    EXPECT_EQ(counterOf(bus->busOffEvents), 1);
    EXPECT_FALSE(m.busOff());
    EXPECT_EQ(m.peek(pca::CONTROL), pca::CR_RUN);
    EXPECT_EQ(t810Status(bus) & pca::SR_BUS_BITS, 0);
    // the framework's logging thread prints interrupt-context messages
    EXPECT_TRUE(out.waitFor("t810ISR: CANbus OK\n"));
    std::string text = out.text();
    EXPECT_NE(text.find("t810ISR: CANbus error event\n"), std::string::npos) << text;
    EXPECT_NE(text.find("t810ISR: CANbus off event\n"), std::string::npos) << text;
    EXPECT_NE(text.find("t810ISR: CANbus OK\n"), std::string::npos) << text;

    // bus-off gave the transmit token back: the next frame goes out
    peer.clearReceived();
    frame.data[0] = 0xBB;
    ASSERT_EQ(canWrite(bus, &frame, patience), 0);
    ASSERT_TRUE(peer.waitReceived(1, patience));
    std::vector<sim::Frame> got = peer.received();
    EXPECT_EQ(got.back(), sim::dataFrame(0x123, {0xBB}));
}

}  // namespace
