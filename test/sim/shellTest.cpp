/* The sim shell commands build and drive the crate, run through the
 * framework's iocsh after the program's definitions are loaded and their
 * registration called, as an IOC's start-up does. */
#include "simTestUtil.h"

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>

#include <unistd.h>

#include "epicsExit.h"
#include "iocsh.h"
#include "support/testIoc.h"

using namespace simtest;

namespace {

class Shell : public SimTest {
protected:
    /* once per process, as a start-up script loads them (all the cases
     * share a process when the program is run by hand) */
    void SetUp() override
    {
        // A static local is initialised once per process, by the first test that gets here. The
        // result is kept, so if loading failed the later tests fail as well.
        static const bool loaded = cantest::iocLoadDefinitions();
        ASSERT_TRUE(loaded);
    }
};

TEST_F(Shell, BuildACrateWithNodesAndTraffic)
{
    ASSERT_EQ(iocshCmd("simMode fast"), 0);
    EXPECT_EQ(simu.timeMode(), sim::TimeMode::fast);
    iocshCmd("simCarrier 4");
    iocshCmd("simModule 0 1 can0 250");
    iocshCmd("simOtherModule 0 2 0xB3 0x02");
    iocshCmd("simNode can0 plc");
    iocshCmd("simNode can0 mon");
    // The plc node is given two kinds of reply to remote requests: fixed bytes 12 34 for 0x181,
    // and a two-byte counter for 0x182.
    iocshCmd("simNodeAnswer can0 plc 0x181 1234");
    iocshCmd("simNodeCounter can0 plc 0x182 2");
    ASSERT_EQ(simu.carrierCount(), 1);
    EXPECT_EQ(ipmValidate(0, 1, 0xB3, 0x01), 0);
    EXPECT_EQ(ipmValidate(0, 2, 0xB3, 0x02), 0);
    sim::Bus *bus = simu.findBus("can0");
    ASSERT_NE(bus, nullptr);
    // No line made the bus on its own: the first module on can0 created it, with the rate given
    // there.
    EXPECT_EQ(bus->kbit(), 250);
    sim::Node *mon = bus->node("mon");
    ASSERT_NE(mon, nullptr);

    iocshCmd("simNodeSend can0 mon 181#R2");
    // Sends the request twice, so that the counter can be seen to advance.
    iocshCmd("simNodeSend can0 mon 182#R2 2");
    // One answer to 0x181 and two to 0x182 make three; the requests mon sent itself are not among
    // them.
    ASSERT_TRUE(mon->waitReceived(3, patience));
    // The counter starts at 0 and has its high byte first, so its two answers are 00 00 and 00 01.
    std::vector<sim::Frame> expected = {sim::dataFrame(0x181, {0x12, 0x34}),
                                        sim::dataFrame(0x182, {0, 0}),
                                        sim::dataFrame(0x182, {0, 1})};
    EXPECT_EQ(mon->received(), expected);
    // Keeping two of the three frames drops the oldest, the answer to 0x181.
    iocshCmd("simNodeKeep can0 mon 2");
    EXPECT_EQ(mon->received(), std::vector<sim::Frame>(expected.begin() + 1, expected.end()));

    iocshCmd("simNodeSend can0 plc 300#01 4 1.5");
    // The wait counts all frames ever received, 3 + 4, although mon now keeps only the last two.
    ASSERT_TRUE(mon->waitReceived(7, patience));
    // Four frames have three gaps between them, so at least 3 times 1.5 ms of simulated time has
    // passed.
    EXPECT_GE(simu.now(), 3 * 0.0015);

    unsigned before = bus->framesCompleted();
    iocshCmd("simNodeAck can0 mon 0");
    iocshCmd("simBitErrors can0 3");
    iocshCmd("simNodeSend can0 mon 001#");
    // Attempts destroyed by a bit error do not count as completed: after three of them the one
    // frame adds 1.
    ASSERT_TRUE(sim::waitUntil([&] { return bus->framesCompleted() == before + 1; }, patience));
    EXPECT_EQ(bus->errorFrames(), 3u);
    // Each of the three errors adds 8 to the sender's count and the final success takes 1 off: 3 *
    // 8 - 1 = 23.
    EXPECT_EQ(mon->errorCounters().tec, 23u);
}

TEST_F(Shell, FaultsOnAModuleAndTraceReplay)
{
    iocshCmd("simMode fast");
    iocshCmd("simCarrier 2");
    iocshCmd("simModule 0 0 can0 500");
    iocshCmd("simNode can0 peer");
    sim::Module &m = *simu.module(0, 0);
    sim::startController(m);
    iocshCmd("simOverrun 0 0");
    EXPECT_TRUE(statusHas(m, SR_DOS));
    iocshCmd("simBusOff 0 0");
    EXPECT_TRUE(m.busOff());

    std::string log = ::testing::TempDir() + "simShellReplay-" + std::to_string(getpid()) + ".log";
    {
        std::ofstream out(log);
        // The line between the two frames cannot be parsed; it is skipped and the frame after it
        // is still replayed.
        out << "(1.000000) can0 123#AB\nnonsense\n(1.000500) can0 124#R\n";
    }
    std::string trace = ::testing::TempDir() + "simShellTrace-" + std::to_string(getpid()) + ".log";
    // The trace must be on before the replay starts, or the first frame would be missing from it.
    iocshCmd(("simTrace can0 " + trace).c_str());
    iocshCmd(("simReplay can0 " + log).c_str());
    sim::Node *peer = simu.findBus("can0")->node("peer");
    ASSERT_TRUE(peer->waitReceived(2, patience));
    // The trace goes on until the bus is idle, not merely until the peer has both frames, and is
    // ended only then.
    ASSERT_TRUE(simu.findBus("can0")->waitIdle(patience));
    iocshCmd("simTrace can0 \"\"");
    std::ifstream in(trace);
    std::string line1, line2;
    std::getline(in, line1);
    std::getline(in, line2);
    // Only the part after the time stamp is compared, since the stamp depends on the simulated
    // clock.
    EXPECT_NE(line1.find(" can0 123#AB"), std::string::npos) << line1;
    EXPECT_NE(line2.find(" can0 124#R"), std::string::npos) << line2;
    std::remove(log.c_str());
    std::remove(trace.c_str());
}

/* An exit hook registered later (here: one that resets the controller,
 * as the driver's does) runs first; the report shows what it left. */
void resetAtExit(void *module)
{
    // Puts the controller into reset mode, a state the report can show.
    Chip(*static_cast<sim::Module *>(module)).wr(CONTROL, CR_RR);
}

TEST_F(Shell, ReportAtExitShowsTheStateTheLaterHooksLeave)
{
    iocshCmd("simMode fast");
    iocshCmd("simCarrier 1");
    iocshCmd("simModule 0 0 can0 500");
    sim::Module &m = *simu.module(0, 0);
    sim::startController(m);
    // Registered before the resetting hook on purpose: exit hooks run in reverse order, so the
    // report comes last and must show what the reset left.
    iocshCmd("simReportAtExit 1");
    ASSERT_EQ(epicsAtExit(resetAtExit, &m), 0);
    ::testing::internal::CaptureStdout();
    // Runs the registered hooks without ending the process, so their output can be captured and
    // checked here.
    epicsExitCallAtExits();
    std::string report = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("slot 0: module 0xb3/0x1 TIP810 on can0"), std::string::npos) << report;
    // The value 0x1 is the reset request alone, written by the hook after the controller had been
    // started.
    EXPECT_NE(report.find("control 0x1 status"), std::string::npos) << report;
}

