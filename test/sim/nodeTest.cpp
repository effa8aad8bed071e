/* Simulated nodes: answers to remote requests, sending, recording and
 * acknowledging. */
#include "simTestUtil.h"

using namespace simtest;

namespace {

// One controller and one node on the bus. The node both acknowledges the controller and answers
// it, so its settings decide what the controller gets back.
class Nodes : public SimTest {
protected:
    sim::Crate crate = sim::makeCrate(1, {0});
    sim::Module &m = crate[0];
    Chip chip{m};
    sim::Node &node = crate.bus->addNode("node");

    void SetUp() override { chip.start(); }

    /* request id from the controller, wait for the answer and take it */
    sim::Frame ask(unsigned id)
    {
        chip.send(sim::remoteFrame(id, 2));
        // EXPECT and not ASSERT, because the ASSERT macros can be used only in functions that
        // return void.
        EXPECT_TRUE(sim::waitUntil([&] { return statusHas(m, SR_RBS); }, patience));
        sim::Frame f = chip.receive();
        // Without the release the status bit would stay set, and the next call would return at
        // once with the old answer.
        chip.wr(COMMAND, CMD_RRB);
        return f;
    }
};

TEST_F(Nodes, AnswersRemoteRequestsWithFixedBytes)
{
    node.answerRemote(0x181, {0x12, 0x34});
    EXPECT_EQ(ask(0x181), sim::dataFrame(0x181, {0x12, 0x34}));
    EXPECT_EQ(ask(0x181), sim::dataFrame(0x181, {0x12, 0x34}));
    // The node also records the request it answered, as a frame it received.
    EXPECT_EQ(node.received().at(0), sim::remoteFrame(0x181, 2));
}

TEST_F(Nodes, AnswersWithAValueThatChangesPerRequest)
{
    unsigned count = 0;
    // The function runs once per request, so the first answer is {1, 2} and the second {2, 2}: the
    // running count and the requested length. It holds count by reference, so count has to live as
    // long as the answering.
    node.answerRemote(0x200, [&count](const sim::Frame &request) {
        ++count;
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(count), request.length};
    });
    EXPECT_EQ(ask(0x200), sim::dataFrame(0x200, {1, 2}));
    EXPECT_EQ(ask(0x200), sim::dataFrame(0x200, {2, 2}));
    node.stopAnswering(0x200);
    chip.send(sim::remoteFrame(0x200, 2));
    // No answer is expected, so the end of traffic is the only thing to wait for. The unchanged
    // count shows that the function was not called.
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_FALSE(statusHas(m, SR_RBS));
    EXPECT_EQ(count, 2u);
}

TEST_F(Nodes, SendsOnceNTimesAndPeriodically)
{
    auto &listener = crate.bus->addNode("listener");
    node.send(sim::dataFrame(0x1, {1}));
    node.send(sim::dataFrame(0x2, {2}), 3);
    ASSERT_TRUE(listener.waitReceived(4, patience));
    ASSERT_TRUE(crate.bus->waitIdle(patience));   /* the sender is done a bit later */
    EXPECT_EQ(node.framesSent(), 4u);

    // Starts the listener's count again at zero, so the wait below is for five new frames.
    listener.clearReceived();
    double start = simu.now();
    node.sendPeriodic(sim::dataFrame(0x3, {3}), 0.01, 5);
    ASSERT_TRUE(listener.waitReceived(5, patience));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    // Five frames at 10 ms have four gaps between them, so 40 ms is the least. Staying below 50 ms
    // shows that the first goes out at once and that no period is added after the last.
    EXPECT_GE(simu.now() - start, 0.04);
    EXPECT_LT(simu.now() - start, 0.05);
    EXPECT_EQ(listener.receivedCount(), 5u);
    for (auto &f : listener.received())
        EXPECT_EQ(f, sim::dataFrame(0x3, {3}));
}

