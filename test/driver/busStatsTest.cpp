// A bus's figures (canBusStats.h): a sample turns the counts since the
// sample before into frames/s and bus load (47 bits a frame and 8 a data
// byte over the bit rate), across a cleared counter and a wrapped byte
// count; the receive thread, the transmit interrupt and canWrite count the
// data bytes; after start-up the sampler samples once a second and tells
// its listener; canStats shows the figures by name.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canBusState.h"
#include "canBusStats.h"
#include "support/crate.h"
#include "support/testIoc.h"

namespace {

using cantest::counterOf;
using cantest::Counter;
using cantest::countFrame;
using cantest::Crate;
using cantest::makeFrame;
using cantest::OutputCapture;
using cantest::patience;

double figure(const t810Device *bus, t810::Figure f) { return t810::figureOf(bus, f); }

TEST(BusSample, TurnsTheCountsSinceTheSampleBeforeIntoRatesAndLoad)
{
    Crate crate({"bus0"});   // not started: no sampler, the test samples
    t810Device *bus = crate.bus();
    t810::BusStats &stats = t810::statsOf(bus);
    // the byte counts near the top of their word: they wrap in the first step
    bus->bytesReceived = stats.sample.bytesReceived = 0xFFFFFF00u;
    bus->bytesSent = stats.sample.bytesSent = 0xFFFFFFF0u;
    EXPECT_FALSE(t810::sampled(bus));

    const struct {
        const char *what;
        epicsInt32 received, sent;         // the counters now
        epicsUInt32 bytesIn, bytesOut;     // data bytes since the step before
        double seconds;
        double rx, tx, load;               // frames/s, frames/s, percent
    } steps[] = {
        // 47 x 150 + 8 x 900 = 14250 bits in 1 s of 500 kbit/s
        {"first", 100, 50, 800, 100, 1.0, 100.0, 50.0, 2.85},
        // 47 x 10 + 8 x 80 = 1110 bits in 2 s
        {"two seconds", 100, 60, 0, 80, 2.0, 0.0, 5.0, 0.111},
        // canBusReset cleared the counters: 7 and 3 since
        {"cleared", 7, 3, 56, 24, 0.5, 14.0, 6.0, 0.444},
        {"quiet", 7, 3, 0, 0, 1.0, 0.0, 0.0, 0.0},
        // a saturated bus: 4310 frames of 8 bytes, 111 bits each
        {"saturated", 4317, 3, 4310 * 8, 0, 1.0, 4310.0, 0.0, 95.682},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        bus->messagesReceived = s.received;
        bus->messagesSent = s.sent;
        bus->bytesReceived += s.bytesIn;
        bus->bytesSent += s.bytesOut;
        t810::sampleBus(bus, s.seconds);
        EXPECT_TRUE(t810::sampled(bus));
        EXPECT_DOUBLE_EQ(figure(bus, t810::Figure::rxRate), s.rx);
        EXPECT_DOUBLE_EQ(figure(bus, t810::Figure::txRate), s.tx);
        EXPECT_NEAR(figure(bus, t810::Figure::busLoad), s.load, 0.00005);
        EXPECT_EQ(figure(bus, t810::Figure::messagesReceived), s.received);
    }
}

void countSample(void *counter) { static_cast<Counter *>(counter)->add(); }

TEST(BusSample, TheFramePathsCountTheBytesAndTheSamplerTellsItsListener)
{
    Crate crate({"bus0"});
    crate.start();
    t810Device *bus = crate.bus();
    const t810::BusStats &stats = t810::statsOf(bus);
    sim::Node &peer = crate.node();
    Counter frames;
    ASSERT_EQ(canMessage(bus, 0x100, countFrame, &frames), 0);

    peer.send(sim::dataFrame(0x100, {1, 2, 3}));
    peer.send(sim::remoteFrame(0x100, 5));
    sim::Frame longCode = sim::dataFrame(0x100, {1, 2, 3, 4, 5, 6, 7, 8});
    longCode.length = 12;
    peer.send(longCode);
    ASSERT_TRUE(frames.waitFor(3));
    EXPECT_EQ(counterOf(bus->bytesReceived), 3u + 0u + 8u);

    const canFrame data = makeFrame(0x200, canDataFrame, 2, {0xAA, 0xBB});
    const canFrame remote = makeFrame(0x201, canRemoteRequest, 4);
    for (const canFrame *f : {&data, &remote, &data}) ASSERT_EQ(canWrite(bus, f, patience), 0);
    ASSERT_TRUE(sim::waitUntil([bus] { return counterOf(bus->messagesSent) == 3; }, patience));
    EXPECT_EQ(counterOf(bus->bytesSent), 2u + 0u + 2u);

    // the samples after the traffic have seen all of it
    static Counter samples;   // the sampler goes on calling it to the end of the process
    ASSERT_TRUE(t810::listenToSamples(bus, countSample, &samples));
    EXPECT_FALSE(t810::listenToSamples(bus, countSample, &samples)) << "one listener a bus";
    ASSERT_TRUE(samples.waitFor(2));
    EXPECT_TRUE(t810::sampled(bus));
    EXPECT_EQ(counterOf(stats.sample.received), 3u);
    EXPECT_EQ(counterOf(stats.sample.sent), 3u);
    EXPECT_EQ(counterOf(stats.sample.bytesReceived), 11u);
    EXPECT_EQ(counterOf(stats.sample.bytesSent), 4u);
}

TEST(BusFigures, EveryNameIsFoundAndListed)
{
    std::string list;
    for (const t810::FigureName *f = t810::figureNames; f->name; ++f) {
        EXPECT_EQ(t810::figureNamed(f->name), f);
        list += (list.empty() ? "" : ", ") + std::string(f->name);
    }
    EXPECT_EQ(list, t810::figureNameList);
    for (const char *name : {"rx_rate", "RX_RATE ", "", "BUS"}) EXPECT_EQ(t810::figureNamed(name), nullptr) << name;
    EXPECT_EQ(t810::figureNamed(nullptr), nullptr);
}

TEST(CanStats, ShowsEachBusFiguresByName)
{
    Crate crate({"bus0", "bus1"});
    t810Device *bus = crate.bus(0);
    cantest::setCounters(bus, 0);
    bus->messagesSent = 12;
    bus->messagesReceived = 345;
    bus->messageOverruns = 1;
    bus->discardedMessages = 6;
    bus->errorInterrupts = 2;
    bus->busOffEvents = 3;
    bus->bytesReceived = 8 * 345;
    /* bus1 was never started: stopped */
    bus->busState = t810::stateErrorWarning;
    t810::sampleBus(bus, 1.0);

    const std::string bus0 =
        "  'bus0' : Bus rate 500 Kbits/sec\n"
        "\tSTATE              : error-warning (no error counters, no error-passive flag: the "
        "controller has neither)\n"
        "\tMESSAGES_SENT      :         12\n"
        "\tMESSAGES_RECEIVED  :        345\n"
        "\tMESSAGE_OVERRUNS   :          1\n"
        "\tDISCARDED_MESSAGES :          6\n"
        "\tERROR_INTERRUPTS   :          2\n"
        "\tBUS_OFF_EVENTS     :          3\n"
        "\tRX_RATE            :      345.0 frames/s\n"
        "\tTX_RATE            :       12.0 frames/s\n"
        "\tBUS_LOAD           :       7.77 %\n";
    const std::string bus1 =
        "  'bus1' : Bus rate 500 Kbits/sec\n"
        "\tSTATE              : stopped (no error counters, no error-passive flag: the controller "
        "has neither)\n"
        "\tMESSAGES_SENT      :          0\n"
        "\tMESSAGES_RECEIVED  :          0\n"
        "\tMESSAGE_OVERRUNS   :          0\n"
        "\tDISCARDED_MESSAGES :          0\n"
        "\tERROR_INTERRUPTS   :          0\n"
        "\tBUS_OFF_EVENTS     :          0\n"
        "\tRX_RATE            : not sampled yet (once a second after iocInit)\n"
        "\tTX_RATE            : not sampled yet (once a second after iocInit)\n"
        "\tBUS_LOAD           : not sampled yet (once a second after iocInit)\n";
    const struct {
        const char *bus;
        epicsInt32 status;
        std::string said;
    } cases[] = {
        {"bus0", 0, bus0},
        {"bus1", 0, bus1},
        {nullptr, 0, bus0 + bus1},
        {"", 0, bus0 + bus1},
        {"bus9", canErrNoBus, ""},
    };
    const std::string text = cantest::iocStatusText(canErrNoBus);
    for (const auto &c : cases) {
        OutputCapture out;
        EXPECT_EQ(canStats(c.bus), c.status);
        const std::string expected = c.status == 0 ? c.said
            : "canStats: error " + std::to_string(c.status) + " (" + text + "): no bus 'bus9'\n";
        EXPECT_EQ(out.text(), expected) << (c.bus ? c.bus : "(null)");
    }
}

TEST(CanStats, WithoutBusesSaysSo)
{
    sim::SimReset reset;
    OutputCapture out;
    EXPECT_EQ(canStats(nullptr), 0);
    EXPECT_EQ(out.text(), "canStats: no bus configured\n");
}

}  // namespace
