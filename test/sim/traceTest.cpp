/* candump log text: frame syntax, trace and replay. */
#include "simTestUtil.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

using namespace simtest;

namespace {

// Checks that frames survive the way into log text and back. The FrameText tests call parseFrame()
// and formatFrame() directly, with no simulation. The Trace tests record traffic on one bus, feed
// text or a file to a replay, and compare what a recorder node receives. A recorder must be on the
// bus before the replay starts, and a trace is complete only once the bus is idle, so the tests
// keep to that order.
sim::Frame longCode()
{
    sim::Frame f = sim::dataFrame(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    // The length code goes up to 15 but a frame carries at most eight bytes, so code 12 still
    // means eight. The text form shows it as the suffix _C.
    f.length = 0xC;
    return f;
}

struct TextCase {
    const char *text;
    sim::Frame frame;
    // Differs from text where several spellings mean the same frame: lower-case digits become
    // upper case and dots between bytes are dropped.
    const char *canonical;   /* formatFrame's output */
};

TEST(FrameText, ParseAndFormat)
{
    const TextCase cases[] = {
        {"123#DEADBEEF", sim::dataFrame(0x123, {0xDE, 0xAD, 0xBE, 0xEF}), "123#DEADBEEF"},
        {"123#deadbeef", sim::dataFrame(0x123, {0xDE, 0xAD, 0xBE, 0xEF}), "123#DEADBEEF"},
        {"7FF#", sim::dataFrame(0x7FF, {}), "7FF#"},
        {"000#0102030405060708", sim::dataFrame(0, {1, 2, 3, 4, 5, 6, 7, 8}),
         "000#0102030405060708"},
        {"123#11.22.33", sim::dataFrame(0x123, {0x11, 0x22, 0x33}), "123#112233"},
        {"123#R", sim::remoteFrame(0x123, 0), "123#R"},
        {"123#R4", sim::remoteFrame(0x123, 4), "123#R4"},
        {"123#R8", sim::remoteFrame(0x123, 8), "123#R8"},
        {"123#1122334455667788_C", longCode(), "123#1122334455667788_C"},
        {"123#R8_F", sim::remoteFrame(0x123, 15), "123#R8_F"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.text);
        sim::Frame f;
        ASSERT_TRUE(sim::parseFrame(c.text, f));
        EXPECT_EQ(f, c.frame);
        // Formats the parsed frame, not the expected one, so this covers the full way from text to
        // text.
        EXPECT_EQ(sim::formatFrame(f), c.canonical);
    }
}

TEST(FrameText, MalformedFramesAreRefusedWithAReason)
{
    // The suffix cases mark its limits: it needs a full length of eight, so R4_C and 11_C fail,
    // and its digit must be above 8, so _7 and _8 fail.
    const char *bad[] = {"123",       "12#00",     "1234#00",   "800#00",   "G23#00",
                         "123#ABC",   "123#0G",    "123#001122334455667788",
                         "123#R9",    "123#R44",   "123#R4_C",  "123#R8_7",   "123##1",    "12345678#00",
                         "123#11_C",  "123#1122334455667788_8"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        sim::Frame f;
        // The reason is an optional output; the test above parses without it.
        std::string why;
        EXPECT_FALSE(sim::parseFrame(text, f, &why));
        EXPECT_FALSE(why.empty());
    }
}

class Trace : public SimTest {};

TEST_F(Trace, RoundTripThroughTheLogReproducesFramesAndTiming)
{
    auto crate = sim::makeCrate(1, {0}, "can0", 500);
    Chip chip(crate[0]);
    chip.start();
    // The controller may not send until it has joined the bus. Without this wait its frame could
    // miss the first arbitration, and log[0] would be another one.
    ASSERT_TRUE(chip.join(crate[0]));
    auto &talker = crate.bus->addNode("talker");
    crate.bus->startTrace();
    std::vector<sim::Frame> frames = {
        sim::dataFrame(0x123, {0xDE, 0xAD, 0xBE, 0xEF}), sim::remoteFrame(0x7FF, 0),
        sim::remoteFrame(0x181, 4), sim::dataFrame(0x000, {}), longCode(),
    };
    simu.pause();                              /* everything ready at once */
    for (auto &f : frames)
        talker.send(f);
    // Three periodic frames and the controller's one make the 4 added to frames.size() below.
    talker.sendPeriodic(sim::dataFrame(0x300, {1}), 0.002, 3);
    chip.send(sim::dataFrame(0x055, {5}));
    simu.resume();
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    std::vector<std::string> log = crate.bus->traceLines();
    ASSERT_EQ(log.size(), frames.size() + 4);
    // 0x055 goes first although 0x000 is also queued: the talker offers one frame at a time, and
    // 0x123 stands at the head of its queue.
    EXPECT_EQ(log[0].substr(log[0].find(')')), ") can0 055#05") << log[0];
    EXPECT_EQ(log[0].find('('), 0u);
    EXPECT_EQ(log[0].find('.'), 11u) << "ten digits of seconds";

    std::string text;
    for (auto &l : log)
        text += l + "\n";
    // The second bus has the same bit rate, so frames last as long there and the recorded gaps can
    // be kept.
    auto &other = simu.bus("other", 500);
    other.startTrace();
    auto &recorder = other.addNode("recorder");
    sim::ReplayResult r = other.replayText(text);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.frames, log.size());
    ASSERT_TRUE(recorder.waitReceived(log.size(), patience));
    ASSERT_TRUE(other.waitIdle(patience));

    std::vector<std::string> again = other.traceLines();
    ASSERT_EQ(again.size(), log.size());
    // Turns a stamp into whole microseconds. The first stoll skips the parenthesis and stops at
    // the point; the second reads the fraction, which must have six digits: "(12.000345)" gives
    // 12000345.
    auto micros = [](const std::string &l) {
        return std::stoll(l.substr(1)) * 1000000 + std::stoll(l.substr(l.find('.') + 1));
    };
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(log[i]);
        // Cuts off the stamp and the bus name, which differ between the two logs, and leaves the
        // frame text.
        std::string frame = log[i].substr(log[i].find("can0 ") + 5);
        EXPECT_EQ(again[i].substr(again[i].find("other ") + 6), frame);
        sim::Frame f;
        ASSERT_TRUE(sim::parseFrame(frame, f));
        EXPECT_EQ(recorder.received()[i], f);
        // Times are compared relative to the first frame, because the replay starts at a later
        // moment than the recording did.
        long long gap = micros(log[i]) - micros(log[0]);
        long long gapAgain = micros(again[i]) - micros(again[0]);
        // The 2 us allowed is one bit time at 500 kbit/s.
        EXPECT_NEAR(static_cast<double>(gapAgain), static_cast<double>(gap), 2.0);
    }
}

