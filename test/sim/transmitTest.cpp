/* Transmitting and the bus: the transmit buffer's lock, status bits while
 * sending, abort, arbitration, frame timing, sleep and wake-up. */
#include "simTestUtil.h"

#include <chrono>
#include <string>

using namespace simtest;

namespace {

// Follows frames from a controller's transmit buffer over the bus to the other controller and a
// plain node. The Transmit fixture starts two controllers at 500 kbit/s beside a node named peer.
// Tests freeze the interesting moment by stalling a transmitter, which holds a request before it
// starts, or by pausing simulated time, which holds the whole bus. Results are read after a wait,
// because a receiver has a frame before the sender is done with it. The TimeModes tests build
// their own crates to relate simulated time to the wall clock.
class Transmit : public SimTest {
protected:
    sim::Crate crate = sim::makeCrate(3, {0, 1}, "can0", 500);
    sim::Module &a = crate[0];
    sim::Module &b = crate[1];
    Chip chipA{a}, chipB{b};
    sim::Node &peer = crate.bus->addNode("peer");

    void SetUp() override
    {
        chipA.start();
        chipB.start();
    }
};

TEST_F(Transmit, BufferLockedFromRequestUntilSent)
{
    // Holds the request pending, so the locked buffer can be examined without racing the frame.
    a.stallTransmitter();
    chipA.send(sim::dataFrame(0x123, {1, 2, 3}));
    EXPECT_EQ(chipA.rd(STATUS) & (SR_TBS | SR_TCS), 0);
    chipA.wr(TX_ID, 0x55);                     /* locked: ignored */
    t810WindowWrite16(chipA.w, txDataWord(0), 0x99);
    // Still the first frame's identifier: 0x123 >> 3 = 0x24, not the 0x55 just written.
    EXPECT_EQ(a.peek(offsetOf(TX_ID)), 0x24);
    EXPECT_EQ(a.peek(offsetOf(TX_DATA)), 1);
    EXPECT_EQ(chipA.rd(INTERRUPT), 0);

    a.resumeTransmitter();
    ASSERT_TRUE(peer.waitReceived(1, patience));
    // Peer has the frame before its end, while the buffer is released only after it, so the status
    // needs a wait of its own.
    ASSERT_TRUE(sim::waitUntil([&] { return statusHas(a, SR_TBS); }, patience));
    EXPECT_EQ(peer.received().at(0), sim::dataFrame(0x123, {1, 2, 3}));
    EXPECT_EQ(chipA.rd(STATUS) & (SR_TBS | SR_TCS | SR_TS), SR_TBS | SR_TCS);
    EXPECT_EQ(chipA.rd(INTERRUPT), IR_TI);
    EXPECT_EQ(a.framesSent(), 1u);
}

TEST_F(Transmit, TransmitterDoesNotReceiveItsOwnFrame)
{
    chipA.send(sim::dataFrame(0x10, {7}));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_TRUE(statusHas(b, SR_RBS));
    EXPECT_FALSE(statusHas(a, SR_RBS));
    EXPECT_EQ(chipB.receive(), sim::dataFrame(0x10, {7}));
    // Peer also received the frame, once, so it did travel over the bus.
    EXPECT_EQ(peer.receivedCount(), 1u);
}

TEST_F(Transmit, RemoteRequestCarriesNoDataButItsLength)
{
    chipA.send(sim::remoteFrame(0x123, 8));
    ASSERT_TRUE(peer.waitReceived(1, patience));
    // The equality covers the length code 8 as well as the absence of data bytes.
    EXPECT_EQ(peer.received().at(0), sim::remoteFrame(0x123, 8));
}

TEST_F(Transmit, AbortBeforeTheFrameStarts)
{
    a.stallTransmitter();
    chipA.send(sim::dataFrame(0x200, {1}));
    chipA.wr(COMMAND, CMD_AT);
    // SR_TBS returns at once because nothing was on the wire; SR_TCS stays clear to tell an
    // aborted request from a sent one.
    EXPECT_EQ(chipA.rd(STATUS) & (SR_TBS | SR_TCS), SR_TBS) << "released, not complete";
    EXPECT_EQ(chipA.rd(INTERRUPT), IR_TI);
    a.resumeTransmitter();
    // Gives the aborted request a chance to show itself: 0x200 would win arbitration over 0x300 if
    // it were still pending.
    peer.send(sim::dataFrame(0x300, {}));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_EQ(crate.bus->framesCompleted(), 1u) << "only the peer's frame went";
    EXPECT_EQ(a.framesSent(), 0u);
}

TEST_F(Transmit, SingleShotIsNotRetried)
{
    peer.setAcknowledge(false);
    chipB.wr(CONTROL, CR_RR);                  /* nobody acknowledges */
    chipA.load(sim::dataFrame(0x200, {1}));
    // Both bits in one write ask for a single attempt. Writing the abort afterwards could come
    // after a retry had begun.
    chipA.wr(COMMAND, CMD_TR | CMD_AT);
    ASSERT_TRUE(sim::waitUntil([&] { return statusHas(a, SR_TBS); }, patience));
    EXPECT_EQ(crate.bus->errorFrames(), 1u);
    // One failed attempt adds 8; a retry would have added more.
    EXPECT_EQ(a.errorCounters().tec, 8u);
    EXPECT_FALSE(statusHas(a, SR_TCS));
}

TEST_F(Transmit, TransmitAndReceiveStatusWhileTheFrameIsOnTheBus)
{
    /* slow the bus right down so the frame can be watched */
    crate.bus->setRate(5);
    chipA.program(0x7F, 0x7F);
    chipB.program(0x7F, 0x7F);
    // The scale is simulated seconds per wall second. The frame has at least 47 + 64 = 111 bits,
    // 22.2 ms of bus time, which at 0.05 takes over 0.4 s to watch.
    simu.setTimeMode(sim::TimeMode::scaled, 0.05);
    chipA.send(sim::dataFrame(0x7F0, {1, 2, 3, 4, 5, 6, 7, 8}));
    bool sending = sim::waitUntil([&] { return statusHas(a, SR_TS); }, patience);
    // The two other readings are taken before any check, while the same frame is still on the
    // wire.
    bool receiving = statusHas(b, SR_RS);
    bool released = statusHas(a, SR_TBS);
    EXPECT_TRUE(sending);
    EXPECT_TRUE(receiving);
    EXPECT_FALSE(released);
    ASSERT_TRUE(sim::waitUntil([&] { return statusHas(a, SR_TBS); }, patience));
    EXPECT_FALSE(statusHas(a, SR_TS));
    EXPECT_FALSE(statusHas(b, SR_RS));
}

/* A long frame from A on a slowed-down bus, caught while it is on the
 * wire: simulated time is then paused. */
class OnTheWire : public Transmit {
protected:
    const sim::Frame longFrame = sim::dataFrame(0x7F0, {1, 2, 3, 4, 5, 6, 7, 8});