/* What the lines print to standard output. */
std::string shellOutput(std::initializer_list<const char *> lines)
{
    ::testing::internal::CaptureStdout();
    // Runs the lines in order and returns their output as one string, so a caller can check the
    // messages and their sequence together.
    for (const char *line : lines)
        iocshCmd(line);
    return ::testing::internal::GetCapturedStdout();
}

TEST_F(Shell, BadArgumentsChangeNothing)
{
    // With no carrier or bus made yet, the later lines fail at the first thing they look up: the
    // send is refused for its missing bus, before its node matters.
    EXPECT_EQ(shellOutput({"simCarrier 0", "simModule 3 0 can0 500", "simNode nobus n",
                           "simNodeSend can0 n 12#00", "simMode sometimes"}),
              "simCarrier: a carrier has 1 to 64 slots\n"
              "simModule: no such carrier\n"
              "simNode: no bus 'nobus'\n"
              "simNodeSend: no bus 'can0'\n"
              "simMode: mode must be real, scaled or fast\n");
    EXPECT_EQ(simu.carrierCount(), 0);
    EXPECT_EQ(simu.findBus("can0"), nullptr);
    EXPECT_EQ(simu.timeMode(), sim::TimeMode::realTime);
    iocshCmd("simCarrier 1");
    EXPECT_EQ(shellOutput({"simModule 0 0 can0 0"}),  /* no rate for the new bus */
              "simModule: bus rate must be positive\n");
    EXPECT_EQ(simu.module(0, 0), nullptr);
    // The refused module must not leave behind the bus it would have created.
    EXPECT_EQ(simu.findBus("can0"), nullptr);
    iocshCmd("simModule 0 0 can0 500");
    EXPECT_EQ(shellOutput({"simModule 0 0 can0 500"}),  /* occupied */
              "simModule: slot already holds a module\n");
    // The slot still holds the module of the first command, which the refused second one must not
    // remove.
    EXPECT_NE(simu.module(0, 0), nullptr);
    const std::string report = shellOutput({"simReport 1"});
    EXPECT_NE(report.find("slot 0: module 0xb3/0x1 TIP810 on can0"), std::string::npos) << report;
}

