// The driver's shell commands as the framework's own shell runs them, from
// a start-up script or at the prompt: a missing or empty argument, an
// unknown bus, a bad rate and a name or slot taken are refused with the
// command's message (the status, its text and what was wrong), and none of
// them ends the IOC. A bus keeps its name after the shell has reused the
// line it came in.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canBus.h"
#include "ipmCarrier.h"
#include "pca82c200.h"
#include "simulation.h"
#include "support/frameworkText.h"
#include "support/outputCapture.h"
#include "support/testIoc.h"

namespace {

struct Line {
    std::string typed;
    std::string said;   // standard output and error, all of it
};

// Each line once, in order, in one IOC: what it prints. A line whose
// command says an error is refused, which on 7.0 the shell's status shows.
void expectLines(const std::vector<Line> &lines)
{
    for (const Line &line : lines) {
        cantest::OutputCapture out;
        const bool refused = line.said.find(": error ") != std::string::npos;
        EXPECT_EQ(cantest::iocShell(line.typed), refused ? cantest::refusedLineStatus : 0) << line.typed;
        EXPECT_EQ(out.text(), refused ? cantest::refusedLineText(line.said) : line.said) << line.typed;
    }
}

// The command's refusal: the status, its text and what was wrong.
std::string error(const char *command, epicsInt32 status, const std::string &text, const std::string &what)
{
    return std::string(command) + ": error " + std::to_string(status) + " (" + text + "): " + what + "\n";
}

const std::string noSuchBus = "CAN: no such bus";
const std::string badRate = "TIP810: bus rate not supported";
const std::string rates =
    " kbit/s; the accepted rates are 5 10 20 50 100 125 250 500 1000 1600 kbit/s"
    " (negative: -125 -250 -500 -1000, the same rate sampled earlier in the bit)";

class IocShellArguments : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cantest::iocLoadDefinitions());
        // a TIP810 in carrier 0, slot 0, none in slot 1
        for (const char *line : {"simMode fast", "simCarrier 2", "simModule 0 0 can0 500"}) {
            cantest::OutputCapture quiet;
            ASSERT_EQ(cantest::iocShell(line), 0) << line;
        }
    }
};

TEST_F(IocShellArguments, MissingAndEmptyArgumentsAreRefusedWithoutACrash)
{
    // t810Create without a name goes through the module and rate checks
    // like any other call: the module is there, rate 0 is refused
    const std::string noName = "no bus name given; no bus is configured (t810Create)";
    expectLines({
        {"t810Create", error("t810Create", t810ErrBusRate, badRate, "0" + rates)},
        {"t810Create \"\"", error("t810Create", t810ErrBusRate, badRate, "0" + rates)},
        {"t810Create \"\", 0, 0, 0x60, 500", error("t810Create", canErrAddress, "CAN: bad CAN address",
             "no bus name; the form: t810Create \"can0\", carrier, slot, intVector, busRate")},
        {"t810Report", ""},
        {"t810Report \"\"", ""},
        {"canBusReset", error("canBusReset", canErrNoBus, noSuchBus, noName)},
        {"canBusStop", error("canBusStop", canErrNoBus, noSuchBus, noName)},
        {"canBusRestart", error("canBusRestart", canErrNoBus, noSuchBus, noName)},
        {"canBusReset \"\"", error("canBusReset", canErrNoBus, noSuchBus, noName)},
        {"canBusStop \"\"", error("canBusStop", canErrNoBus, noSuchBus, noName)},
        {"canBusRestart \"\"", error("canBusRestart", canErrNoBus, noSuchBus, noName)},
        {"canBusStop can0", error("canBusStop", canErrNoBus, noSuchBus,
                                  "no bus 'can0'; no bus is configured (t810Create)")},
    });
    t810Device *bus = nullptr;
    EXPECT_EQ(canOpen("", &bus), canErrNoBus) << "no bus made of a refused line";
}

TEST_F(IocShellArguments, AConfiguredBusKeepsItsNameAndUnknownBusesAreRefused)
{
    const std::string busLine = "  'CAN1' : IP Carrier 0 Slot 0, Bus rate 500 Kbits/sec\n";
    const std::string duplicate = "TIP810: a bus of that name, or on that carrier and slot, already exists";
    expectLines({
        {"t810Create CAN1 0 0 0x60 500", ""},
        // these lines overwrite the shell's line buffer
        {"canBusStop CAN99999999", error("canBusStop", canErrNoBus, noSuchBus,
                                         "no bus 'CAN99999999'; the buses are CAN1")},
        {"canBusReset can1", error("canBusReset", canErrNoBus, noSuchBus,
                                   "no bus 'can1'; the buses are CAN1 (names are case-sensitive: 'CAN1')")},
        {"canBusRestart XYZ",
         error("canBusRestart", canErrNoBus, noSuchBus, "no bus 'XYZ'; the buses are CAN1")},
        {"canBusStop", error("canBusStop", canErrNoBus, noSuchBus, "no bus name given; the buses are CAN1")},
        {"t810Report", busLine},
        {"t810Create CAN1 0 0 0x60 500", error("t810Create", t810ErrDuplicateBus, duplicate,
             "a bus named 'CAN1' exists already (carrier 0 slot 0); give another name")},
        {"t810Create CAN2 0 0 0x60 500", error("t810Create", t810ErrDuplicateBus, duplicate,
                                               "carrier 0 slot 0 is bus 'CAN1' already")},
        {"t810Create CAN2 0 0 0x60 300", error("t810Create", t810ErrBusRate, badRate, "300" + rates)},
        {"t810Create CAN2 0 1 0x61 500", error("t810Create", S_ipm_noModule, "IP carrier: the slot is empty",
             "the carrier driver finds no TIP810 in carrier 0 slot 1 (or no such carrier or slot)")},
        {"canBusRestart CAN1", ""},
    });
    EXPECT_EQ(sim::simulation().module(0, 0)->peek(pca::CONTROL), pca::CR_RUN);
    t810Device *bus = nullptr;
    EXPECT_EQ(canOpen("CAN1", &bus), 0);
    EXPECT_EQ(canOpen("CAN2", &bus), canErrNoBus);
}

}  // namespace
