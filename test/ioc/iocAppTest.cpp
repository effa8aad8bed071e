// canioc as a program: scripts, standard input, exit status, and the
// loader's error reports with file and line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "iocRunner.h"

namespace {

using ioctest::Outcome;
using ioctest::runCanioc;
using ioctest::TempDir;

// Runs canioc as a separate process on small databases and scripts, then checks its exit status
// and the text it left on standard output and standard error. A test first puts its files into a
// temporary folder, and the program runs with that folder as its current one, so scripts can name
// files without a path. What the commands print is looked for in out, and the loader's complaints
// in err. This one-record database is the shared known-good input: its constant 1.5 shows up in
// VAL only if the load and iocInit both worked.
const char *const goodDb = "record(ai, \"good\") {\n    field(INP, \"1.5\")\n}\n";

TEST(CaniocApp, RunsTheScriptAndExitsWithoutErrors)
{
    TempDir dir;
    dir.write("good.db", goodDb);
    std::string script = dir.write("st.cmd", "# start-up\n"
                                             "dbLoadRecords(\"good.db\")\n"
                                             "iocInit\n"
                                             "dbpf good 2.5\n"
                                             "dbgf good.INP\n");
    Outcome run = runCanioc(dir.path(), {script});
    EXPECT_EQ(run.status, 0) << run.err;
    // Script lines are echoed on standard output, so searching for the command together with its
    // answer ties the answer to that line.
    EXPECT_NE(run.out.find("dbpf good 2.5\nDBR_DOUBLE:         2.5"), std::string::npos) << run.out;
    // The put went to VAL, so INP must still hold the text it was loaded with, shown in quotes
    // because it is a string.
    EXPECT_NE(run.out.find("dbgf good.INP\nDBR_STRING:          \"1.5\""), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Starting iocInit\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("iocRun: All initialization complete\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("############################################################################\n"),
              std::string::npos);
}

TEST(CaniocApp, ErrorsInTheScriptMakeTheExitStatusNonZero)
{
    struct Case {
        const char *line;
        // An empty message matches at position 0 of any text, so those cases check only the exit
        // status and that the script went on.
        const char *message;
    } cases[] = {
        {"noSuchCommand 1", "Command noSuchCommand not found."},
        {"dbLoadRecords(\"missing.db\")", "Can't open file \"missing.db\""},
        {"dbLoadRecords(\"bad.db\")", "Record \"bad\" does not have a field \"NOPE\""},
        {"dbpf nosuch 1", ""},
        {"dbgf good.NOPE", ""},
        {"var nosuch 1", "Var nosuch not found."},
        {"simReport x", "Illegal integer 'x'"},
    };
    // Each failing line gets its own folder and its own process, so it is the only possible cause
    // of the status 1.
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("good.db", goodDb);
        dir.write("bad.db", "record(ai, \"bad\") {\n    field(NOPE, \"1\")\n}\n");
        // The lines after the failing one still run.
        std::string script = dir.write("st.cmd", std::string("dbLoadRecords(\"good.db\")\n") + c.line +
                                                     "\niocInit\ndbgf good\n");
        Outcome run = runCanioc(dir.path(), {script});
        // The later lines succeed, so a 1 here means that an earlier error is remembered until the
        // program exits.
        EXPECT_EQ(run.status, 1) << c.line;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.line << ":\n" << run.err;
        EXPECT_NE(run.out.find("DBR_DOUBLE:         1.5"), std::string::npos) << c.line << ":\n" << run.out;
    }
}

TEST(CaniocApp, DatabaseErrorsNameFileAndLineAndSpareTheOtherRecords)
{
    struct Case {
        const char *text;   // between a good record before and one after
        const char *message;
        int line;           // of the error in the file
    } cases[] = {
        {"record(calc, \"x\") {\n    field(CALC, \"A\")\n}\n", "Record \"x\" is of unknown type \"calc\"", 4},
        {"record(ai, \"x\") {\n    field(NOPE, \"1\")\n}\n", "Record \"x\" does not have a field \"NOPE\"", 5},
        {"record(ai, \"x\") {\n    field(DTYP, \"No Such\")\n}\n",
         "Can't set \"x.DTYP\" to \"No Such\": no device support of that name", 5},
        {"record(ai, \"x\") {\n    field(PREC, \"abc\")\n}\n", "Can't set \"x.PREC\" to \"abc\": not an integer", 5},
        {"record(ai, \"x\") {\n    field(SCAN, \"3 second\")\n}\n", "Can't set \"x.SCAN\" to \"3 second\": no such choice",
         5},
        {"record(ai, \"x\") {\n    field(DESC, \"$(UNDEFINED)\")\n}\n", "has an unexpanded macro", 5},
        {"record(ai, \"x\") {\n    field(VAL \"1\")\n}\n", "Syntax error: expected ','", 5},
        {"record(ai, \"x\") {\n    field(DESC, \"open)\n}\n", "Newline in string, closing quote missing", 5},
        {"record(ai, \"x\") {\n    field(DESC, \"x\") @\n}\n", "Invalid character '@'", 5},
        {"recrod(ai, \"x\") {\n}\n", "Syntax error: unknown keyword \"recrod\"", 4},
        {"include \"nowhere.db\"\n", "Can't open include file \"nowhere.db\"", 4},
        {"record(ai, \"good1\") {\n    field(NAME, \"other\")\n}\n", "Can't set \"NAME\" field of record \"good1\"", 5},
        {"record(bo, \"good1\") {\n}\n", "Record \"good1\" of type \"ai\" redefined with new type \"bo\"", 4},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("test.db", std::string("record(ai, \"good1\") {\n    field(VAL, \"1\")\n}\n") + c.text +
                                 "record(ai, \"good2\") {\n    field(VAL, \"2\")\n}\n");
        std::string script = dir.write("st.cmd", "dbLoadRecords(\"test.db\")\ndbl\n");
        Outcome run = runCanioc(dir.path(), {script});
        EXPECT_EQ(run.status, 1) << c.text;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.text << "\n" << run.err;
        std::string where = "in file \"test.db\" line " + std::to_string(c.line) + "\n";
        EXPECT_NE(run.err.find(where), std::string::npos) << where << "for\n" << c.text << "\n" << run.err;
        // good2 must follow good1 directly: the record after the error was still read, and no
        // broken record "x" was left between them.
        EXPECT_NE(run.out.find("dbl\ngood1\ngood2\n"), std::string::npos) << c.text << "\n" << run.out;
    }
}

// A file that includes itself, at once or through another, is read to a
// depth and no further: an error with the file and line, not a crash.
TEST(CaniocApp, AnIncludeLoopIsAnErrorWithFileAndLine)
{
    TempDir dir;
    dir.write("self.dbd", "include \"self.dbd\"\n");
    dir.write("a.db", "record(ai, \"a\") {\n}\ninclude \"b.db\"\n");
    dir.write("b.db", "include \"a.db\"\n");
    dir.write("good.db", goodDb);
    std::string script = dir.write("st.cmd", "dbLoadDatabase \"self.dbd\"\n"
                                             "dbLoadRecords \"a.db\"\n"
                                             "dbLoadRecords \"good.db\"\n"
                                             "iocInit\ndbgf good\n");
    Outcome run = runCanioc(dir.path(), {script});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("Include depth 32 reached: \"self.dbd\" not read\n"
                           "Error at or before \"\"self.dbd\"\" in file \"self.dbd\" line 1\n"),
              std::string::npos)
        << run.err;
    // Counting a.db as file 1, b.db has the even numbers and is file 32. The include that goes too
    // deep is therefore the one in b.db, and a.db is the file not read.
    EXPECT_NE(run.err.find("Include depth 32 reached: \"a.db\" not read\n"
                           "Error at or before \"\"a.db\"\" in file \"b.db\" line 1\n"),
              std::string::npos)
        << run.err;
    // Both loops must leave the loader usable: good.db is loaded after them and its record still
    // starts up.
    EXPECT_NE(run.out.find("DBR_DOUBLE:         1.5"), std::string::npos) << run.out;
}

