/* Receiving: the two-frame FIFO, release, data overrun and acceptance
 * filtering. */
#include "simTestUtil.h"

using namespace simtest;

namespace {

// The controller is not started here, because the tests need different interrupt enables and
// filters and start it themselves.
class Receive : public SimTest {
protected:
    sim::Crate crate = sim::makeCrate(1, {0}, "can0", 500);
    sim::Module &m = crate[0];
    Chip chip{m};
    sim::Node &peer = crate.bus->addNode("peer");

    // Returns with the bus idle, so by then each frame has been stored, lost or filtered out and
    // the registers can be checked without further waiting.
    void deliver(std::vector<sim::Frame> frames)
    {
        for (auto &f : frames)
            peer.send(f);
        ASSERT_TRUE(crate.bus->waitIdle(patience));
    }
};

TEST_F(Receive, FifoHoldsTwoFramesAndReleaseMovesTheNextUp)
{
    chip.start(CR_RIE);
    deliver({sim::dataFrame(0x101, {1}), sim::remoteFrame(0x102, 4)});
    EXPECT_EQ(chip.rd(STATUS) & (SR_RBS | SR_DOS), SR_RBS);
    // Two frames arrived but there is one flag, and this read clears it. The second frame gets its
    // own when the release moves it up.
    EXPECT_EQ(chip.rd(INTERRUPT), IR_RI);
    EXPECT_EQ(chip.receive(), sim::dataFrame(0x101, {1}));

    chip.wr(COMMAND, CMD_RRB);
    EXPECT_EQ(chip.rd(INTERRUPT), IR_RI) << "the next frame raises receive again";
    EXPECT_TRUE(statusHas(m, SR_RBS)) << "still a frame waiting";
    EXPECT_EQ(chip.receive(), sim::remoteFrame(0x102, 4));
    // The low three bits of 0x102 are 010, which gives 0x40 in the top of the byte; the remote bit
    // adds 0x10 and the length 4, so 0x54.
    EXPECT_EQ(chip.rd(RX_DESC), 0x54) << "identifier bits 2..0, remote bit, length code";

    chip.wr(COMMAND, CMD_RRB);
    EXPECT_EQ(chip.rd(STATUS) & SR_RBS, 0);
    EXPECT_EQ(chip.rd(INTERRUPT), 0);
    chip.wr(COMMAND, CMD_RRB);                 /* releasing an empty buffer: no effect */
    EXPECT_EQ(chip.rd(INTERRUPT), 0);
}

// The first two frames fill the FIFO, and the third and fourth are dropped. The stored ones are
// not overwritten: they are read in order after the overrun is cleared.
TEST_F(Receive, ThirdFrameIsLostWithDataOverrun)
{
    chip.start(CR_RIE | CR_OIE);
    deliver({sim::dataFrame(0x1, {1}), sim::dataFrame(0x2, {2}), sim::dataFrame(0x3, {3}),
             sim::dataFrame(0x4, {4})});
    EXPECT_EQ(chip.rd(STATUS) & (SR_RBS | SR_DOS), SR_RBS | SR_DOS);
    EXPECT_EQ(chip.rd(INTERRUPT), IR_RI | IR_DOI) << "overrun raised once";
    EXPECT_EQ(m.framesLost(), 2u);
    EXPECT_EQ(peer.framesSent(), 4u) << "lost frames were still acknowledged";

    // Clears the overrun status only; it does not release a frame.
    chip.wr(COMMAND, CMD_CDO);
    EXPECT_EQ(chip.rd(STATUS) & SR_DOS, 0);
    EXPECT_EQ(chip.receive(), sim::dataFrame(0x1, {1}));
    chip.wr(COMMAND, CMD_RRB);
    EXPECT_EQ(chip.receive(), sim::dataFrame(0x2, {2}));
    chip.wr(COMMAND, CMD_RRB);
    deliver({sim::dataFrame(0x5, {5})});
    EXPECT_EQ(chip.receive(), sim::dataFrame(0x5, {5})) << "room again after release";
    EXPECT_EQ(chip.rd(STATUS) & SR_DOS, 0);
}

TEST_F(Receive, OverrunInterruptOnlyWhenEnabled)
{
    chip.start(CR_RIE);
    deliver({sim::dataFrame(0x1, {}), sim::dataFrame(0x2, {}), sim::dataFrame(0x3, {})});
    EXPECT_TRUE(statusHas(m, SR_DOS));
    // The status bit shows the overrun whether or not its interrupt is enabled, but the interrupt
    // flag needs the enable.
    EXPECT_EQ(chip.rd(INTERRUPT), IR_RI);
}

TEST_F(Receive, ForcedOverrun)
{
    chip.start(CR_OIE);
    m.forceOverrun();
    EXPECT_TRUE(statusHas(m, SR_DOS));
    EXPECT_EQ(chip.rd(INTERRUPT), IR_DOI);
}

TEST_F(Receive, LengthCodeAboveEightComesWithEightBytes)
{
    chip.start();
    sim::Frame f = sim::dataFrame(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8});
    // The length code goes up to 15, but a frame carries at most eight bytes. The code arrives
    // unchanged, so code that copies data must limit it itself.
    f.length = 12;
    deliver({f});
    EXPECT_EQ(chip.rd(RX_ID), 0xFF);
    // The low identifier bits 111 give 0xE0, there is no remote bit, and the length code 12 adds
    // 0x0C.
    EXPECT_EQ(chip.rd(RX_DESC), 0xEC);
    EXPECT_EQ(chip.receive(), f);
}

