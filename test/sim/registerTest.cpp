/* The register window and the semantics of each controller register. */
#include "simTestUtil.h"

using namespace simtest;

namespace {

// Exercises register accesses through the window functions, and uses peek() to see the stored
// value where a window read would clear or hide it. The fixture builds a two-slot crate with one
// module in slot 0 and leaves it as powered up, in reset, so a test that needs traffic calls
// start() first. That traffic comes from an added peer node, and the test waits for a status bit
// or an idle bus before it reads the result.
class Registers : public SimTest {
protected:
    sim::Crate crate = sim::makeCrate(2, {0}, "can0", 500);
    sim::Module &m = crate[0];
    Chip chip{m};
};

TEST_F(Registers, PowerUpInResetWithTransmitBufferReleased)
{
    EXPECT_EQ(chip.rd(CONTROL), CR_RR);
    EXPECT_EQ(chip.rd(STATUS), SR_TBS | SR_TCS);
    EXPECT_EQ(chip.rd(INTERRUPT), 0);
    EXPECT_EQ(chip.rd(COMMAND), 0xFF);    /* write-only */
}

TEST_F(Registers, ResetOnlyRegistersIgnoreWritesWhileOperating)
{
    static const unsigned regs[] = {ACCEPT_CODE, ACCEPT_MASK, TIMING0, TIMING1, OUTPUT};
    chip.wr(CONTROL, CR_RR);
    for (unsigned n : regs) {
        SCOPED_TRACE(n);
        // The value depends on the register number, so a write landing in the wrong register shows
        // up in the later comparison.
        chip.wr(n, static_cast<std::uint8_t>(0x10 + n));
        EXPECT_EQ(chip.rd(n), 0x10 + n) << "writable and readable in reset";
    }
    // 0x1E has the reset bit clear, so this write puts the controller into operation.
    chip.wr(CONTROL, 0x1E);
    for (unsigned n : regs) {
        SCOPED_TRACE(n);
        chip.wr(n, 0x77);
        EXPECT_EQ(chip.rd(n), 0xFF) << "reads as all ones while operating";
        EXPECT_EQ(m.peek(offsetOf(n)), 0x10 + n) << "write ignored";
    }
    chip.wr(CONTROL, CR_RR);
    for (unsigned n : regs)
        EXPECT_EQ(chip.rd(n), 0x10 + n);
}

TEST_F(Registers, InterruptRegisterIsClearedByReading)
{
    // Three flags are set at once to show that one read clears them together, not one at a time.
    m.setInterruptFlags(IR_RI | IR_EI | IR_WUI);
    EXPECT_EQ(m.peek(offsetOf(INTERRUPT)), IR_RI | IR_EI | IR_WUI) << "peek has no side effect";
    EXPECT_EQ(chip.rd(INTERRUPT), IR_RI | IR_EI | IR_WUI);
    EXPECT_EQ(chip.rd(INTERRUPT), 0);
}

TEST_F(Registers, DataRegistersAreLowBytesOfWordsAtTheEvenOffset)
{
    /* transmit data 0 is register 12 at 0x19, word 0x18; the high byte of a
     * word write is dropped */
    t810WindowWrite16(chip.w, txDataWord(0), 0xAB5A);
    t810WindowWrite16(chip.w, txDataWord(7), 0x00C3);
    EXPECT_EQ(m.peek(0x19), 0x5A);
    EXPECT_EQ(m.peek(0x27), 0xC3);
    EXPECT_EQ(chip.rd(TX_DATA), 0x5A) << "the same register as a byte, in reset";
    EXPECT_EQ(t810WindowRead8(chip.w, 0x18), 0x00) << "even bytes are not registers";

    /* receive data as words: the register in the low byte, high byte 0 */
    chip.start();
    crate.bus->addNode("peer").send(sim::dataFrame(0x123, {0xDE, 0xAD, 0xBE}));
    ASSERT_TRUE(sim::waitUntil([&] { return statusHas(m, SR_RBS); }, patience));
    EXPECT_EQ(t810WindowRead16(chip.w, rxDataWord(0)), 0x00DE);
    EXPECT_EQ(t810WindowRead16(chip.w, rxDataWord(2)), 0x00BE);
    EXPECT_EQ(t810WindowRead8(chip.w, offsetOf(RX_DATA + 1)), 0xAD);
    // Identifier 0x123 is split over two registers: 0x123 >> 3 = 0x24 here, and the low three
    // bits, 3, go to the top of the descriptor: 3 << 5 | length 3 = 0x63.
    EXPECT_EQ(chip.rd(RX_ID), 0x24);
    EXPECT_EQ(chip.rd(RX_DESC), 0x63);
}

TEST_F(Registers, VectorRegisterAtOffset0x41)
{
    t810WindowWrite8(chip.w, VECTOR_OFFSET, 0xC4);
    EXPECT_EQ(t810WindowRead8(chip.w, VECTOR_OFFSET), 0xC4);
    EXPECT_EQ(m.peek(VECTOR_OFFSET), 0xC4);
    EXPECT_EQ(chip.rd(CONTROL), CR_RR) << "no controller register behind it";
}

TEST_F(Registers, AccessesTheBoardWouldRefuseHaveNoEffect)
{
    t810WindowWrite16(chip.w, 0x19, 0x0011);   /* odd word offset */
    EXPECT_EQ(t810WindowRead16(chip.w, 0x2D), 0xFFFF);
    t810WindowWrite8(chip.w, 0x90, 0x01);      /* outside the window */
    // The count covers the two odd word accesses and the byte write outside the window.
    EXPECT_EQ(m.misalignedAccesses(), 3u);
    EXPECT_EQ(m.peek(0x19), 0x00);
}

TEST_F(Registers, AccessLogKeepsOrderWidthDirectionAndValue)
{
    chip.wr(CONTROL, CR_RR);
    EXPECT_TRUE(m.accessLog().empty()) << "nothing recorded unless asked for";
    m.recordAccesses();
    chip.wr(CONTROL, CR_RR);
    t810WindowWrite16(chip.w, txDataWord(1), 0x0042);
    // Setting flags from the simulation side leaves no log entry; the read that follows is logged
    // with the value it returned, before the flags were cleared.
    m.setInterruptFlags(IR_TI);
    chip.rd(INTERRUPT);
    t810WindowRead16(chip.w, rxDataWord(0));
    std::vector<sim::Access> expected = {
        {0x01, 8, true, 0x01},
        {0x1A, 16, true, 0x0042},
        {0x07, 8, false, IR_TI},
        {0x2C, 16, false, 0x0000},
    };
    EXPECT_EQ(m.accessLog(), expected);
    m.clearAccessLog();
    EXPECT_TRUE(m.accessLog().empty());
    m.recordAccesses(false);
    chip.rd(INTERRUPT);
    EXPECT_TRUE(m.accessLog().empty()) << "recording stopped";
}

TEST_F(Registers, AStaleWindowReadsAllOnesAndIgnoresWrites)
{
    // The pointer is saved before the reset, and afterwards the test uses only it and the new
    // crate.
    volatile void *old = chip.w;
    simu.reset();
    auto again = sim::makeCrate(2, {0}, "can0", 500);
    EXPECT_NE(again[0].window(), old) << "addresses are not reused";
    EXPECT_EQ(t810WindowRead8(old, offsetOf(STATUS)), 0xFF);
    t810WindowWrite8(old, offsetOf(CONTROL), 0x1E);
    // Had the stale write reached the new module, this would be 0x1E.
    EXPECT_EQ(again[0].peek(offsetOf(CONTROL)), CR_RR);
}

TEST_F(Registers, EnteringResetEmptiesTheReceiverAndClearsInterrupts)
{
    chip.start();
    auto &peer = crate.bus->addNode("peer");
    // Three frames with none released overrun the receiver, which sets SR_DOS beside SR_RBS.
    peer.send(sim::dataFrame(0x10, {1}), 3);
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_EQ(chip.rd(STATUS) & (SR_RBS | SR_DOS), SR_RBS | SR_DOS);
    chip.wr(CONTROL, CR_RR | CR_RIE);
    EXPECT_EQ(chip.rd(STATUS), SR_TBS | SR_TCS);
    EXPECT_EQ(chip.rd(INTERRUPT), 0);
}

} // namespace