// As in the framework: each load searches its own path argument, else
// EPICS_DB_INCLUDE_PATH, else the current folder.
TEST(CaniocApp, EachLoadSearchesItsOwnPath)
{
    TempDir dir;
    // The folder has to exist before the two writes below, because TempDir::write creates only the
    // file.
    ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0755), 0);
    dir.write("sub/only.dbd", "# nothing to define\n");
    dir.write("sub/other.db", "record(ai, \"other\") {\n}\n");
    dir.write("good.db", goodDb);
    // good.db lies in the current folder, not in sub, so the second load works only if the first
    // one's path argument is forgotten. The third load has to get past a folder that does not
    // exist, /nowhere, to reach sub.
    std::string script = dir.write("st.cmd", "dbLoadDatabase \"only.dbd\", \"sub\"\n"
                                             "dbLoadRecords \"good.db\"\n"
                                             "epicsEnvSet EPICS_DB_INCLUDE_PATH \"/nowhere:sub\"\n"
                                             "dbLoadRecords \"other.db\"\n"
                                             "dbl\n");
    Outcome run = runCanioc(dir.path(), {script});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("dbl\ngood\nother\n"), std::string::npos) << run.out;

    // With the variable set to sub alone, the current folder is no longer searched, so good.db is
    // not found although it is there. The variable set by the first script is gone, since this run
    // is a new process.
    script = dir.write("st.cmd", "epicsEnvSet EPICS_DB_INCLUDE_PATH sub\ndbLoadRecords \"good.db\"\n");
    run = runCanioc(dir.path(), {script});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Can't open file \"good.db\": no such file in path \"sub\""), std::string::npos) << run.err;
}

TEST(CaniocApp, ExitEndsTheScript)
{
    TempDir dir;
    // If the script went on after exit, the unknown command would turn the status into 1 and its
    // echo would appear on standard output; the two checks below cover both.
    std::string script = dir.write("st.cmd", "epicsEnvSet X 1\nexit\nnoSuchCommand\n");
    Outcome run = runCanioc(dir.path(), {script});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("noSuchCommand"), std::string::npos) << run.out;
}

TEST(CaniocApp, WithoutAScriptReadsStandardInput)
{
    TempDir dir;
    dir.write("good.db", goodDb);
    // The empty argument list means no script, and the third argument becomes the program's
    // standard input.
    Outcome run = runCanioc(dir.path(), {}, "dbLoadRecords(\"good.db\")\niocInit\ndbgf good\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // No prompt and no echo: only what the commands print.
    EXPECT_EQ(run.out.substr(run.out.find("DBR_")), "DBR_DOUBLE:         1.5                 \n");
}

TEST(CaniocApp, SimulationCommandsAreThereFromTheStart)
{
    TempDir dir;
    // The script loads no database and does not call iocInit, so the two commands must be
    // registered before the first line runs.
    std::string script = dir.write("st.cmd", "help simCarrier simReport\n");
    Outcome run = runCanioc(dir.path(), {script});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("simCarrier slots\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("simReport level\n"), std::string::npos) << run.out;
}

}  // namespace