// The code is compared with the identifier shifted right by three, and a mask bit of 1 leaves that
// bit out of the comparison.
struct FilterCase {
    std::uint8_t code, mask;
    unsigned id;
    bool accepted;
};

// For 0x123 the compared value is 0x24. Against code 0x20 it differs by 0x04: mask 0x07 covers
// that bit and the frame is accepted, mask 0x03 does not and it is refused. In the same way 0x128
// gives 0x25 and 0x11F gives 0x23, the neighbours on both sides.
const FilterCase filterCases[] = {
    {0x00, 0xFF, 0x7FF, true},    /* all don't care */
    {0x24, 0x00, 0x123, true},    /* bits 10..3 equal */
    {0x24, 0x00, 0x120, true},    /* bits 2..0 are not filtered */
    {0x24, 0x00, 0x127, true},
    {0x24, 0x00, 0x128, false},
    {0x24, 0x00, 0x11F, false},
    {0x20, 0x07, 0x123, true},    /* differing bit 5 is don't care */
    {0x20, 0x03, 0x123, false},   /* ... but not here */
    {0x80, 0x7F, 0x400, true},    /* only bit 10 compared */
    {0x80, 0x7F, 0x3FF, false},
};

TEST_F(Receive, AcceptanceCodeAndMaskOnIdentifierBits10To3)
{
    for (const FilterCase &c : filterCases) {
        // The casts make the bytes print as numbers and not as characters.
        SCOPED_TRACE(::testing::Message() << std::hex << "code " << unsigned(c.code)
                                          << " mask " << unsigned(c.mask) << " id " << c.id);
        // Nothing releases an accepted frame between cases, so the refused ones rely on this start
        // leaving the receive buffer empty.
        chip.start(0x1E, c.code, c.mask);
        unsigned sentBefore = peer.framesSent();
        deliver({sim::dataFrame(c.id, {0x11})});
        EXPECT_EQ(statusHas(m, SR_RBS), c.accepted);
        EXPECT_EQ(peer.framesSent(), sentBefore + 1) << "acknowledged either way";
    }
}

TEST_F(Receive, ControllerInResetNeitherReceivesNorAcknowledges)
{
    chip.wr(CONTROL, CR_RR);
    peer.send(sim::dataFrame(0x1, {}));
    // The peer has nobody else to acknowledge it, so error frames show that the controller stays
    // silent.
    ASSERT_TRUE(sim::waitUntil([&] { return crate.bus->errorFrames() > 0; }, patience));
    EXPECT_FALSE(statusHas(m, SR_RBS));
    // The unacknowledged frame would otherwise be retried without end.
    peer.stopSending();
}

} // namespace
