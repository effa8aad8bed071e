// Malformed files in a running canioc: database definitions (each error
// with its file and line, the good lines around it loaded) and candump
// logs for simReplay (each malformed line reported with the file and its
// line, the good lines replayed). The buses and records work on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sweepIoc.h"

namespace {

struct BadDefinition {
    const char *text;       // the file's line 2, between two good lines
    const char *message;
    bool spills = false;    // an open string takes the next line into its construct
};

// Line 2 of a file whose lines 1 and 3 are good; the error is on line 2.
// Each names a device type of its own: a device line is kept even when its
// table is not found (records of it then fail at iocInit).
const BadDefinition badDefinitions[] = {
    {"device(ai, INST_IO, devAiCan)", "Syntax error: wrong number of arguments to device"},
    {"device(calc, INST_IO, devAiCan, \"X1\")", "Record type \"calc\" not found for device \"X1\""},
    {"device(ai, FOO_IO, devAiCan, \"X2\")", "Bad link type \"FOO_IO\" for device \"X2\""},
    {"device(ai, INST_IO, devNope, \"X3\")", "Device support \"devNope\" not found (pvar_dset_devNope is not registered)"},
    {"device(ai, INST_IO, devAoCan, \"CAN\")", "Device \"CAN\" of ai is already devAiCan"},
    {"driver(drvNope)", "Driver \"drvNope\" not found (pvar_drvet_drvNope is not registered)"},
    {"registrar(regNope)", "Registrar \"regNope\" not found (pvar_func_regNope is not registered)"},
    {"variable(canSilenceErrors, float)", "Variable \"canSilenceErrors\" has type \"float\"; only int and double are supported"},
    {"variable(nopeVar, int)", "Variable \"nopeVar\" not found (pvar_int_nopeVar is not registered)"},
    {"devise(ai, INST_IO, devAiCan, \"X4\")", "Syntax error: unknown keyword \"devise\""},
    {"include \"nowhere.dbd\"", "Can't open include file \"nowhere.dbd\""},
    {"device(ai INST_IO, devAiCan, \"X5\")", "Syntax error: expected ',' between the arguments of device"},
    {"device(ai, INST_IO, devAiCan, \"X6\") @", "Invalid character '@'"},
    {"device(ai, INST_IO, devAiCan, \"open)", "Newline in string, closing quote missing", true},
};

TEST(SweepFiles, DatabaseDefinitionErrorsNameFileAndLine)
{
    sweep::SweepIoc ioc;
    ASSERT_TRUE(ioc.started());
    int n = 0;
    for (const BadDefinition &bad : badDefinitions) {
        SCOPED_TRACE(bad.text);
        const std::string name = "bad" + std::to_string(n++) + ".dbd";
        const std::string file = ioc.folder().write(
            name, std::string("variable(t810maxQueued, int)\n") + bad.text + "\ndriver(drvTip810)\n");
        const size_t before = ioc.session().errors().size();
        bool ok = false;
        ioc.session().command("dbLoadDatabase \"" + file + "\"", &ok);
        ASSERT_TRUE(ok);
        const std::string where = "in file \"" + file + "\" line ";
        EXPECT_TRUE(ioc.session().waitError(std::string(bad.message) + "\n")) << ioc.session().errors();
        EXPECT_TRUE(ioc.session().waitError(where + "2\n")) << ioc.session().errors();
        /* the good lines around it were taken; an open string takes the
         * next line with it, whose error is read as it comes */
        if (bad.spills) {
            EXPECT_TRUE(ioc.session().waitError(where + "3\n")) << ioc.session().errors();
        }
        const std::string said = ioc.session().errors().substr(before);
        EXPECT_EQ(said.find(where + "1\n"), std::string::npos) << said;
        if (!bad.spills) {
            EXPECT_EQ(said.find(where + "3\n"), std::string::npos) << said;
        }
    }
    ioc.expectBusesWork();
}

TEST(SweepFiles, CandumpLogErrorsNameFileAndLineAndTheGoodLinesReplay)
{
    sweep::SweepIoc ioc;
    ASSERT_TRUE(ioc.started());
    const char *const lines[] = {
        "(1.000000) can0 124#11",                     // good: g0:in takes 0x11
        "(x) can0 124#22",                            // time stamp
        "1.000100 can0 124#22",                       // no parentheses
        "(1.000200) can0",                            // no frame
        "(1.000300)",                                 // no interface
        "(1.000400) can0 124-22",                     // no '#'
        "(1.000500) can0 824#22",                     // identifier beyond 7FF
        "(1.000600) can0 12345678#22",                // extended identifier
        "(1.000700) can0 124#2",                      // odd number of digits
        "(1.000800) can0 124#GG",                     // not hex
        "(1.000900) can0 124#001122334455667788",     // nine bytes
        "(1.001000) can0 124#22 T extra",             // trailing text
        "(1.001100) can0 124#R9",                     // remote length beyond 8
        "",                                           // blank: skipped, no error
        "(1.001200) can0 124#33",                     // good: last, 0x33
    };
    std::string text;
    for (const char *line : lines)
        text += std::string(line) + "\n";
    const std::string log = ioc.folder().write("bad.log", text);
    const std::string out = ioc.session().command("simReplay can0 " + log);
    for (int line = 2; line <= 13; ++line) {
        const std::string where = "simReplay: file \"" + log + "\" line " + std::to_string(line) + ": ";
        EXPECT_NE(out.find(where), std::string::npos) << where << "\n" << out;
    }
    EXPECT_NE(out.find("simReplay: 2 frames, 12 lines skipped\n"), std::string::npos) << out;
    std::string last;
    EXPECT_TRUE(ioc.session().poll(
        "dbgf g0:in", [](const std::string &got) { return got.find("DBR_DOUBLE:         51") != std::string::npos; },
        &last))
        << last;
    ioc.expectBusesWork();
}

}  // namespace
