// canDemo as a program: its start-up script, then its shell on standard
// input, and the framework's exit hooks at the end (the driver's puts the
// controllers into reset); the driver's and the simulation's commands are
// there from the start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/canDemo.h"
#include "support/frameworkText.h"

namespace {

using cantest::Outcome;
using cantest::TempDir;

const char *const goodDb = "record(ai, \"good\") {\n    field(VAL, \"1.5\")\n}\n";

TEST(CanDemoApp, RunsItsScriptThenItsShellOnStandardInput)
{
    TempDir dir;
    dir.write("good.db", goodDb);
    std::vector<std::string> script = cantest::canDemoPreamble();
    script.insert(script.end(), {"epicsEnvSet FROM_SCRIPT yes", "dbLoadRecords \"good.db\"", "iocInit",
                                 "dbpf good 2.5"});
    const std::string st = dir.write("st.cmd", cantest::scriptOf(script));
    const std::string input = "dbgf good\nepicsEnvShow FROM_SCRIPT\n";
    Outcome run = cantest::runCanDemo(dir.path(), {st}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("iocRun: All initialization complete\n"), std::string::npos) << run.err;
    // the script's lines as they ran (echoed), then the shell's output
    const std::string out = cantest::squeezed(cantest::withoutPrompts(run.out, input));
    const std::string value = cantest::fieldAnswer("DOUBLE", "2.5");
    const size_t put = out.find("dbpf good 2.5 " + value);
    ASSERT_NE(put, std::string::npos) << out;
    const size_t got = out.find(value, put + 1);
    EXPECT_NE(got, std::string::npos) << out;
    EXPECT_NE(out.find("FROM_SCRIPT=yes", got), std::string::npos) << out;
}

TEST(CanDemoApp, WithoutAScriptReadsStandardInput)
{
    TempDir dir;
    std::vector<std::string> lines = cantest::canDemoPreamble();
    lines.push_back("help t810Report");
    const std::string input = cantest::scriptOf(lines);
    Outcome run = cantest::runCanDemo(dir.path(), {}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    // 7.0 goes on with the command's usage text
    const std::string helped = cantest::withoutPrompts(run.out, input);
    const std::string synopsis = cantest::helpSynopsis("t810Report", "interest");
    if (cantest::epicsSeries >= 7)
        EXPECT_EQ(helped.rfind(synopsis + "\nt810Report interest\n", 0), 0u) << helped;
    else
        EXPECT_EQ(helped, synopsis);
}

TEST(CanDemoApp, DriverAndSimulationCommandsAreThereFromTheStart)
{
    TempDir dir;
    std::vector<std::string> script = cantest::canDemoPreamble();
    script.push_back("help t810Create t810Report canBusReset canBusStop canBusRestart simCarrier simNodeSend");
    Outcome run = cantest::runCanDemo(dir.path(), {dir.write("st.cmd", cantest::scriptOf(script))});
    EXPECT_EQ(run.status, 0) << run.err;
    const char *const synopses[][2] = {{"t810Create", "busName carrier slot intVector busRate"},
                                       {"t810Report", "interest"},
                                       {"canBusReset", "busName"},
                                       {"canBusStop", "busName"},
                                       {"canBusRestart", "busName"},
                                       {"simCarrier", "slots"},
                                       {"simNodeSend", "bus node frame count 'period ms'"}};
    for (const auto &s : synopses) {
        const std::string synopsis = cantest::helpSynopsis(s[0], s[1]);
        EXPECT_NE(run.out.find(synopsis), std::string::npos) << synopsis << "in\n" << run.out;
    }
}

// At the end of its input canDemo exits through the framework, whose exit
// hooks run newest first: the simulation's report, registered before
// iocInit, shows the state the driver's hook left the module in.
TEST(CanDemoApp, AtTheEndOfInputTheExitHooksPutTheControllersIntoReset)
{
    TempDir dir;
    std::vector<std::string> script = cantest::canDemoPreamble();
    script.insert(script.end(), {"simCarrier 2", "simModule 0 0 can0 500", "t810Create \"can0\", 0, 0, 0x60, 500",
                                 "simReportAtExit 2", "iocInit"});
    const std::string st = dir.write("st.cmd", cantest::scriptOf(script));
    for (const char *end : {"", "exit\n"}) {
        SCOPED_TRACE(*end ? "exit" : "end of input");
        Outcome run = cantest::runCanDemo(dir.path(), {st}, std::string("simReport 2\n") + end);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string running = "irq enabled, 0 interrupts\n      control 0x1e ";
        const std::string reset = "irq disabled, 0 interrupts\n      control 0x1 ";
        const size_t shown = run.out.find(running);
        ASSERT_NE(shown, std::string::npos) << run.out;
        EXPECT_NE(run.out.find(reset, shown), std::string::npos) << run.out;
    }
}

}  // namespace
