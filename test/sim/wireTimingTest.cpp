/* When things happen on the wire: the receive and transmit interrupts
 * within end of frame, the length of an error frame, the 11 recessive
 * bits a controller waits for after reset, the receive errors of a frame
 * cut off by a reset, and real time reckoned from simulated time. All at
 * 500 kbit/s: 2 us per bit. */
#include "simTestUtil.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

using namespace simtest;

namespace {

constexpr double bit = 2e-6;

/* Connected as a module's interrupt routine: notes each interrupt
 * register value with the simulated time it was served at (in fast mode
 * the time of the event that raised it), and releases received frames. */
struct Stamps {
    struct Seen {
        std::uint8_t interrupts;
        double at;
    };
    sim::Module *module = nullptr;
    std::mutex mu;
    std::vector<Seen> seen;
    std::function<void(std::uint8_t interrupts)> also;   /* more work in the routine */

    void connect(sim::Module &m)
    {
        module = &m;
        ASSERT_EQ(ipmIntConnect(m.carrier(), m.slot(), 0x60, isr, this), 0);
        ASSERT_EQ(ipmIrqCmd(m.carrier(), m.slot(), 0, ipmIrqEnable), 0);
    }
    static void isr(void *arg)
    {
        auto *s = static_cast<Stamps *>(arg);
        volatile void *w = s->module->window();
        std::uint8_t ir = t810WindowRead8(w, offsetOf(INTERRUPT));
        if (ir & IR_RI)
            t810WindowWrite8(w, offsetOf(COMMAND), CMD_RRB);
        double at = sim::simulation().now();
        {
            std::lock_guard<std::mutex> lock(s->mu);
            s->seen.push_back({ir, at});
        }
        if (s->also)
            s->also(ir);
    }
    /* times of the interrupts with this flag */
    std::vector<double> times(std::uint8_t flag)
    {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<double> out;
        for (auto &s : seen)
            if (s.interrupts & flag)
                out.push_back(s.at);
        return out;
    }
};

class WireTiming : public SimTest {
protected:
    sim::Crate crate = sim::makeCrate(3, {0, 1}, "can0", 500);
    sim::Module &a = crate[0];
    sim::Module &b = crate[1];
    Chip chipA{a}, chipB{b};
    Stamps stampsA, stampsB;