TEST_F(Trace, MalformedLinesAreReportedWithTheirNumberAndSkipped)
{
    auto crate = sim::makeCrate(1, {0}, "can0", 500);
    auto &recorder = crate.bus->addNode("recorder");
    std::string log =
        "(1700000000.000000) can0 100#01\n"
        "(1700000000.000100) can0 12#00\n"          /* 2: identifier */
        "\n"                                        /* blank: ignored */
        "1700000000.000200 can0 101#02\n"           /* 4: no parentheses */
        "(1700000000.000300) can0 102#03 T\n"
        "(1700000000.0004x0) can0 103#04\n"         /* 6: time stamp */
        "(1700000000.000500) can0\n"                /* 7: no frame */
        "(1700000000.000600) can1 104#05\r\n"
        "(1700000000.000700) can0 105#06 extra\n"   /* 9: trailing text */
        "(1700000000.000800) can0 106#R2\n";
    sim::ReplayResult r = crate.bus->replayText(log);
    ASSERT_EQ(r.errors.size(), 5u);
    // Numbers start at 1 and blank lines count, so the line after the blank one is 4.
    const unsigned lines[] = {2, 4, 6, 7, 9};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r.errors[i].line, lines[i]);
        EXPECT_FALSE(r.errors[i].reason.empty());
    }
    EXPECT_EQ(r.errors[0].text, "(1700000000.000100) can0 12#00");
    EXPECT_EQ(r.frames, 4u);
    ASSERT_TRUE(recorder.waitReceived(4, patience));
    std::vector<sim::Frame> expected = {sim::dataFrame(0x100, {1}), sim::dataFrame(0x102, {3}),
                                        sim::dataFrame(0x104, {5}), sim::remoteFrame(0x106, 2)};
    EXPECT_EQ(recorder.received(), expected);
}

TEST_F(Trace, ReplayCanPickOneInterface)
{
    auto crate = sim::makeCrate(1, {0}, "can0", 500);
    auto &recorder = crate.bus->addNode("recorder");
    // The last argument selects by the name in the log, which need not be that of the bus
    // replaying it: can1 lines go out on can0 here.
    sim::ReplayResult r = crate.bus->replayText("(1.000000) can0 100#01\n"
                                                "(1.000100) can1 200#02\n"
                                                "(1.000200) can1 201#03\n",
                                                "can1");
    EXPECT_EQ(r.frames, 2u);
    ASSERT_TRUE(recorder.waitReceived(2, patience));
    EXPECT_EQ(recorder.received().at(0), sim::dataFrame(0x200, {2}));
}

TEST_F(Trace, FileTraceAndReplay)
{
    auto crate = sim::makeCrate(1, {0}, "can0", 500);
    auto &talker = crate.bus->addNode("talker");
    std::string path = ::testing::TempDir() + "simTrace-" + std::to_string(getpid()) + ".log";
    ASSERT_TRUE(crate.bus->startTrace(path));
    // The module is still in reset, so this node is there to acknowledge the talker's frames; with
    // no acknowledgement they would not complete.
    crate.bus->addNode("peer");
    talker.send(sim::dataFrame(0x42, {4, 2}));
    talker.send(sim::remoteFrame(0x43, 1));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    // Stops the trace before the file is read back.
    crate.bus->stopTrace();

    auto &recorder = simu.bus("replayed", 500).addNode("recorder");
    sim::ReplayResult r = simu.findBus("replayed")->replayFile(path);
    EXPECT_TRUE(r.errors.empty());
    ASSERT_TRUE(recorder.waitReceived(2, patience));
    EXPECT_EQ(recorder.received().at(1), sim::remoteFrame(0x43, 1));
    std::remove(path.c_str());

    r = crate.bus->replayFile(path);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].line, 0u);
}

} // namespace
