/* Fault confinement: error counters, warning, error passive, bus-off and
 * recovery, as the interrupt routine of a driver sees them. */
#include "simTestUtil.h"

#include <mutex>

using namespace simtest;

namespace {

/* Connected as the module's interrupt routine: reads the interrupt
 * register once, then the status, as a driver does, and notes them. */
struct Recorder {
    // What the routine found in one call. The first two fields are register reads; tec comes from
    // the simulated module itself, so a test can tie a status change to the exact count.
    struct Seen {
        std::uint8_t interrupts, status;
        unsigned tec;
        double at;               /* simulated time */
    };
    // Has to be set before the routine is connected, because isr dereferences it without a check.
    sim::Module *module = nullptr;
    std::mutex mu;
    std::vector<Seen> seen;

    void connect(sim::Module &m)
    {
        module = &m;
        ASSERT_EQ(ipmIntConnect(m.carrier(), m.slot(), 0x60, isr, this), 0);
        ASSERT_EQ(ipmIrqCmd(m.carrier(), m.slot(), 0, ipmIrqEnable), 0);
    }
    // Static, since the connect call takes a plain function and one argument; the recorder travels
    // through arg.
    static void isr(void *arg)
    {
        auto *r = static_cast<Recorder *>(arg);
        volatile void *w = r->module->window();
        // Reading this register clears the flags and lets the line drop. It comes before the
        // status, so a change after this read raises a fresh request instead of being lost.
        std::uint8_t ir = t810WindowRead8(w, offsetOf(INTERRUPT));
        std::uint8_t sr = t810WindowRead8(w, offsetOf(STATUS));
        unsigned tec = r->module->errorCounters().tec;
        double at = sim::simulation().now();
        // The lock covers only the append, which the test thread may be racing with its own read
        // in errorInterrupts.
        std::lock_guard<std::mutex> lock(r->mu);
        r->seen.push_back({ir, sr, tec, at});
    }
    // Returns a copy in call order, holding only calls with the error flag set. Receive and
    // transmit interrupts therefore do not shift the indexes the tests use: entry 0 is the first
    // error status change, entry 1 the second.
    std::vector<Seen> errorInterrupts()
    {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<Seen> out;
        for (auto &s : seen)
            if (s.interrupts & IR_EI)
                out.push_back(s);
        return out;
    }
};

// One controller in slot 0 on a 500 kbit/s bus, so a bit lasts 2 us. The members depend on their
// order: m refers into crate, and chip is built on m.
class FaultConfinement : public SimTest {
protected:
    sim::Crate crate = sim::makeCrate(2, {0}, "can0", 500);
    sim::Module &m = crate[0];
    Chip chip{m};
    Recorder recorder;