    // Replaces the base SetUp without calling it; program() does the full start-up at the slow
    // rate.
    void SetUp() override
    {
        crate.bus->setRate(5);
        chipA.program(0x7F, 0x7F);
        chipB.program(0x7F, 0x7F);
        simu.setTimeMode(sim::TimeMode::scaled, 0.05);
    }
    // Returns with simulated time stopped in the middle of the frame. The caller can then access
    // registers at leisure, and must call resume() before anything on the bus moves again.
    void sendAndCatch()
    {
        chipA.send(longFrame);
        ASSERT_TRUE(sim::waitUntil([&] { return statusHas(a, SR_TS); }, patience));
        simu.pause();
    }
};

TEST_F(OnTheWire, AbortLetsTheAttemptFinishButNotRetry)
{
    for (bool acknowledged : {true, false}) {
        SCOPED_TRACE(acknowledged ? "acknowledged" : "not acknowledged");
        peer.setAcknowledge(acknowledged);
        // Acknowledgement has to fail everywhere, so the second controller goes into reset along
        // with peer falling silent.
        chipB.wr(CONTROL, acknowledged ? 0x1E : CR_RR);
        sendAndCatch();
        // Read while time is paused, so the attempt in progress has not yet added its error.
        unsigned errorsBefore = crate.bus->errorFrames();
        // Clears flags left from earlier, so that the IR_TI found below belongs to this attempt.
        chipA.rd(INTERRUPT);
        chipA.wr(COMMAND, CMD_AT);
        EXPECT_FALSE(statusHas(a, SR_TBS)) << "locked until the attempt ends";
        simu.resume();
        ASSERT_TRUE(sim::waitUntil([&] { return statusHas(a, SR_TBS); }, patience));
        ASSERT_TRUE(crate.bus->waitIdle(patience));
        // The abort does not decide the outcome: an acknowledged attempt still counts as complete,
        // a failed one does not.
        EXPECT_EQ(statusHas(a, SR_TCS), acknowledged);
        EXPECT_EQ(chipA.rd(INTERRUPT), IR_TI);
        EXPECT_EQ(crate.bus->errorFrames(), errorsBefore + (acknowledged ? 0u : 1u))
            << "no retry after the abort";
    }
}

TEST_F(OnTheWire, ResetCutsTheFrameAndANewRequestSendsTheNewFrame)
{
    sendAndCatch();
    // Sets the reset bit and keeps the others; the next write releases it. Time is paused, so both
    // happen within the same bit of the old frame.
    chipA.wr(CONTROL, CR_RR | 0x1E);
    chipA.wr(CONTROL, 0x1E);
    chipA.send(sim::dataFrame(0x011, {0x11}));
    simu.resume();
    ASSERT_TRUE(peer.waitReceived(1, patience));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_EQ(peer.received(), std::vector<sim::Frame>{sim::dataFrame(0x011, {0x11})})
        << "the frame cut by the reset is not delivered in place of the new one";
    // The frame cut short is not counted as sent.
    EXPECT_EQ(a.framesSent(), 1u);
    EXPECT_EQ(chipB.receive(), sim::dataFrame(0x011, {0x11}));
}

TEST_F(Transmit, ArbitrationLowestIdentifierFirstDataBeforeRemote)
{
    auto &n1 = crate.bus->addNode("n1");
    auto &n2 = crate.bus->addNode("n2");
    auto &n3 = crate.bus->addNode("n3");
    // With time stopped the requests pile up and enter the same arbitration, whatever order they
    // were made in.
    simu.pause();
    chipA.send(sim::dataFrame(0x300, {}));
    chipB.send(sim::remoteFrame(0x200, 2));
    n1.send(sim::dataFrame(0x200, {9}));
    n2.send(sim::dataFrame(0x050, {}));
    n1.send(sim::dataFrame(0x7FF, {}));       /* after 0x200: one buffer per node */
    n3.send(sim::dataFrame(0x000, {}));
    simu.resume();
    ASSERT_TRUE(peer.waitReceived(6, patience));
    std::vector<sim::Frame> order = peer.received();
    // With identifier 0x200 on both, the data frame goes first: its RTR bit is dominant and the
    // remote frame's is recessive.
    std::vector<sim::Frame> expected = {
        sim::dataFrame(0x000, {}), sim::dataFrame(0x050, {}), sim::dataFrame(0x200, {9}),
        sim::remoteFrame(0x200, 2), sim::dataFrame(0x300, {}), sim::dataFrame(0x7FF, {}),
    };
    EXPECT_EQ(order, expected);
}

TEST_F(Transmit, FrameOccupiesTheBusForItsStuffedLength)
{
    /* out of reset the controllers wait for 11 recessive bits, an event of
     * their own that would move simulated time between the readings */
    ASSERT_TRUE(chipA.join(a));
    ASSERT_TRUE(chipB.join(b));
    for (const sim::Frame &f :
         {sim::dataFrame(0x000, {}), sim::dataFrame(0x555, {0x55, 0xAA}),
          sim::dataFrame(0x7FF, {0, 0, 0, 0, 0, 0, 0, 0}), sim::remoteFrame(0x123, 8)}) {
        SCOPED_TRACE(sim::formatFrame(f));
        // Zero for the remote frame, although its length code is 8.
        unsigned payload = f.dataBytes() * 8;
        unsigned bits = sim::frameBits(f);
        /* 47 bits of frame overhead with intermission; at most one stuff bit
         * per four bits after the first five of the stuffed part */
        EXPECT_GE(bits, 47 + payload);
        // For the two-byte frame payload is 16, so the length lies between 63 and 63 + 49 / 4 = 75
        // bits, by integer division.
        EXPECT_LE(bits, 47 + payload + (34 + payload - 1) / 4);
        double before = simu.now();
        peer.send(f);
        ASSERT_TRUE(crate.bus->waitIdle(patience));
        // The tolerance is far below one bit, which works because simulated time moves from event
        // to event and not with the wall clock.
        EXPECT_NEAR(simu.now() - before, bits * 2e-6, 1e-9) << "2 us per bit at 500 kbit/s";
    }
}

TEST(FrameBits, StuffingFollowsTheContents)
{
    /* all-zero identifier and data need stuff bits all through; the same
     * length of alternating bits needs none there */
    unsigned zeros = sim::frameBits(sim::dataFrame(0x000, {0, 0, 0, 0, 0, 0, 0, 0}));
    unsigned mixed = sim::frameBits(sim::dataFrame(0x555, {0x55, 0x55, 0x55, 0x55, 0x55,
                                                           0x55, 0x55, 0x55}));
    EXPECT_GT(zeros, mixed);
    // 111 is the unstuffed length, 47 bits of overhead and 64 of data.
    EXPECT_GE(zeros, 111u + 15u);
    /* identifier 0, no data: 34 zero bits up to the end of the CRC (whose
     * value is 0), a stuff bit after every fifth, then 13 bits from the
     * CRC delimiter to the end of the intermission */
    EXPECT_EQ(sim::frameBits(sim::dataFrame(0x000, {})), 34u + 6u + 13u);
}

TEST_F(Transmit, SleepUntilBusActivityThenWakeUpInterrupt)
{
    chipB.wr(COMMAND, CMD_GTS);
    ASSERT_TRUE(b.sleeping());
    peer.send(sim::dataFrame(0x1, {1}));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_FALSE(b.sleeping());
    EXPECT_EQ(chipB.rd(INTERRUPT), IR_WUI);
    // The controller was asleep when the frame began, so it wakes but cannot take it; the next
    // frame arrives normally.
    EXPECT_FALSE(statusHas(b, SR_RBS)) << "the waking frame is missed";
    peer.send(sim::dataFrame(0x2, {2}));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_EQ(chipB.receive(), sim::dataFrame(0x2, {2}));
}

TEST_F(Transmit, SleepRefusedWithAnInterruptPendingAndLeftByCommandOrWakeUp)
{
    // An unread interrupt keeps the controller awake. Reading the register clears it, and the same
    // command then works.
    b.setInterruptFlags(IR_TI);
    chipB.wr(COMMAND, CMD_GTS);
    EXPECT_FALSE(b.sleeping());
    chipB.rd(INTERRUPT);
    chipB.wr(COMMAND, CMD_GTS);
    EXPECT_TRUE(b.sleeping());
    // A command write without the sleep bit wakes the controller and raises the same interrupt as
    // bus activity.
    chipB.wr(COMMAND, 0x00);
    EXPECT_FALSE(b.sleeping());
    // This read is also needed for the next step: a pending IR_WUI would refuse the second sleep
    // command.
    EXPECT_EQ(chipB.rd(INTERRUPT), IR_WUI);
    chipB.wr(COMMAND, CMD_GTS);
    // Wakes the sleepers without a frame on the bus.
    crate.bus->wakeUp();
    EXPECT_FALSE(b.sleeping());
    EXPECT_EQ(chipB.rd(INTERRUPT), IR_WUI);
}

TEST_F(Transmit, NoTransmissionInReset)
{
    chipA.wr(CONTROL, CR_RR);
    chipA.send(sim::dataFrame(0x1, {}));
    // The request was ignored, so the buffer was never locked.
    EXPECT_TRUE(statusHas(a, SR_TBS));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_EQ(peer.receivedCount(), 0u);
}

class TimeModes : public SimTest {};

TEST_F(TimeModes, FastRunsAheadOfTheWallClockAndRepeatsExactly)
{
    auto run = [&] {
        // Each run starts from a fresh simulation, so nothing carries over from the first to the
        // second.
        simu.reset();
        auto crate = sim::makeCrate(1, {0}, "can0", 5, sim::TimeMode::fast);
        auto &talker = crate.bus->addNode("talker");
        auto &listener = crate.bus->addNode("listener");
        crate.bus->startTrace();
        simu.pause();                          /* both start at the same instant */
        talker.sendPeriodic(sim::dataFrame(0x100, {1, 2, 3, 4}), 0.05, 40);
        listener.send(sim::dataFrame(0x080, {}), 5);
        auto start = std::chrono::steady_clock::now();
        simu.resume();
        // Counts the talker's 40 frames only, as the listener does not receive its own five. The
        // trace holds both, hence 45.
        EXPECT_TRUE(listener.waitReceived(40, patience));
        /* the listener has the last frame at its receive point, the
         * trace once the frame has ended */
        EXPECT_TRUE(sim::waitUntil([&] { return crate.bus->traceLines().size() >= 45; }, patience));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                          .count();
        // The fortieth periodic frame starts after 39 periods: 39 * 0.05 = 1.95 s.
        EXPECT_GE(simu.now(), 39 * 0.05);
        EXPECT_LT(wall, simu.now()) << "two seconds of bus time";
        /* relative time stamps and frames */
        std::vector<std::string> lines;
        // -1 means no stamp seen yet; the first line replaces it and becomes time zero for the
        // rest.
        long long first = -1;
        for (auto &l : crate.bus->traceLines()) {
            long long us = std::stoll(l.substr(1)) * 1000000 + std::stoll(l.substr(l.find('.') + 1));
            if (first < 0)
                first = us;
            // Joins the relative time to the text after the parenthesis, so two runs can match
            // whatever time they started at.
            lines.push_back(std::to_string(us - first) + l.substr(l.find(')') + 1));
        }
        return lines;
    };
    auto first = run();
    auto second = run();
    EXPECT_EQ(first.size(), 45u);
    EXPECT_EQ(first, second);
}

TEST_F(TimeModes, RealTimeFollowsTheWallClock)
{
    auto crate = sim::makeCrate(1, {0}, "can0", 10, sim::TimeMode::realTime);
    auto &talker = crate.bus->addNode("talker");
    auto &listener = crate.bus->addNode("listener");
    sim::Frame f = sim::dataFrame(0x100, {1, 2});
    // Both clocks are read before the send, so the measured spans cannot come out shorter than the
    // traffic.
    auto start = std::chrono::steady_clock::now();
    double simStart = simu.now();
    talker.send(f, 10);
    ASSERT_TRUE(listener.waitReceived(10, patience));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double bus = 10 * sim::frameBits(f) * 100e-6;    /* 100 us per bit */
    // The tenth frame is received 4 bits before its intermission ends. Ten frames have at least 10
    // * 63 = 630 bits, so the 1 % margin, 6.3 bits, covers that.
    EXPECT_GE(wall, bus * 0.99);
    EXPECT_GE(simu.now() - simStart, bus * 0.99);
}

TEST_F(TimeModes, ScaledRunsSlowerThanTheBus)
{
    auto crate = sim::makeCrate(1, {0}, "can0", 500, sim::TimeMode::scaled);
    // Sets the scale the expectation below relies on.
    simu.setTimeMode(sim::TimeMode::scaled, 0.001);
    auto &talker = crate.bus->addNode("talker");
    auto &listener = crate.bus->addNode("listener");
    auto start = std::chrono::steady_clock::now();
    talker.send(sim::dataFrame(0x100, {1}));
    ASSERT_TRUE(listener.waitReceived(1, patience));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    /* the receiver has the frame at the sixth bit of end of frame, four
     * bits before the end of the intermission */
    double frame = (sim::frameBits(sim::dataFrame(0x100, {1})) - 4) * 2e-6;
    // Multiplying by 1000 undoes the scale of 0.001. The frame has at least 47 + 8 = 55 bits, so
    // 51 * 2 us = 102 us of bus time takes about a tenth of a second or more.
    EXPECT_GE(wall, frame * 1000 * 0.99) << "1 ms of bus time per wall second";
}

} // namespace