/* The shell converts numbers as C does (0x hex, leading 0 octal) and runs
 * no command whose number argument is none. */
TEST_F(Shell, NumbersAreTheShellsToConvert)
{
    // 0x4 is 4, 010 is octal and gives 8, and 3 is 3. Carriers are numbered from 0 in the order
    // they are made.
    EXPECT_EQ(shellOutput({"simCarrier 0x4", "simCarrier 010", "simCarrier 3"}),
              "simCarrier: carrier 0 with 4 slots\n"
              "simCarrier: carrier 1 with 8 slots\n"
              "simCarrier: carrier 2 with 3 slots\n");
    ::testing::internal::CaptureStderr();
    const std::string out = shellOutput({"simCarrier four", "simMode scaled fast"});
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Nothing on standard output shows that the commands did not run; the complaint about the
    // argument comes from the shell itself, on standard error.
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("Illegal integer 'four'"), std::string::npos) << err;
    EXPECT_NE(err.find("Illegal double 'fast'"), std::string::npos) << err;
    EXPECT_EQ(simu.carrierCount(), 3);
    EXPECT_EQ(simu.timeMode(), sim::TimeMode::realTime);
}

/* Each line is refused with its message and changes nothing: no bus, node,
 * module or carrier made, no answer or fault armed, the time mode kept. */
