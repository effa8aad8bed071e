/* canWrite through the simulated controller: what reaches the transmit
 * buffer, what is refused, and how the transmit token is passed on. */

#include <gtest/gtest.h>

#include "pca82c200.h"
#include "support/crate.h"

using namespace cantest;

namespace sim {
/* readable failure messages; found by gtest through the argument's namespace */
static void PrintTo(const Access &a, std::ostream *out)
{
    char text[48];
    snprintf(text, sizeof text, "%s%u[0x%02X]=0x%04X", a.write ? "W" : "R", a.width,
             a.offset, a.value);
    *out << text;
}
} // namespace sim

namespace {

sim::Access wrote8(unsigned offset, unsigned value) { return {offset, 8, true, value}; }
sim::Access wrote16(unsigned offset, unsigned value) { return {offset, 16, true, value}; }

/* The accesses of one canWrite: everything logged up to and including the
 * transmission request. */
std::vector<sim::Access> upToTransmitRequest(const std::vector<sim::Access> &log)
{
    std::vector<sim::Access> mine;
    for (const sim::Access &a : log) {
        mine.push_back(a);
        if (a == wrote8(pca::COMMAND, pca::CMR_TR)) break;
    }
    return mine;
}

struct PackingCase {
    const char *what;
    canFrame frame;
    std::vector<sim::Access> writes;   /* after the status read */
};

} // namespace

TEST(CanWrite, LoadsTransmitBufferInOrderForDataAndRemoteFrames)
{
    const PackingCase cases[] = {
        {"data 0x7FF, 2 bytes", makeFrame(0x7FF, canDataFrame, 2, {0x12, 0x34}),
         {wrote16(0x18, 0x12), wrote16(0x1A, 0x34), wrote8(0x15, 0xFF), wrote8(0x17, 0xE2),
          wrote8(0x03, 0x01)}},
        /* the data bytes of a remote request are never written */
        {"remote 0x123, length 4", makeFrame(0x123, canRemoteRequest, 4, {1, 2, 3, 4}),
         {wrote8(0x15, 0x24), wrote8(0x17, 0x74), wrote8(0x03, 0x01)}},
        {"remote 0x123, length 8", makeFrame(0x123, canRemoteRequest, 8),
         {wrote8(0x15, 0x24), wrote8(0x17, 0x78), wrote8(0x03, 0x01)}},
        {"data 0x123, 3 bytes", makeFrame(0x123, canDataFrame, 3, {0xFF, 0x80, 0x01}),
         {wrote16(0x18, 0xFF), wrote16(0x1A, 0x80), wrote16(0x1C, 0x01), wrote8(0x15, 0x24),
          wrote8(0x17, 0x63), wrote8(0x03, 0x01)}},
        {"data 0, no bytes", makeFrame(0, canDataFrame, 0, {0xAA}),
         {wrote8(0x15, 0x00), wrote8(0x17, 0x00), wrote8(0x03, 0x01)}},
        {"data 0x7FF, 8 bytes", makeFrame(0x7FF, canDataFrame, 8, {1, 2, 3, 4, 5, 6, 7, 8}),
         {wrote16(0x18, 1), wrote16(0x1A, 2), wrote16(0x1C, 3), wrote16(0x1E, 4),
          wrote16(0x20, 5), wrote16(0x22, 6), wrote16(0x24, 7), wrote16(0x26, 8),
          wrote8(0x15, 0xFF), wrote8(0x17, 0xE8), wrote8(0x03, 0x01)}},
    };

    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Module &module = crate.module();
    sim::Node &peer = crate.node();

    size_t sent = 0;
    for (const PackingCase &c : cases) {
        SCOPED_TRACE(c.what);
        /* the previous frame's transmit interrupt is over: only this write is logged */
        module.recordAccesses();
        const unsigned interrupts = module.interruptsDelivered();
        ASSERT_EQ(canWrite(bus, &c.frame, patience), 0);

        const std::vector<sim::Access> mine = upToTransmitRequest(module.accessLog());
        ASSERT_GE(mine.size(), 1u);
        EXPECT_EQ(mine[0].offset, pca::STATUS);
        EXPECT_FALSE(mine[0].write);
        EXPECT_EQ(mine[0].width, 8u);
        EXPECT_NE(mine[0].value & pca::SR_TBS, 0u);
        EXPECT_EQ(std::vector<sim::Access>(mine.begin() + 1, mine.end()), c.writes);

        ASSERT_TRUE(peer.waitReceived(++sent, patience));
        EXPECT_EQ(peer.received().back(), onWire(c.frame)) << sim::formatFrame(peer.received().back());
        ASSERT_TRUE(module.waitInterrupts(interrupts + 1, patience));
    }
}

