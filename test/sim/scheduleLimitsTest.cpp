/* Periods, time scales and replay times the simulation's clock cannot
 * schedule (infinite, not a number, beyond its range or below its step)
 * are refused with a message that gives the accepted range, by the shell
 * commands and by the API; a replay keeps the log's order. */
#include "simTestUtil.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "iocsh.h"
#include "support/testIoc.h"

using namespace simtest;

namespace {

// Each test starts with one module on a 500 kbit/s bus and two nodes: n0 sends and peer shows what
// arrived.
class ScheduleLimits : public SimTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cantest::iocLoadDefinitions());
        for (const char *line : {"simCarrier 1", "simModule 0 0 can0 500", "simNode can0 n0",
                                 "simNode can0 peer"})
            ASSERT_EQ(iocshCmd(line), 0) << line;
        bus = simu.findBus("can0");
        ASSERT_NE(bus, nullptr);
    }
    /* what the line prints */
    static std::string said(const std::string &line)
    {
        ::testing::internal::CaptureStdout();
        // The command's status is dropped; the tests judge by the text alone, where an empty
        // string means the line was accepted without a message.
        iocshCmd(line.c_str());
        return ::testing::internal::GetCapturedStdout();
    }
    sim::Bus *bus = nullptr;
};

TEST_F(ScheduleLimits, TheShellRefusesWhatTheClockCannotSchedule)
{
    /* paused, a send that was taken stays queued: the bus is not idle */
    simu.pause();
    const std::string period = "simNodeSend: period must be 1e-06 to 1e+09 ms\n";
    const std::string scale = "simMode: scale must be 1e-06 to 1000\n";
    // 0.0000009 lies just under the lower end of 1e-06 ms, and 2e9 is twice the upper end.
    const char *const periods[] = {"inf", "1e300", "NaN", "1e-7", "0.0000009", "2e9", "-inf"};
    for (const char *p : periods) {
        SCOPED_TRACE(p);
        // The sign is tested before the range, so -inf gets the message about negative values. NaN
        // is not less than zero, passes that test and gets the range message.
        const std::string expected = p[0] == '-' ? "simNodeSend: count and period must not be negative\n"
                                                 : period;
        EXPECT_EQ(said(std::string("simNodeSend can0 n0 123#11 0 ") + p), expected);
        // The same periods again with a count of 5, as the period has to be refused whatever the
        // count.
        EXPECT_EQ(said(std::string("simNodeSend can0 n0 123#11 5 ") + p), expected);
    }
    for (const char *s : {"inf", "1e-300", "NaN", "1e-7", "1001"}) {
        SCOPED_TRACE(s);
        // NaN is not greater than zero, so it already fails the test for a positive scale; inf
        // passes that one and fails the range.
        const std::string expected = std::string(s) == "NaN" ? "simMode: scale must be positive\n" : scale;
        EXPECT_EQ(said(std::string("simMode scaled ") + s), expected);
    }
    EXPECT_EQ(simu.timeMode(), sim::TimeMode::realTime);
    EXPECT_TRUE(bus->waitIdle(0)) << "a refused send was queued";
    simu.resume();
}

TEST_F(ScheduleLimits, TheShellTakesTheEndsOfTheRanges)
{
    // An empty output is the sign of success, here for both ends of the scale, which belong to the
    // range.
    ASSERT_EQ(said("simMode scaled 1e-6"), "");
    EXPECT_EQ(simu.timeMode(), sim::TimeMode::scaled);
    ASSERT_EQ(said("simMode scaled 1000"), "");
    ASSERT_EQ(said("simMode fast"), "");
    sim::Node &peer = *bus->node("peer");
    /* three frames a nanosecond apart: back to back on the wire */
    EXPECT_EQ(said("simNodeSend can0 n0 123#11 3 1e-6"), "");
    EXPECT_TRUE(peer.waitReceived(3, patience));
    /* the first now, the next in some eleven days */
    EXPECT_EQ(said("simNodeSend can0 n0 124#22 2 1e9"), "");
    // The count includes the three frames of the first send, so 4 means that just one frame of the
    // second has arrived.
    EXPECT_TRUE(peer.waitReceived(4, patience));
    EXPECT_EQ(peer.received().back(), sim::dataFrame(0x124, {0x22}));
    // Cancels what is left of the send with the very long period.
    iocshCmd("simNodeStop can0 n0");
}

TEST_F(ScheduleLimits, TheApiRefusesWhatTheClockCannotSchedule)
{
    simu.pause();
    sim::Node &n0 = *bus->node("n0");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The API takes seconds where the shell takes milliseconds: 0.4e-9 s is below the step of 1
    // ns, and 2e6 s is beyond the 1e6 s that equal the shell's 1e+09 ms.
    for (double seconds : {inf, 1e300, nan, 0.4e-9, 2e6, 0.0, -1.0}) {
        SCOPED_TRACE(seconds);
        EXPECT_THROW(n0.sendPeriodic(sim::dataFrame(0x123, {1}), seconds), std::invalid_argument);
    }
    // 1e4 is finite and positive but above the largest scale of 1000.
    for (double scale : {inf, 1e-300, nan, 0.0, -1.0, 1e4}) {
        SCOPED_TRACE(scale);
        EXPECT_THROW(simu.setTimeMode(sim::TimeMode::scaled, scale), std::invalid_argument);
    }
    EXPECT_EQ(simu.timeMode(), sim::TimeMode::realTime);
    // A wait of zero only looks at the present state. With the simulation paused, a frame queued
    // by a refused call could not have gone out unnoticed.
    EXPECT_TRUE(bus->waitIdle(0)) << "a refused send was queued";
    simu.resume();
}

// Four of the six lines are replayed in the order of the file, even the one stamped 1.0 after 3.0.
// The other two are skipped, each with its own message, and do not end the replay: the line after
// them is still sent.
TEST_F(ScheduleLimits, AReplayKeepsTheLogsOrderAndRefusesTimesBeyondTheRange)
{
    iocshCmd("simMode fast");
    // The process id keeps the file apart from that of another test process running at the same
    // time.
    const std::string log = ::testing::TempDir() + "scheduleLimits-" + std::to_string(getpid()) + ".log";
    {
        // The block closes the stream, so the whole log is on file before the replay opens it.
        std::ofstream out(log);
        out << "(2.000000) can0 100#01\n"
               "(3.000000) can0 101#02\n"
               "(1.000000) can0 102#03\n"                      /* before its predecessor */
               "(99999999999999999999.000000) can0 103#04\n"   /* about 3e12 years later */
               "(" << std::string(400, '9') << ".0) can0 105#06\n"   /* beyond a double */
               "(3.000001) can0 104#05\n";
    }
    const std::string out = said("simReplay can0 " + log);
    const std::string where = "simReplay: file \"" + log + "\" line ";
    EXPECT_NE(out.find(where + "4: time stamp more than 1e+06 s after the first line's: "),
              std::string::npos) << out;
    EXPECT_NE(out.find(where + "5: time stamp too large: "), std::string::npos) << out;
    EXPECT_NE(out.find("simReplay: 4 frames, 2 lines skipped\n"), std::string::npos) << out;
    sim::Node &peer = *bus->node("peer");
    ASSERT_TRUE(peer.waitReceived(4, patience));
    ASSERT_TRUE(bus->waitIdle(patience));
    EXPECT_EQ(peer.received(), (std::vector<sim::Frame>{sim::dataFrame(0x100, {1}), sim::dataFrame(0x101, {2}),
                                                        sim::dataFrame(0x102, {3}), sim::dataFrame(0x104, {5})}));
    std::remove(log.c_str());
}

} // namespace