    void SetUp() override
    {
        stampsA.connect(a);
        stampsB.connect(b);
        chipA.start();
        chipB.start();
        ASSERT_TRUE(chipA.join(a));
        ASSERT_TRUE(chipB.join(b));
    }
    /* stop interrupt delivery before the routines' state goes */
    void TearDown() override { simu.reset(); }
};

TEST_F(WireTiming, ReceiveAtTheSixthBitOfEndOfFrameTransmitAtItsEndNextAfterIntermission)
{
    const sim::Frame f = sim::dataFrame(0x123, {1, 2, 3});
    const double bits = sim::frameBits(f);
    simu.pause();
    const double start = simu.now();
    chipA.send(f);
    simu.resume();
    ASSERT_TRUE(b.waitInterrupts(1, patience));
    ASSERT_TRUE(a.waitInterrupts(1, patience));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    ASSERT_EQ(stampsB.times(IR_RI).size(), 1u);
    ASSERT_EQ(stampsA.times(IR_TI).size(), 1u);
    /* end of frame is 7 bits, then 3 bits of intermission */
    EXPECT_NEAR(stampsB.times(IR_RI)[0] - start, (bits - 4) * bit, 1e-9);
    EXPECT_NEAR(stampsA.times(IR_TI)[0] - start, (bits - 3) * bit, 1e-9);
    EXPECT_NEAR(simu.now() - start, bits * bit, 1e-9) << "the bus is free after the intermission";

    /* back to back: the next frame starts when the intermission ends */
    sim::Node &peer = crate.bus->addNode("peer");
    simu.pause();
    const double second = simu.now();
    peer.send(f, 2);
    simu.resume();
    ASSERT_TRUE(b.waitInterrupts(3, patience));
    std::vector<double> received = stampsB.times(IR_RI);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_NEAR(received[1] - second, (bits - 4) * bit, 1e-9);
    EXPECT_NEAR(received[2] - second, (2 * bits - 4) * bit, 1e-9);
}

/* A single attempt that nobody acknowledges: after the CRC come its
 * delimiter, the acknowledge slot, then the error flag (6 bits), its
 * delimiter (8) and the intermission (3): 19 bits, where a good frame has
 * 13. The passive transmitter's flag is recessive but as long. */
struct ErrorFrameCase {
    const char *name;
    unsigned tec;
};

TEST_F(WireTiming, AnErrorFrameAfterAMissingAcknowledgeEnds19BitsAfterTheCrc)
{
    chipB.wr(CONTROL, CR_RR);                  /* nobody acknowledges */
    const ErrorFrameCase cases[] = {{"error active", 0}, {"error passive", 130}};
    for (const ErrorFrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        a.setErrorCounters(c.tec, 0);
        const sim::Frame f = sim::dataFrame(0x100, {0x55});
        const double crcEnd = sim::frameBits(f) - 13.0;
        const unsigned errors = crate.bus->errorFrames();
        simu.pause();
        const double start = simu.now();
        chipA.load(f);
        chipA.wr(COMMAND, CMD_TR | CMD_AT);    /* one attempt */
        simu.resume();
        ASSERT_TRUE(sim::waitUntil([&] { return crate.bus->errorFrames() == errors + 1; }, patience));
        ASSERT_TRUE(crate.bus->waitIdle(patience));
        EXPECT_NEAR(simu.now() - start, (crcEnd + 19) * bit, 1e-9);
        /* the transmit interrupt (buffer released, not complete) comes
         * with the error, after the acknowledge slot */
        std::vector<double> ti = stampsA.times(IR_TI);
        ASSERT_FALSE(ti.empty());
        EXPECT_NEAR(ti.back() - start, (crcEnd + 2) * bit, 1e-9);
        EXPECT_FALSE(statusHas(a, SR_TCS));
    }
}

/* After reset the controller waits for 11 recessive bits before it may
 * send: on an idle bus 11 bit times; when it leaves reset inside the last
 * 11 (recessive) bits of a frame, another frame that starts meanwhile
 * begins its count again, so its frame waits for the end of that one,
 * although its identifier is lower. */
TEST_F(WireTiming, LeavingResetTheControllerWaitsFor11RecessiveBits)
{
    const sim::Frame mine = sim::dataFrame(0x001, {0xA});
    const double bits = sim::frameBits(mine);

    chipA.wr(CONTROL, CR_RR);
    simu.pause();
    const double left = simu.now();
    chipA.wr(CONTROL, 0x1E);
    chipA.send(mine);
    simu.resume();
    ASSERT_TRUE(b.waitInterrupts(1, patience));
    EXPECT_NEAR(stampsB.times(IR_RI)[0] - left, (11 + bits - 4) * bit, 1e-9) << "idle bus";

    /* B, when it takes the node's first frame (4 bits before that frame
     * ends), takes A out of reset and requests A's frame */
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    chipA.wr(CONTROL, CR_RR);
    bool done = false;
    stampsB.also = [&](std::uint8_t ir) {
        if (done || !(ir & IR_RI))
            return;
        done = true;
        chipA.wr(CONTROL, 0x1E);
        chipA.send(mine);
    };
    sim::Node &peer = crate.bus->addNode("peer");
    crate.bus->startTrace();
    peer.send(sim::dataFrame(0x200, {1, 2, 3, 4}), 2);
    ASSERT_TRUE(peer.waitReceived(1, patience));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    std::vector<std::string> trace = crate.bus->traceLines();
    ASSERT_EQ(trace.size(), 3u);
    auto frameOf = [](const std::string &line) { return line.substr(line.rfind(' ') + 1); };
    EXPECT_EQ(frameOf(trace[1]), "200#01020304") << "A had not seen 11 recessive bits";
    EXPECT_EQ(frameOf(trace[2]), "001#0A");
}

/* A controller cut off by a reset in the middle of its frame leaves the
 * bus recessive: the receivers find a stuff error after 6 bits, each
 * counts one receive error, and their error frame (6 + 8 + 3 bits) ends
 * the attempt. The reset comes from the routine of a third controller
 * that the frame's start wakes up. */
TEST_F(WireTiming, AFrameCutOffByAResetCostsEachReceiverOneError)
{
    sim::Module &c = simu.seatTip810(crate.carrier, 2, "can0", 500);
    Chip chipC{c};
    Stamps stampsC;
    stampsC.connect(c);
    chipC.start();
    ASSERT_TRUE(chipC.join(c));
    sim::Node &peer = crate.bus->addNode("peer");
    chipC.wr(COMMAND, CMD_GTS);
    ASSERT_TRUE(c.sleeping());
    stampsC.also = [&](std::uint8_t ir) {
        if (ir & IR_WUI)
            chipA.wr(CONTROL, CR_RR | 0x1E);
    };

    simu.pause();
    const double start = simu.now();
    chipA.send(sim::dataFrame(0x123, {1, 2, 3, 4, 5, 6, 7, 8}));
    simu.resume();
    ASSERT_TRUE(sim::waitUntil([&] { return crate.bus->errorFrames() == 1; }, patience));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_NEAR(simu.now() - start, (6 + 6 + 8 + 3) * bit, 1e-9);
    EXPECT_EQ(b.errorCounters().rec, 1u);
    EXPECT_EQ(peer.errorCounters().rec, 1u);
    EXPECT_EQ(c.errorCounters().rec, 0u) << "asleep when the frame began: not a receiver";
    EXPECT_EQ(a.errorCounters().tec, 0u) << "the reset, not an error, ended its frame";
    EXPECT_EQ(peer.receivedCount(), 0u);
    EXPECT_FALSE(statusHas(b, SR_RBS));
    EXPECT_EQ(a.framesSent(), 0u);
    EXPECT_EQ(crate.bus->framesCompleted(), 0u);
}

/* In real time each event is reckoned from the simulated time of the one
 * before, not from when that one happened to run: a routine that holds
 * the bus's thread up makes the following events late (and counted as
 * such), but the frames keep their places on the wire. */
TEST_F(SimTest, InRealTimeLateEventsKeepTheWireTimingAndAreCounted)
{
    auto crate = sim::makeCrate(1, {0}, "can0", 500, sim::TimeMode::realTime);
    sim::Module &m = crate[0];
    Chip chip{m};
    Stamps stamps;
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, open = false;
    stamps.also = [&](std::uint8_t ir) {
        if (!(ir & IR_RI))
            return;
        std::unique_lock<std::mutex> lock(mu);
        if (held)
            return;
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    };
    struct LetGo {                             /* also when an assertion fails */
        std::mutex &mu;
        std::condition_variable &cv;
        bool &open;
        ~LetGo()
        {
            {
                std::lock_guard<std::mutex> lock(mu);
                open = true;
            }
            cv.notify_all();
            sim::simulation().reset();         /* before the routine's state goes */
        }
    } letGo{mu, cv, open};
    stamps.connect(m);
    chip.start();
    ASSERT_TRUE(chip.join(m));
    sim::Node &peer = crate.bus->addNode("peer");
    crate.bus->startTrace();
    const sim::Frame f = sim::dataFrame(0x100, {1, 2, 3, 4, 5, 6, 7, 8});
    constexpr unsigned frames = 20;
    peer.send(f, frames);
    {
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::duration<double>(patience), [&] { return held; }));
    }
    const double heldAt = simu.now();
    ASSERT_TRUE(cantest::eventually([&] { return simu.now() > heldAt + 0.02; }));
    {
        std::lock_guard<std::mutex> lock(mu);
        open = true;
    }
    cv.notify_all();
    ASSERT_TRUE(crate.bus->waitIdle(patience));

    std::vector<std::string> trace = crate.bus->traceLines();
    ASSERT_EQ(trace.size(), frames);
    auto micros = [](const std::string &l) {
        return std::stoll(l.substr(1)) * 1000000 + std::stoll(l.substr(l.find('.') + 1));
    };
    const double length = sim::frameBits(f) * bit * 1e6;
    for (unsigned i = 1; i < frames; ++i)
        EXPECT_NEAR(static_cast<double>(micros(trace[i]) - micros(trace[0])), i * length, 1.0)
            << "frame " << i;
    sim::Simulation::Lateness late = simu.lateness();
    EXPECT_GE(late.lateEvents, 1u);
    EXPECT_GE(late.maxSeconds, 0.015);
}

} // namespace
