/* The sim shell commands build and drive the crate. */
#include "simTestUtil.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "epicsExit.h"
#include "hostHooks.h"
#include "iocsh.h"

extern "C" void simRegistrar(void);

using namespace simtest;

namespace {

class Shell : public SimTest {
protected:
    void SetUp() override { simRegistrar(); }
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
    iocshCmd("simNodeAnswer can0 plc 0x181 1234");
    iocshCmd("simNodeCounter can0 plc 0x182 2");
    ASSERT_EQ(simu.carrierCount(), 1);
    EXPECT_EQ(ipmValidate(0, 1, 0xB3, 0x01), 0);
    EXPECT_EQ(ipmValidate(0, 2, 0xB3, 0x02), 0);
    sim::Bus *bus = simu.findBus("can0");
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->kbit(), 250);
    sim::Node *mon = bus->node("mon");
    ASSERT_NE(mon, nullptr);

    iocshCmd("simNodeSend can0 mon 181#R2");
    iocshCmd("simNodeSend can0 mon 182#R2 2");
    ASSERT_TRUE(mon->waitReceived(3, patience));
    std::vector<sim::Frame> expected = {sim::dataFrame(0x181, {0x12, 0x34}),
                                        sim::dataFrame(0x182, {0, 0}),
                                        sim::dataFrame(0x182, {0, 1})};
    EXPECT_EQ(mon->received(), expected);

    iocshCmd("simNodeSend can0 plc 300#01 4 1.5");
    ASSERT_TRUE(mon->waitReceived(7, patience));
    EXPECT_GE(simu.now(), 3 * 0.0015);

    unsigned before = bus->framesCompleted();
    iocshCmd("simNodeAck can0 mon 0");
    iocshCmd("simBitErrors can0 3");
    iocshCmd("simNodeSend can0 mon 001#");
    ASSERT_TRUE(sim::waitUntil([&] { return bus->framesCompleted() == before + 1; }, patience));
    EXPECT_EQ(bus->errorFrames(), 3u);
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
        out << "(1.000000) can0 123#AB\nnonsense\n(1.000500) can0 124#R\n";
    }
    std::string trace = ::testing::TempDir() + "simShellTrace-" + std::to_string(getpid()) + ".log";
    iocshCmd(("simTrace can0 " + trace).c_str());
    iocshCmd(("simReplay can0 " + log).c_str());
    sim::Node *peer = simu.findBus("can0")->node("peer");
    ASSERT_TRUE(peer->waitReceived(2, patience));
    ASSERT_TRUE(simu.findBus("can0")->waitIdle(patience));
    iocshCmd("simTrace can0 \"\"");
    std::ifstream in(trace);
    std::string line1, line2;
    std::getline(in, line1);
    std::getline(in, line2);
    EXPECT_NE(line1.find(" can0 123#AB"), std::string::npos) << line1;
    EXPECT_NE(line2.find(" can0 124#R"), std::string::npos) << line2;
    std::remove(log.c_str());
    std::remove(trace.c_str());
}

/* An exit hook registered later (here: one that resets the controller,
 * as the driver's does) runs first; the report shows what it left. */
void resetAtExit(void *module)
{
    Chip(*static_cast<sim::Module *>(module)).wr(CONTROL, CR_RR);
}

TEST_F(Shell, ReportAtExitShowsTheStateTheLaterHooksLeave)
{
    iocshCmd("simMode fast");
    iocshCmd("simCarrier 1");
    iocshCmd("simModule 0 0 can0 500");
    sim::Module &m = *simu.module(0, 0);
    sim::startController(m);
    iocshCmd("simReportAtExit 1");
    ASSERT_EQ(epicsAtExit(resetAtExit, &m), 0);
    ::testing::internal::CaptureStdout();
    hostRunExitHooks();
    std::string report = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("slot 0: module 0xb3/0x1 TIP810 on can0"), std::string::npos) << report;
    EXPECT_NE(report.find("control 0x1 status"), std::string::npos) << report;
}

TEST_F(Shell, BadArgumentsChangeNothing)
{
    iocshCmd("simCarrier 0");
    iocshCmd("simModule 3 0 can0 500");
    iocshCmd("simNode nobus n");
    iocshCmd("simNodeSend can0 n 12#00");
    iocshCmd("simMode sometimes");
    EXPECT_EQ(simu.carrierCount(), 0);
    EXPECT_EQ(simu.findBus("can0"), nullptr);
    EXPECT_EQ(simu.timeMode(), sim::TimeMode::realTime);
    iocshCmd("simCarrier 1");
    iocshCmd("simModule 0 0 can0 0");         /* no rate for the new bus */
    EXPECT_EQ(simu.module(0, 0), nullptr);
    EXPECT_EQ(simu.findBus("can0"), nullptr);
    iocshCmd("simModule 0 0 can0 500");
    iocshCmd("simModule 0 0 can0 500");       /* occupied */
    EXPECT_NE(simu.module(0, 0), nullptr);
    iocshCmd("simReport 1");
}

} // namespace