TEST(CanWrite, RefusesBadHandleFirstThenBadFrameWithoutTakingToken)
{
    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Module &module = crate.module();
    sim::Node &peer = crate.node();

    static t810Device notABus;          /* zeroed: magic is not t810Magic */
    const canFrame good = makeFrame(0x7FF, canDataFrame, 8);
    const canFrame badId = makeFrame(0x800, canDataFrame, 1);
    /* a length code is 4 bits: 9 to 15 go out as 8 bytes with that code */
    const canFrame badLength = makeFrame(0x100, canDataFrame, 16);
    const canFrame badRtr = makeFrame(0x100, 2, 1);
    const canFrame negativeRtr = makeFrame(0x100, -1, 1);
    const struct {
        const char *what;
        t810Device *bus;
        const canFrame *frame;
        epicsInt32 status;
    } cases[] = {
        {"null handle", nullptr, &good, t810ErrNotDevice},
        {"wrong magic", &notABus, &good, t810ErrNotDevice},
        {"null handle, bad frame", nullptr, &badId, t810ErrNotDevice},
        {"wrong magic, bad frame", &notABus, &badLength, t810ErrNotDevice},
        {"identifier 0x800", bus, &badId, canErrFrame},
        {"length 16", bus, &badLength, canErrFrame},
        {"rtr 2", bus, &badRtr, canErrFrame},
        {"rtr -1", bus, &negativeRtr, canErrFrame},
        {"no frame", bus, nullptr, canErrFrame},
    };

    module.recordAccesses();
    for (const auto &c : cases)
        EXPECT_EQ(canWrite(c.bus, c.frame, 1.0), c.status) << c.what;
    EXPECT_TRUE(module.accessLog().empty());

    /* the token is still there: a write that may not wait gets it */
    EXPECT_EQ(canWrite(bus, &good, 0.0), 0);
    EXPECT_TRUE(peer.waitReceived(1, patience));
}

TEST(CanWrite, SecondWriteWaitsForTokenAndTimesOut)
{
    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Module &module = crate.module();
    sim::Node &peer = crate.node();
    const canFrame first = makeFrame(0x101, canDataFrame, 1, {1});
    const canFrame second = makeFrame(0x102, canDataFrame, 1, {2});

    /* no transmit interrupt comes while the transmitter is stalled */
    module.stallTransmitter();
    ASSERT_EQ(canWrite(bus, &first, patience), 0);
    module.recordAccesses();

    Stopwatch waited;
    EXPECT_EQ(canWrite(bus, &second, 1.0), t810ErrTimeout);
    EXPECT_GE(waited.seconds(), 0.95);

    /* no wait at all; the bound only has to tell that from a real wait */
    for (double noWait : {0.0, -1.0}) {
        Stopwatch atOnce;
        EXPECT_EQ(canWrite(bus, &second, noWait), t810ErrTimeout) << "time-out " << noWait;
        EXPECT_LT(atOnce.seconds(), 0.5) << "time-out " << noWait;
    }

    EXPECT_TRUE(module.accessLog().empty()) << "a write without the token leaves the controller alone";

    /* the first frame goes, its transmit interrupt hands the token on */
    module.resumeTransmitter();
    EXPECT_EQ(canWrite(bus, &second, patience), 0);
    ASSERT_TRUE(peer.waitReceived(2, patience));
    EXPECT_EQ(peer.received()[0], onWire(first));
    EXPECT_EQ(peer.received()[1], onWire(second));
}

TEST(CanWrite, LockedTransmitBufferGivesTokenBack)
{
    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Module &module = crate.module();
    sim::Node &peer = crate.node();
    const canFrame frame = makeFrame(0x321, canDataFrame, 2, {0xAB, 0xCD});

    module.clearStatusBits(pca::SR_TBS);
    module.recordAccesses();
    EXPECT_EQ(canWrite(bus, &frame, patience), t810ErrTxBusy);
    const std::vector<sim::Access> log = module.accessLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].offset, pca::STATUS);
    EXPECT_FALSE(log[0].write);

    /* no transmit interrupt follows a refused write; the token must
     * already be back for a write that may not wait */
    module.setStatusBits(pca::SR_TBS);
    EXPECT_EQ(canWrite(bus, &frame, 0.0), 0);
    ASSERT_TRUE(peer.waitReceived(1, patience));
    EXPECT_EQ(peer.received()[0], onWire(frame));
}
