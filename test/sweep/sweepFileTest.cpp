// Malformed files in a running canDemo: database definitions, loaded by
// its start-up script (each error as the framework's loader reports it,
// with the file and line, or at iocInit for a name nothing registered) and
// candump logs for simReplay (each malformed line reported with the file
// and its line, the good lines replayed). The buses and records work on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/frameworkText.h"
#include "sweepIoc.h"

namespace {

// When the framework says what is wrong with a definition.
enum class Said {
    atLoad,   // as it reads the line: with the file and the line
    atInit,   // iocInit, finding nothing registered under the name
    never,    // taken, or kept as it was, without a word
};

struct BadDefinition {
    const char *text;       // the file's line 2, between two good lines
    Said said;
    const char *message;    // "FILE" stands for the file's path
    bool readsOn;           // the loader goes on to line 3
    const char *message7 = nullptr;   // 7.0's words, where they differ from 3.14's
};

// Each names a device type of its own. The loader stops a file at an error
// of its grammar, and goes on after one of a definition's meaning.
const BadDefinition badDefinitions[] = {
    {"device(ai, INST_IO, devAiCan)", Said::atLoad,
     "Error: syntax error\n at or before \")\" in file \"FILE\" line 2\n", false,
     "ERROR: syntax error\n at or before ')' in file \"FILE\" line 2\n"},
    {"device(nosuchType, INST_IO, devAiCan, \"X1\")", Said::atLoad,
     "Record type \"nosuchType\" not found for device \"X1\"\nError at or before \")\" in file \"FILE\" line 2\n", true,
     "Record type \"nosuchType\" not found for device \"X1\"\nERROR at or before ')' in file \"FILE\" line 2\n"},
    {"device(ai, FOO_IO, devAiCan, \"X2\")", Said::atLoad,
     "Bad link type \"FOO_IO\" for device \"X2\"\nError at or before \")\" in file \"FILE\" line 2\n", true,
     "Bad link type \"FOO_IO\" for device \"X2\"\nERROR at or before ')' in file \"FILE\" line 2\n"},
    {"device(ai, INST_IO, devNope, \"X3\")", Said::atInit, "device support devNope not found\n", true},
    /* the first definition of ai's "CAN" stays: the good ai records work */
    {"device(ai, INST_IO, devAoCan, \"CAN\")", Said::never, "", true},
    {"driver(drvNope)", Said::atInit, "iocInit: driver drvNope not found\n", true},
    /* the registration function calls the registrars it was made with */
    {"registrar(regNope)", Said::never, "", true},
    /* the first definition stays: the variable is still an int */
    {"variable(canSilenceErrors, float)", Said::never, "", true},
    {"variable(nopeVar, int)", Said::never, "", true},
    {"devise(ai, INST_IO, devAiCan, \"X4\")", Said::atLoad,
     "Error: syntax error\n at or before \"devise\" in file \"FILE\" line 2\n", false,
     "ERROR: syntax error\n at or before 'devise' in file \"FILE\" line 2\n"},
    {"include \"nowhere.dbd\"", Said::atLoad,
     "Can't open include file \"nowhere.dbd\"\nError at or before \"\"nowhere.dbd\"\" in file \"FILE\" line 2\n", true,
     "Can't open include file \"nowhere.dbd\"\nERROR at or before '\"nowhere.dbd\"' in file \"FILE\" line 2\n"},
    {"device(ai INST_IO, devAiCan, \"X5\")", Said::atLoad,
     "Error: syntax error\n at or before \"INST_IO\" in file \"FILE\" line 2\n", false,
     "ERROR: syntax error\n at or before 'INST_IO' in file \"FILE\" line 2\n"},
    {"device(ai, INST_IO, devAiCan, \"X6\") @", Said::atLoad,
     "Error: Invalid character '@'\n at or before \"@\" in file \"FILE\" line 2\n", false,
     "ERROR: Invalid character '@'\n at or before '@' in file \"FILE\" line 2\n"},
    /* the open string takes the line end, and the parser then gives up */
    {"device(ai, INST_IO, devAiCan, \"open)", Said::atLoad,
     "Error: Newline in string, closing quote missing\n at or before \"\"open)\n\" in file \"FILE\" line 2\n"
     "Error: syntax error\n",
     false,
     "ERROR: Newline in string, closing quote missing\n at or before '\"open)\n' in file \"FILE\" line 2\n"
     "ERROR: syntax error\n"},
};

std::string withFile(std::string message, const std::string &file)
{
    const size_t at = message.find("FILE");
    if (at != std::string::npos)
        message.replace(at, 4, file);
    return message;
}

TEST(SweepFiles, DatabaseDefinitionErrorsAsTheLoaderAndIocInitSayThem)
{
    sweep::SweepIoc ioc;
    std::vector<std::string> loads, files;
    int n = 0;
    for (const BadDefinition &bad : badDefinitions) {
        const std::string name = std::to_string(n++);
        /* lines 1 and 3 define functions, which iocInit does not look up */
        files.push_back(ioc.folder().write("bad" + name + ".dbd", "function(lineOne" + name + ")\n" + bad.text +
                                                                     "\nfunction(lineThree" + name + ")\n"));
        loads.push_back("dbLoadDatabase \"" + files.back() + "\"");
    }
    ASSERT_TRUE(ioc.start(loads));
    const std::string errors = ioc.session().errors();
    const size_t init = errors.find("Starting iocInit\n");
    ASSERT_NE(init, std::string::npos) << errors;
    const std::string functions = ioc.session().command("dbDumpFunction pdbbase");
    size_t after = 0;   // the load-time messages come file by file
    for (size_t i = 0; i < files.size(); i++) {
        const BadDefinition &bad = badDefinitions[i];
        SCOPED_TRACE(bad.text);
        const char *words = cantest::epicsSeries >= 7 && bad.message7 ? bad.message7 : bad.message;
        const std::string message = withFile(words, files[i]);
        if (bad.said == Said::atLoad) {
            const size_t at = errors.find(message, after);
            EXPECT_LT(at, init) << message << "\nin\n" << errors;
            if (at != std::string::npos)
                after = at + message.size();
        } else if (bad.said == Said::atInit) {
            EXPECT_NE(errors.find(message, init), std::string::npos) << message << "\nin\n" << errors;
        }
        /* a file that loads without a word says nothing about itself */
        if (bad.said != Said::atLoad) {
            EXPECT_EQ(errors.find(files[i]), std::string::npos) << errors;
        }
        const std::string one = "function(lineOne" + std::to_string(i) + ")\n";
        const std::string three = "function(lineThree" + std::to_string(i) + ")\n";
        EXPECT_NE(functions.find(one), std::string::npos) << functions;
        EXPECT_EQ(functions.find(three) != std::string::npos, bad.readsOn) << functions;
    }
    EXPECT_EQ(ioc.session().command("var canSilenceErrors"), "canSilenceErrors = 0\n");
    ioc.expectBusesWork();
    ioc.expectCleanExit();
}

TEST(SweepFiles, CandumpLogErrorsNameFileAndLineAndTheGoodLinesReplay)
{
    sweep::SweepIoc ioc;
    ASSERT_TRUE(ioc.start());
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
        "dbgf g0:in",
        [](const std::string &got) {
            return cantest::squeezed(got).find(cantest::fieldAnswer("DOUBLE", "51")) != std::string::npos;
        },
        &last))
        << last;
    ioc.expectBusesWork();
    ioc.expectCleanExit();
}

}  // namespace
