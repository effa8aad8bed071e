// Every shell command of the driver and of the simulated crate with
// missing, out-of-range and garbage arguments, in a running canDemo: each
// line says what is wrong (the driver's commands as "<command>: error
// <status>", the framework shell's conversions as "Illegal integer ..." on
// standard error), the IOC goes on, and both buses and their records still
// work afterwards. Arguments beyond a command's last are ignored, as by the
// framework's shell. A missing text argument reaches a command as a null
// pointer, a quoted empty one as "".
#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

#include "canBus.h"
#include "ipmCarrier.h"
#include "sweepIoc.h"

namespace {

using sweep::BadLine;
using sweep::Stream;
using sweep::SweepIoc;

std::string driverError(const char *command, long status)
{
    return std::string(command) + ": error " + std::to_string(status);
}

// Used only for the expected text. The command lines in the table spell t810Create out themselves,
// so a renamed command has to be changed in both places.
const char *const create = "t810Create";

/* t810Create's refusals as the start-up script meets them, before iocInit:
 * after it every t810Create is refused as too late, whatever its arguments. */
const std::vector<BadLine> createLines = {
    {"t810Create \"can0\", 0, 2, 0x62, 500", Stream::out, driverError(create, t810ErrDuplicateBus)},
    {"t810Create \"canX\", 0, 0, 0x62, 500", Stream::out, driverError(create, t810ErrDuplicateBus)},
    {"t810Create \"canX\", 0, 3, 0x62, 500", Stream::out, driverError(create, S_ipm_noModule)},
    {"t810Create \"canX\", 0, 4, 0x62, 500", Stream::out, driverError(create, S_ipm_badModule)},
    {"t810Create \"canX\", 7, 0, 0x62, 500", Stream::out, driverError(create, S_ipm_badCarrier)},
    {"t810Create \"canX\", -1, 0, 0x62, 500", Stream::out, driverError(create, S_ipm_badCarrier)},
    {"t810Create \"canX\", 0, 99, 0x62, 500", Stream::out, driverError(create, S_ipm_badSlot)},
    {"t810Create \"canX\", 0, 2, 0x62, 123", Stream::out, driverError(create, t810ErrBusRate)},
    {"t810Create \"canX\", 0, 2, 0x62, 0", Stream::out, driverError(create, t810ErrBusRate)},
    {"t810Create \"canX\", zero, 2, 0x62, 500", Stream::err, "Illegal integer 'zero'"},
    {"t810Create \"canX\", 0, 2, 0x62, 99999999999999999999", Stream::err,
     "Integer '99999999999999999999' out of range"},
};

TEST(SweepShell, DriverCommandsSayWhatIsWrongAndTheBusesWorkOn)
{
    SweepIoc ioc;
    std::vector<std::string> beforeInit;
    for (const BadLine &bad : createLines) beforeInit.push_back(bad.line);
    ASSERT_TRUE(ioc.start(beforeInit));
    for (const BadLine &bad : createLines) {
        SCOPED_TRACE(bad.line);
        if (bad.where == Stream::out)
            EXPECT_NE(ioc.startOutput().find(bad.message + " ("), std::string::npos) << ioc.startOutput();
        else
            EXPECT_NE(ioc.session().errors().find(bad.message), std::string::npos) << ioc.session().errors();
    }
    const std::vector<BadLine> lines = {
        /* too late for any bus, a good one included */
        {"t810Create \"canX\", 0, 2, 0x62, 250", Stream::out, driverError(create, t810ErrStarted)},
        {"t810Report abc", Stream::err, "Illegal integer 'abc'"},
        {"t810Report 0x", Stream::err, "Illegal integer '0x'"},
        /* levels beyond the report's print the bus lines alone */
        {"t810Report 99", Stream::out, "  'can1' : IP Carrier 0 Slot 1, Bus rate 125 Kbits/sec\n"},
        {"t810Report -7", Stream::out, "  'can0' : IP Carrier 0 Slot 0, Bus rate 500 Kbits/sec\n"},
        /* a TIP810 seated but not configured is no bus of the driver's */
        {"canBusStop spare", Stream::out, driverError("canBusStop", canErrNoBus)},
        {"canBusRestart CAN0", Stream::out, driverError("canBusRestart", canErrNoBus)},
        /* ignored: the restart of a running bus is harmless */
        {"canBusRestart can0 and more", Stream::out, ""},
    };
    for (const BadLine &bad : lines)
        ioc.expect(bad);
    ioc.expectBusesWork();
    const std::string report = ioc.session().command("t810Report 1");
    EXPECT_EQ(report.find("canX"), std::string::npos) << "no bus was made:\n" << report;
    ioc.expectCleanExit();
}

// Without arguments the shell passes t810Create no name at all (and zeros
// for the numbers): it refuses, and the IOC goes on with its buses.
TEST(SweepShell, CreateWithoutArgumentsIsRefusedAndTheIocGoesOn)
{
    SweepIoc ioc;
    ASSERT_TRUE(ioc.start());
    bool ok = false;
    const std::string out = ioc.session().command("t810Create", &ok);
    ASSERT_TRUE(ok) << "canDemo no longer answers after 't810Create'\n" << ioc.session().errors();
    EXPECT_EQ(out.rfind("t810Create: ", 0), 0u) << "no refusal:\n" << out;
    ioc.expectBusesWork();
    EXPECT_EQ(ioc.session().command("t810Report 0"), "  'can0' : IP Carrier 0 Slot 0, Bus rate 500 Kbits/sec\n"
                                                     "  'can1' : IP Carrier 0 Slot 1, Bus rate 125 Kbits/sec\n");
    ioc.expectCleanExit();
}

// A bus needs a name: link texts name their bus, and "@:0x181 0" is a bad
// address, not one on a bus called "". With every other argument good (the
// seated spare's slot, a rate of the table) t810Create refuses an empty
// name, makes no bus and leaves the spare module alone.
TEST(SweepShell, CreateWithAnEmptyNameIsRefused)
{
    SweepIoc ioc;
    ASSERT_TRUE(ioc.start({"t810Create \"\", 0, 2, 0x62, 250"}));
    EXPECT_NE(ioc.startOutput().find(driverError(create, canErrAddress) + " ("), std::string::npos)
        << "no refusal:\n" << ioc.startOutput();
    EXPECT_EQ(ioc.session().command("t810Report 0"), "  'can0' : IP Carrier 0 Slot 0, Bus rate 500 Kbits/sec\n"
                                                     "  'can1' : IP Carrier 0 Slot 1, Bus rate 125 Kbits/sec\n");
    const std::string crate = ioc.session().command("simReport");
    EXPECT_NE(crate.find("slot 2: module 0xb3/0x1 TIP810 on spare, vector 0x0, irq disabled"), std::string::npos)
        << crate;
    ioc.expectBusesWork();
    ioc.expectCleanExit();
}

// The bus given as nothing, as "" and as a bus nobody made, to every
// command that looks a bus up; the command's other arguments are good.
std::vector<BadLine> unknownBuses()
{
    const struct {
        const char *given;
        const char *named;   // in the refusal
    } buses[] = {{"", ""}, {"\"\"", ""}, {"nobus", "nobus"}};
    std::vector<BadLine> lines;
    for (const char *command : {"canBusReset", "canBusStop", "canBusRestart"}) {
        for (const auto &bus : buses)
            lines.push_back({std::string(command) + " " + bus.given, Stream::out, driverError(command, canErrNoBus)});
    }
    const struct {
        const char *command;
        const char *rest;
    } simulation[] = {
        {"simNode", "n9"},            {"simNodeAnswer", "n0 0x100 00"}, {"simNodeCounter", "n0 0x100 2"},
        {"simNodeSend", "n0 123#00"}, {"simNodeStop", "n0"},            {"simNodeAck", "n0 1"},
        {"simNodeShow", "n0"},        {"simNodeKeep", "n0 5"},          {"simBitErrors", "3"},
        {"simWakeUp", ""},            {"simTrace", "x.log"},            {"simReplay", "x.log"},
    };
    for (const auto &c : simulation) {
        for (const auto &bus : buses) {
            /* a missing bus takes the other arguments with it */
            std::string line = std::string(c.command) + " " + bus.given;
            if (*bus.given)
                line += std::string(" ") + c.rest;
            lines.push_back({line, Stream::out, std::string(c.command) + ": no bus '" + bus.named + "'\n"});
        }
    }
    for (const char *bus : {"", "\"\""})
        lines.push_back({std::string("simModule 0 5 ") + bus, Stream::out, "simModule: a bus needs a name\n"});
    return lines;
}

TEST(SweepShell, EveryCommandRefusesMissingEmptyAndUnknownBuses)
{
    SweepIoc ioc;
    ASSERT_TRUE(ioc.start());
    for (const BadLine &bad : unknownBuses())
        ioc.expect(bad);
    ioc.expectBusesWork();
    const std::string report = ioc.session().command("simReport");
    EXPECT_EQ(report.find("n9"), std::string::npos) << report;
    EXPECT_EQ(report.find("slot 5"), std::string::npos) << report;
    ioc.expectCleanExit();
}

TEST(SweepShell, SimulationCommandsSayWhatIsWrongAndTheBusesWorkOn)
{
    SweepIoc ioc;
    ASSERT_TRUE(ioc.start());
    const std::vector<BadLine> lines = {
        {"simMode", Stream::out, "simMode: mode must be real, scaled or fast\n"},
        {"simMode slow", Stream::out, "simMode: mode must be real, scaled or fast\n"},
        {"simMode scaled -2", Stream::out, "simMode: scale must be positive\n"},
        {"simMode scaled x", Stream::err, "Illegal double 'x'"},
        {"simCarrier", Stream::out, "simCarrier: a carrier has 1 to 64 slots\n"},
        {"simCarrier -3", Stream::out, "simCarrier: a carrier has 1 to 64 slots\n"},
        {"simCarrier 2147483647", Stream::out, "simCarrier: a carrier has 1 to 64 slots\n"},
        {"simModule 0 0 can0 500", Stream::out, "simModule: slot already holds a module\n"},
        {"simModule 9 0 canZ 500", Stream::out, "simModule: no such carrier\n"},
        {"simModule 0 9 canZ 500", Stream::out, "simModule: no such slot\n"},
        {"simModule 0 5 canZ 0", Stream::out, "simModule: bus rate must be positive\n"},
        {"simOtherModule 0 5 300 1", Stream::out, "simOtherModule: manufacturer and model are 0 to 255\n"},
        {"simBus", Stream::out, "simBus: a bus needs a name\n"},
        {"simBus can0 -5", Stream::out, "simBus: bus rate must be positive\n"},
        {"simNode can0", Stream::out, "simNode: a node needs a name\n"},
        {"simNodeAnswer can0 n0 0x800 00", Stream::out, "simNodeAnswer: id must be 0 to 0x7FF\n"},
        {"simNodeAnswer can0 n0 0x100 ABC", Stream::out, "simNodeAnswer: data must be 0 to 8 bytes of hex digit pairs\n"},
        {"simNodeAnswer can0 n0 0x100 GG", Stream::out, "simNodeAnswer: data must be 0 to 8 bytes of hex digit pairs\n"},
        {"simNodeAnswer can0 n0 0x100 001122334455667788", Stream::out,
         "simNodeAnswer: data must be 0 to 8 bytes of hex digit pairs\n"},
        {"simNodeAnswer can0 nobody 0x100 00", Stream::out, "simNodeAnswer: no node 'nobody' on bus 'can0'\n"},
        {"simNodeCounter can0 n0 0x100 9", Stream::out, "simNodeCounter: length must be 1 to 8\n"},
        {"simNodeCounter can0 n0 -1 2", Stream::out, "simNodeCounter: id must be 0 to 0x7FF\n"},
        {"simNodeSend can0 n0 zzz", Stream::out, "simNodeSend: no '#' between identifier and data\n"},
        {"simNodeSend can0 n0", Stream::out, "simNodeSend: no '#' between identifier and data\n"},
        {"simNodeSend can0 n0 900#00", Stream::out, "simNodeSend: identifier above 7FF\n"},
        {"simNodeSend can0 n0 123#00 -1", Stream::out, "simNodeSend: count and period must not be negative\n"},
        {"simNodeSend can0 n0 123#00 1 -5", Stream::out, "simNodeSend: count and period must not be negative\n"},
        {"simNodeSend can0 n0 123#00 2147483647", Stream::out, "simNodeSend: at most 65536 frames back to back\n"},
        {"simNodeStop can0 nobody", Stream::out, "simNodeStop: no node 'nobody' on bus 'can0'\n"},
        {"simNodeAck can0 nobody 1", Stream::out, "simNodeAck: no node 'nobody' on bus 'can0'\n"},
        {"simNodeAck can0 n0 x", Stream::err, "Illegal integer 'x'"},
        {"simNodeAck can0 n0 7", Stream::out, "simNodeAck: on must be 0 or 1\n"},
        {"simNodeKeep can0 nobody 5", Stream::out, "simNodeKeep: no node 'nobody' on bus 'can0'\n"},
        {"simNodeKeep can0 n0 x", Stream::err, "Illegal integer 'x'"},
        {"simNodeKeep can0 n0 -3", Stream::out, "simNodeKeep: count must be 1 to 65536\n"},
        {"simBitErrors can0 -4", Stream::out, "simBitErrors: count must not be negative\n"},
        {"simBusOff 0 9", Stream::out, "simBusOff: no TIP810 in carrier 0 slot 9\n"},
        {"simBusOff 0 4", Stream::out, "simBusOff: no TIP810 in carrier 0 slot 4\n"},
        {"simOverrun -1 0", Stream::out, "simOverrun: no TIP810 in carrier -1 slot 0\n"},
        {"simTrace can0 /nonexistent/folder/trace.log", Stream::out,
         "simTrace: cannot write '/nonexistent/folder/trace.log'\n"},
        {"simReplay can0 /nonexistent.log", Stream::out, "simReplay: cannot open the file: /nonexistent.log\n"},
        {"simReport x", Stream::err, "Illegal integer 'x'"},
        {"simReportAtExit x", Stream::err, "Illegal integer 'x'"},
        {"simUpdateBench", Stream::out, "simUpdateBench: bad numbers"},
        {"simUpdateBench can0 n0 0x7FF 2 1 1 devAiCan 1", Stream::out, "simUpdateBench: bad numbers"},
        {"simUpdateBench can0 n0 0x124 1 2 1 devAiCan 1", Stream::out, "simUpdateBench: bad numbers"},
        {"simUpdateBench \"can0 nobus\" n0 0x124 1 1 1 devAiCan 1", Stream::out,
         "simUpdateBench: no node 'n0' on bus 'nobus'\n"},
        {"simUpdateBench can0 n0 0x124 1 1 1 devNothing 1", Stream::out,
         "simUpdateBench: needs buses and an input device-support table\n"},
        {"simUpdateBench \"\" n0 0x124 1 1 1 devAiCan 1", Stream::out,
         "simUpdateBench: needs buses and an input device-support table\n"},
        /* g0:in takes every frame of 0x124, one in flight at a time; no
         * record takes 0x200, so its update never comes */
        {"simUpdateBench can0 n0 0x124 1 1 40 devAiCan 1", Stream::out,
         "simUpdateBench: 40 updates of 40 expected, 40 frames on 1 buses"},
        {"simUpdateBench can0 n0 0x200 1 1 1 devAiCan 1", Stream::out,
         "simUpdateBench: 0 updates of 1 expected, 1 frames on 1 buses, STALLED"},
        /* ignored: a wake-up on an awake bus changes nothing */
        {"simWakeUp can0 and more", Stream::out, ""},

    };
    for (const BadLine &bad : lines)
        ioc.expect(bad);
    ioc.expectBusesWork();
    const std::string report = ioc.session().command("simReport");
    EXPECT_EQ(report.find("carrier 1"), std::string::npos) << report;
    EXPECT_EQ(report.find("canZ"), std::string::npos) << report;
    EXPECT_EQ(report.find("slot 5"), std::string::npos) << report;
    EXPECT_EQ(report.find("node :"), std::string::npos) << report;
    ioc.expectCleanExit();
}

}  // namespace