TEST_F(Shell, OutOfRangeAndMissingArgumentsAreRefusedWithAMessage)
{
    // Six slots, so that slots 1 and 2 used below exist and are free: those lines can then fail
    // only for the argument under test.
    iocshCmd("simCarrier 6");
    iocshCmd("simModule 0 0 can0 500");
    iocshCmd("simNode can0 n0");
    iocshCmd("simNode can0 peer");
    // Each row is a line and its complete output. A missing number reaches the command as 0, which
    // is why the scale left out gets the same message as a negative one. The limits are tried one
    // step outside where that matters: 0x800 for an id, 0 and 65537 for the frames to keep.
    const char *const cases[][2] = {
        {"simMode scaled -2", "simMode: scale must be positive\n"},
        {"simMode scaled", "simMode: scale must be positive\n"},
        {"simCarrier 2147483647", "simCarrier: a carrier has 1 to 64 slots\n"},
        {"simModule 0 1 \"\" 500", "simModule: a bus needs a name\n"},
        {"simBus \"\" 500", "simBus: a bus needs a name\n"},
        {"simOtherModule 0 2 300 1", "simOtherModule: manufacturer and model are 0 to 255\n"},
        {"simOtherModule 0 2 0xB3 -1", "simOtherModule: manufacturer and model are 0 to 255\n"},
        {"simNode can0", "simNode: a node needs a name\n"},
        {"simNodeAnswer can0 n0 0x800 00", "simNodeAnswer: id must be 0 to 0x7FF\n"},
        {"simNodeCounter can0 n0 -1 2", "simNodeCounter: id must be 0 to 0x7FF\n"},
        {"simNodeAck can0 peer 2", "simNodeAck: on must be 0 or 1\n"},
        {"simBitErrors can0 -4", "simBitErrors: count must not be negative\n"},
        {"simNodeKeep can0 n0 0", "simNodeKeep: count must be 1 to 65536\n"},
        {"simNodeKeep can0 n0 65537", "simNodeKeep: count must be 1 to 65536\n"},
        {"simNodeKeep can0 nobody 5", "simNodeKeep: no node 'nobody' on bus 'can0'\n"},
        {"simNodeSend can0 n0 123#00 100000", "simNodeSend: at most 65536 frames back to back\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        ::testing::internal::CaptureStdout();
        iocshCmd(c[0]);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c[1]);
    }
    EXPECT_EQ(simu.timeMode(), sim::TimeMode::realTime);
    EXPECT_EQ(simu.carrierCount(), 1);
    // Slots 1 and 2 were named by the refused module lines and must still be empty.
    EXPECT_EQ(simu.module(0, 1), nullptr);
    EXPECT_EQ(simu.module(0, 2), nullptr);
    EXPECT_EQ(simu.findBus(""), nullptr);
    sim::Bus &bus = *simu.findBus("can0");
    EXPECT_EQ(bus.node(""), nullptr);
    EXPECT_EQ(bus.errorFrames(), 0u);

    /* no answer armed for 0x000 (0x800 cut to 11 bits) or 0x7FF (-1),
     * nothing queued */
    sim::Node &n0 = *bus.node("n0");
    sim::Node &peer = *bus.node("peer");
    // Remote requests for the two ids a wrongly masked number would have armed: n0 would answer if
    // either refused line had taken effect.
    iocshCmd("simNodeSend can0 peer 000#R0");
    iocshCmd("simNodeSend can0 peer 7FF#R0");
    ASSERT_TRUE(bus.waitIdle(patience));
    EXPECT_EQ(peer.framesSent(), 2u);
    // Zero also shows that the refused send of 100000 frames queued none of them.
    EXPECT_EQ(n0.framesSent(), 0u);
    EXPECT_EQ(bus.errorFrames(), 0u) << "no bit errors armed";
}

TEST_F(Shell, ReplayNamesTheFileAndLineOfEveryMalformedLine)
{
    iocshCmd("simMode fast");
    iocshCmd("simCarrier 1");
    iocshCmd("simModule 0 0 can0 500");
    iocshCmd("simNode can0 peer");
    std::string log = ::testing::TempDir() + "simShellBadLog-" + std::to_string(getpid()) + ".log";
    {
        std::ofstream out(log);
        out << "(1.000000) can0 123#AB\n"
               "(x) can0 123#AB\n"
               "(1.000100) can0\n"
               "(1.000200) can0 800#00\n"
               "(1.000300) can0 123#001122334455667788\n"
               "(1.000400) can0 123#ABC\n"
               "(1.000500) can0 124#R extra\n"
               "\n"
               "(1.000600) can0 125#01\n";
    }
    ::testing::internal::CaptureStdout();
    iocshCmd(("simReplay can0 " + log).c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Each bad line must be reported under its own number, so skipped lines have to be counted
    // too.
    for (int line = 2; line <= 7; ++line) {
        const std::string where = "simReplay: file \"" + log + "\" line " + std::to_string(line) + ": ";
        EXPECT_NE(out.find(where), std::string::npos) << where << "\n" << out;
    }
    // Of nine lines two are sent and six skipped; the empty one is in neither number and gets no
    // message.
    EXPECT_NE(out.find("simReplay: 2 frames, 6 lines skipped\n"), std::string::npos) << out;
    sim::Node &peer = *simu.findBus("can0")->node("peer");
    ASSERT_TRUE(peer.waitReceived(2, patience));
    EXPECT_EQ(peer.received(), (std::vector<sim::Frame>{sim::dataFrame(0x123, {0xAB}),
                                                        sim::dataFrame(0x125, {0x01})}));
    std::remove(log.c_str());
}

} // namespace