    void SetUp() override
    {
        // Connected before the controller starts, so that its first interrupt is already noted.
        recorder.connect(m);
        chip.start();
    }
    /* stop interrupt delivery before the recorder goes */
    void TearDown() override { simu.reset(); }
};

// Without a peer nobody acknowledges. Each failed attempt adds 8: after 12 attempts the count is
// 96 and the warning comes, after 16 it is 128 and the controller is error passive. Waiting for 40
// error frames leaves 24 more attempts to show that the count stands still.
TEST_F(FaultConfinement, UnacknowledgedFrameWarnsAt96AndStaysErrorPassiveAt128)
{
    chip.send(sim::dataFrame(0x100, {1}));
    ASSERT_TRUE(sim::waitUntil([&] { return crate.bus->errorFrames() >= 40; }, patience));
    EXPECT_EQ(m.errorCounters().tec, 128u) << "ACK errors of a passive transmitter do not count";
    EXPECT_FALSE(m.busOff());
    auto errors = recorder.errorInterrupts();
    // Reaching 128 raises no error interrupt of its own; only the step at 96 does.
    ASSERT_EQ(errors.size(), 1u) << "one change of the error status bit";
    EXPECT_EQ(errors[0].tec, 96u);
    EXPECT_EQ(errors[0].status & (SR_ES | SR_BS), SR_ES);
    EXPECT_FALSE(statusHas(m, SR_TBS)) << "still retrying";

    /* someone acknowledges: the frame goes and the count drops by one */
    crate.bus->addNode("peer");
    ASSERT_TRUE(sim::waitUntil([&] { return m.framesSent() == 1; }, patience));
    EXPECT_EQ(m.errorCounters().tec, 127u);
    EXPECT_TRUE(statusHas(m, SR_TBS | SR_TCS | SR_ES));
}

// 32 spoiled attempts at 8 each bring the transmit count to 256, which is bus-off. The test then
// checks that recovery starts only when the reset request is cleared, and how long it takes on an
// idle bus.
TEST_F(FaultConfinement, BitErrorsLeadToBusOffAndRecoveryAfterResetIsCleared)
{
    auto &peer = crate.bus->addNode("peer");
    auto &helper = crate.bus->addNode("helper");
    crate.bus->injectBitErrors(32);
    chip.send(sim::dataFrame(0x100, {1}));
    ASSERT_TRUE(sim::waitUntil([&] { return m.busOff(); }, patience));
    EXPECT_EQ(m.errorCounters().tec, 256u);
    EXPECT_EQ(peer.errorCounters().rec, 32u) << "each failed frame seen by a receiver";
    EXPECT_EQ(m.peek(offsetOf(CONTROL)), 0x1E | CR_RR) << "the controller set its reset request";
    EXPECT_TRUE(statusHas(m, SR_BS | SR_ES | SR_TBS));

    // The interrupt may be handled after busOff() turns true, so the record is waited for
    // separately.
    ASSERT_TRUE(sim::waitUntil([&] { return recorder.errorInterrupts().size() >= 2; }, patience));
    auto errors = recorder.errorInterrupts();
    EXPECT_EQ(errors[0].tec, 96u);
    EXPECT_EQ(errors[0].status & (SR_ES | SR_BS), SR_ES);
    EXPECT_EQ(errors[1].status & (SR_ES | SR_BS), SR_ES | SR_BS);

    /* no recovery while the reset request stands, however long the bus runs */
    peer.send(sim::dataFrame(0x200, {1, 2, 3, 4, 5, 6, 7, 8}), 20);
    // The helper acknowledges the peer's frames, which the controller cannot do while bus-off.
    ASSERT_TRUE(helper.waitReceived(20, patience));
    EXPECT_TRUE(m.busOff());

    // Taken before the write, so that the measured time cannot come out shorter than the recovery
    // itself.
    double cleared = simu.now();
    chip.wr(CONTROL, 0x1E);
    ASSERT_TRUE(sim::waitUntil([&] { return !m.busOff(); }, patience));
    double took = simu.now() - cleared;
    // 1408 bits of 2 us are 2.816 ms. The lower limit allows only for rounding, the upper one for
    // a millisecond of delay.
    EXPECT_GE(took, 128 * 11 * 2e-6 - 1e-9) << "128 x 11 recessive bits at 500 kbit/s";
    EXPECT_LT(took, 128 * 11 * 2e-6 + 1e-3);
    EXPECT_EQ(m.errorCounters().tec, 0u);
    EXPECT_EQ(m.errorCounters().rec, 0u);
    EXPECT_EQ(chip.rd(STATUS) & (SR_BS | SR_ES), 0);
    // Leaving bus-off clears both status bits, and that change raises an error interrupt too.
    ASSERT_TRUE(sim::waitUntil([&] { return recorder.errorInterrupts().size() >= 3; }, patience));
    EXPECT_EQ(recorder.errorInterrupts()[2].status & (SR_ES | SR_BS), 0);

    chip.send(sim::dataFrame(0x101, {2}));
    ASSERT_TRUE(peer.waitReceived(1, patience));
    EXPECT_EQ(peer.received().back(), sim::dataFrame(0x101, {2})) << "back on the bus";
}

TEST_F(FaultConfinement, OnABusyBusRecoveryCountsOneRecessiveGapPerFrame)
{
    /* back to back frames leave one run of 11 recessive bits each, at
     * their end: recovery takes 128 frames, not 128 x 11 bit times */
    auto &peer = crate.bus->addNode("peer");
    auto &helper = crate.bus->addNode("helper");
    m.forceBusOff();
    sim::Frame f = sim::dataFrame(0x200, {1, 2, 3, 4, 5, 6, 7, 8});
    // While paused, simulated time stands still, so queueing the frames, reading the clock and
    // clearing the reset all fall on the same instant. The 1e-9 tolerance below needs this.
    simu.pause();                              /* traffic starts as the reset is cleared */
    peer.send(f, 200);
    double cleared = simu.now();
    chip.wr(CONTROL, 0x1E);
    simu.resume();
    // The first error interrupt comes from the forced bus-off, the second from the recovery.
    ASSERT_TRUE(sim::waitUntil([&] { return recorder.errorInterrupts().size() >= 2; }, patience));
    auto errors = recorder.errorInterrupts();
    EXPECT_EQ(errors[1].status & (SR_ES | SR_BS), 0);
    EXPECT_NEAR(errors[1].at - cleared, 128 * sim::frameBits(f) * 2e-6, 1e-9);
    ASSERT_TRUE(helper.waitReceived(200, patience));
    // Nobody releases the receive buffer, so of the 72 frames after recovery two fill the FIFO and
    // the rest are lost. The sum counts what the controller took part in.
    EXPECT_EQ(m.framesStored() + m.framesLost(), 200u - 128u)
        << "back on the bus for the first frame after recovery";
}

TEST_F(FaultConfinement, ForcedBusOff)
{
    m.forceBusOff();
    EXPECT_TRUE(m.busOff());
    EXPECT_TRUE(statusHas(m, SR_BS));
    EXPECT_EQ(m.peek(offsetOf(CONTROL)) & CR_RR, CR_RR);
    // The status is there at once, but the interrupt has to be waited for.
    ASSERT_TRUE(sim::waitUntil([&] { return recorder.errorInterrupts().size() == 1; }, patience));
}

// The limit itself still warns: 97 drops to 96 with the first frame sent and the bit stays, then
// to 95 with the second and it clears. Setting the counters directly already raises the first of
// the two interrupts.
TEST_F(FaultConfinement, ErrorStatusClearsWhenCountsFallBelowTheWarningLimit)
{
    crate.bus->addNode("peer");
    m.setErrorCounters(97, 0);
    EXPECT_TRUE(statusHas(m, SR_ES));
    chip.send(sim::dataFrame(0x1, {}));
    ASSERT_TRUE(sim::waitUntil([&] { return m.framesSent() == 1; }, patience));
    EXPECT_TRUE(statusHas(m, SR_ES)) << "96 still warns";
    chip.send(sim::dataFrame(0x1, {}));
    ASSERT_TRUE(sim::waitUntil([&] { return m.framesSent() == 2; }, patience));
    EXPECT_FALSE(statusHas(m, SR_ES));
    ASSERT_TRUE(sim::waitUntil([&] { return recorder.errorInterrupts().size() == 2; }, patience));
    auto errors = recorder.errorInterrupts();
    EXPECT_EQ(errors[0].tec, 97u);
    EXPECT_EQ(errors[1].tec, 95u);
    EXPECT_EQ(errors[1].status & SR_ES, 0);
}

TEST_F(FaultConfinement, ReceiveErrorsCountOneAndGoodFramesCountDown)
{
    auto &peer = crate.bus->addNode("peer");
    crate.bus->addNode("helper");
    // 30 errors keep the peer at 240, short of the 256 that would put it off the bus, so it can
    // still get its frame through and end at 239.
    crate.bus->injectBitErrors(30);
    peer.send(sim::dataFrame(0x300, {}));
    ASSERT_TRUE(sim::waitUntil([&] { return peer.framesSent() == 1; }, patience));
    EXPECT_EQ(peer.errorCounters().tec, 30u * 8 - 1) << "the transmitter takes eight";
    EXPECT_EQ(m.errorCounters().rec, 30u - 1) << "one per error, back one for the good frame";
    EXPECT_EQ(m.errorCounters().tec, 0u);

    m.setErrorCounters(0, 96);
    EXPECT_TRUE(statusHas(m, SR_ES)) << "the receive counter warns too";
    m.setErrorCounters(0, 130);
    peer.send(sim::dataFrame(0x300, {}));
    ASSERT_TRUE(sim::waitUntil([&] { return m.errorCounters().rec < 130; }, patience));
    // Above the passive limit a good frame does not take one off: 130 goes to 119, not to 129.
    EXPECT_EQ(m.errorCounters().rec, 119u) << "an error-passive receiver steps back";
}

} // namespace