TEST_F(Nodes, StopSendingEndsAPeriodicSend)
{
    auto &listener = crate.bus->addNode("listener");
    // Without a count it goes on until it is stopped.
    node.sendPeriodic(sim::dataFrame(0x3, {3}), 0.001);
    ASSERT_TRUE(listener.waitReceived(10, patience));
    node.stopSending();
    // A frame may still be on its way when the sending is stopped. The count is taken only after
    // the bus is idle, so that exactly one more frame can be expected.
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    std::size_t got = listener.receivedCount();
    node.send(sim::dataFrame(0x4, {}));
    ASSERT_TRUE(listener.waitReceived(got + 1, patience));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_EQ(listener.received().back(), sim::dataFrame(0x4, {}));
    EXPECT_EQ(listener.receivedCount(), got + 1);
}

/* A node told to keep n frames holds the latest n, oldest first, however
 * many come by; its count goes on. */
TEST_F(Nodes, KeepsOnlyTheLatestFramesItIsToldTo)
{
    auto &listener = crate.bus->addNode("listener");
    // Identifier and data both follow from the number, so a frame in the wrong place shows up in
    // the comparison.
    auto frameNo = [](unsigned i) { return sim::dataFrame(0x10 + i, {static_cast<std::uint8_t>(i)}); };
    auto sendFrames = [&](unsigned from, unsigned to) {
        for (unsigned i = from; i <= to; ++i)
            node.send(frameNo(i));
        // The listener counts from the start of the test and the frames are numbered from 1, so
        // the number of the last frame is also the total to wait for.
        ASSERT_TRUE(listener.waitReceived(to, patience));
    };
    sendFrames(1, 5);
    // The limit applies to frames already recorded as well: of the five, the first two go.
    listener.keepReceived(3);
    EXPECT_EQ(listener.received(), (std::vector<sim::Frame>{frameNo(3), frameNo(4), frameNo(5)}));
    sendFrames(6, 9);
    EXPECT_EQ(listener.received(), (std::vector<sim::Frame>{frameNo(7), frameNo(8), frameNo(9)}));
    EXPECT_EQ(listener.receivedCount(), 9u);
    listener.keepReceived(0);   /* at least the last one */
    EXPECT_EQ(listener.received(), std::vector<sim::Frame>{frameNo(9)});
}

// The node is the only one that could acknowledge. While it does not, it records nothing either,
// and the controller repeats the frame on its own; turning the acknowledge on is enough for a
// retry to succeed.
TEST_F(Nodes, WithoutItsAcknowledgeTheControllerRetries)
{
    node.setAcknowledge(false);
    chip.send(sim::dataFrame(0x100, {1}));
    ASSERT_TRUE(sim::waitUntil([&] { return crate.bus->errorFrames() >= 3; }, patience));
    EXPECT_EQ(m.framesSent(), 0u);
    EXPECT_EQ(node.receivedCount(), 0u);
    node.setAcknowledge(true);
    ASSERT_TRUE(node.waitReceived(1, patience));
    EXPECT_EQ(node.received().at(0), sim::dataFrame(0x100, {1})) << "the retry got through";
    /* the transmitter is done one bit after the receivers, at the end of
     * end of frame */
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_EQ(m.framesSent(), 1u);
}

// 32 errors at 8 each take the node to 256, which is bus-off. Nothing here restarts it: it
// recovers, keeps the frame it was sending and gets it through at attempt 33.
TEST_F(Nodes, ANodeRecoversFromBusOffByItself)
{
    crate.bus->injectBitErrors(32);
    node.send(sim::dataFrame(0x100, {1}));
    /* the receivers have a frame before its sender counts it: three bits
     * later, at its end */
    ASSERT_TRUE(sim::waitUntil([&] { return statusHas(m, SR_RBS) && node.framesSent() == 1; }, patience));
    EXPECT_EQ(node.errorCounters().tec, 0u) << "counters cleared by the recovery";
    EXPECT_EQ(crate.bus->errorFrames(), 32u);
}

} // namespace