// The network server's commands: every bad argument refused with the
// reason, nothing started; stopping or asking about no server says so.
TEST(SweepShell, ServerCommandsRefuseBadArgumentsAndStartNothing)
{
    SweepIoc ioc;
    ASSERT_TRUE(ioc.start());
    const std::string refused = driverError("canServe", EINVAL);
    const std::vector<BadLine> lines = {
        {"canServe 70000", Stream::out, "port 70000 is not 1 to 65535"},
        {"canServe -1", Stream::out, refused},
        {"canServe 0 localhost", Stream::out, "address 'localhost' is not an IPv4 address"},
        {"canServe 0 1.2.3", Stream::out, "address '1.2.3' is not an IPv4 address"},
        {"canServe 0 \"\" write", Stream::out, "mode 'write' is not ro"},
        {"canServe 0 \"\" RW", Stream::out, "mode 'RW' is not ro"},
        {"canServe 0 \"\" rw 17", Stream::out, "clients 17 is not 1 to 16"},
        {"canServe 0 \"\" rw -1", Stream::out, "clients -1 is not 1 to 16"},
        {"canServe abc", Stream::err, "Illegal integer 'abc'"},
        {"canServeStop", Stream::out, "canServeStop: no server runs\n"},
        {"canServeStats", Stream::out, "canServeStats: no server runs"},
    };
    for (const BadLine &bad : lines)
        ioc.expect(bad);
    ioc.expectBusesWork();
    ioc.expectCleanExit();
}
