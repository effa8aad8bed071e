/* Bus timing registers: bit rate and sample point with the 16 MHz clock,
 * and what a controller with the wrong rate sees. */
#include "simTestUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace simtest;

namespace {

struct RateRow {
    int rate;                   /* kbit/s, negative: alternative timing */
    std::uint8_t btr0, btr1;
    unsigned quanta;
    double samplePoint;         /* percent */
};

/* the driver's rate table with its checking columns */
const RateRow rateRows[] = {
    {5, 0x7F, 0x7F, 25, 68.0},     {10, 0x67, 0x2F, 20, 85.0},
    {20, 0x53, 0x2F, 20, 85.0},    {50, 0x47, 0x2F, 20, 85.0},
    {100, 0x43, 0x2F, 20, 85.0},   {125, 0x03, 0x1C, 16, 87.5},
    {250, 0x01, 0x1C, 16, 87.5},   {500, 0x00, 0x1C, 16, 87.5},
    {1000, 0x00, 0x14, 8, 75.0},   {1600, 0x00, 0x11, 5, 60.0},
    {-125, 0x07, 0x23, 8, 62.5},   {-250, 0x03, 0x23, 8, 62.5},
    {-500, 0x01, 0x23, 8, 62.5},   {-1000, 0x00, 0x23, 8, 62.5},
};

class BitTiming : public SimTest, public ::testing::WithParamInterface<RateRow> {};

TEST_P(BitTiming, RowGivesItsQuantaSamplePointAndRate)
{
    const RateRow &row = GetParam();
    int kbit = std::abs(row.rate);
    auto crate = sim::makeCrate(1, {0}, "can0", kbit);
    Chip chip(crate[0]);
    chip.program(row.btr0, row.btr1);

    sim::BitTiming t = crate[0].bitTiming();
    EXPECT_EQ(t.quanta, row.quanta);
    EXPECT_DOUBLE_EQ(t.samplePoint, row.samplePoint);
    EXPECT_NEAR(t.bitRate, kbit * 1000.0, 1e-6);
    EXPECT_FALSE(t.tripleSampling);

    /* on a bus of that rate the controller takes part */
    auto &peer = crate.bus->addNode("peer");
    peer.send(sim::dataFrame(0x55, {1, 2}));
    chip.send(sim::dataFrame(0x66, {3}));
    ASSERT_TRUE(peer.waitReceived(1, patience));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_EQ(peer.received().at(0), sim::dataFrame(0x66, {3}));
    EXPECT_EQ(chip.receive(), sim::dataFrame(0x55, {1, 2}));
    EXPECT_EQ(crate.bus->errorFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RateTable, BitTiming, ::testing::ValuesIn(rateRows),
                         [](const ::testing::TestParamInfo<RateRow> &info) {
                             int r = info.param.rate;
                             return (r < 0 ? "alt" : "kbit") + std::to_string(std::abs(r));
                         });

TEST(BitTimingFields, DecodeEveryField)
{
    /* sync jump width 4, prescaler 64, triple sampling, tseg2 8, tseg1 16 */
    sim::BitTiming t = sim::decodeBitTiming(0xFF, 0xFF);
    EXPECT_EQ(t.syncJumpWidth, 4u);
    EXPECT_EQ(t.prescaler, 64u);
    EXPECT_TRUE(t.tripleSampling);
    EXPECT_EQ(t.tseg2, 8u);
    EXPECT_EQ(t.tseg1, 16u);
    EXPECT_EQ(t.quanta, 25u);
}

class WrongRate : public SimTest {};

/* A controller at the wrong rate decodes nothing. While it is error
 * active, its error flags destroy every frame, for everybody: each attempt
 * costs it 1 for the error it saw and 8 for the others' flags right after
 * its own, so it is error passive after 15 attempts, and from then on its
 * flags are recessive and the frames go through. */
struct WrongRateCase {
    const char *name;
    unsigned startRec;           /* of the wrong-rate controller */
    unsigned destroyed;          /* attempts lost before it is passive */
};

TEST_F(WrongRate, ItsErrorFlagsDestroyFramesUntilItIsErrorPassive)
{
    const WrongRateCase cases[] = {
        {"error active", 0, 15},
        {"error passive already", 128, 0},
    };
    constexpr unsigned frames = 5;
    for (const WrongRateCase &c : cases) {
        SCOPED_TRACE(c.name);
        simu.reset();
        auto crate = sim::makeCrate(2, {0, 1}, "can0", 500);
        Chip good(crate[0]), bad(crate[1]);
        good.start();
        bad.program(0x01, 0x1C);               /* 250 kbit/s */
        crate[1].setErrorCounters(0, c.startRec);
        auto &peer = crate.bus->addNode("peer");
        peer.send(sim::dataFrame(0x100, {0xAA}), frames);
        ASSERT_TRUE(crate.bus->waitIdle(patience));
        EXPECT_EQ(crate.bus->errorFrames(), c.destroyed);
        EXPECT_EQ(peer.framesSent(), frames);
        EXPECT_EQ(peer.errorCounters().tec, c.destroyed * 8 - std::min(c.destroyed * 8, frames))
            << "eight per destroyed attempt, one back per frame sent";
        EXPECT_EQ(crate[0].errorCounters().rec, c.destroyed - std::min(c.destroyed, frames));
        EXPECT_EQ(crate[1].errorCounters().rec, c.startRec + c.destroyed * 9 + frames);
        EXPECT_TRUE(statusHas(crate[0], SR_RBS)) << "the frames got through in the end";
        EXPECT_FALSE(statusHas(crate[1], SR_RBS));
        EXPECT_EQ(crate[1].framesStored(), 0u);
    }
}

TEST_F(WrongRate, ItsAcknowledgeIsMissing)
{
    auto crate = sim::makeCrate(2, {0, 1}, "can0", 500);
    Chip sender(crate[0]), bad(crate[1]);
    sender.start();
    bad.program(0x00, 0x14);                   /* 1000 kbit/s */
    sender.send(sim::dataFrame(0x100, {1}));
    ASSERT_TRUE(sim::waitUntil([&] { return crate[0].errorCounters().tec >= 16; }, patience));
    EXPECT_EQ(crate[0].framesSent(), 0u) << "nobody acknowledges";
    EXPECT_FALSE(statusHas(crate[0], SR_TBS)) << "the frame is retried";
    sender.wr(COMMAND, CMD_AT);
    ASSERT_TRUE(sim::waitUntil([&] { return statusHas(crate[0], SR_TBS); }, patience));
}

} // namespace
