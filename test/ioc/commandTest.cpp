// The database shell commands beyond what the comparison with the
// framework covers (dbpr level 4, dbior, var, dbtr, aliases) and the
// loader's macro, include and alias handling.
#include <cctype>
#include <sstream>

#include "aiRecord.h"
#include "iocTestFixture.h"
#include "stringinRecord.h"

// Variables behind the var command. C linkage must match their definition; the tests read them
// directly to see that a set reached the variable and not just the printout.
extern "C" int testInt;
extern "C" double testDouble;

namespace {

using ioctest::shell;
using ioctest::snapshot;
using ioctest::startIoc;

// getline() takes off the line ends, and a closing one adds no empty entry, so the size is the
// number of printed lines.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

TEST(Commands, DbprLevelFourShowsInternalsInColumns)
{
    startIoc("record(ai, \"x\") { field(DTYP, \"Test\") field(INP, \"@val=1\") }\n");
    std::string out = shell("dbpr x 4");
    // Pointers in use differ from run to run, so only their "0x" is looked for; the null ones can
    // be compared whole.
    for (const char *part : {"DPVT: 0x", "PPN: (nil)", "PBRK: (nil)", "TIME: <undefined>",
                             "MLIS: 00 00 00 00 00 00 00 00 ", "ASP: (nil)", "RSET: 0x", "DSET: 0x"})
        EXPECT_NE(out.find(part), std::string::npos) << part << " in\n" << out;
    for (const std::string &line : lines(out)) {
        EXPECT_LE(line.size(), 80u) << line;
        // Every field ("NAME:" after a blank) starts at a 20-column stop.
        for (size_t i = 0; i < line.size(); i++) {
            // A name can only begin at the start of the line or after a blank; this skips
            // positions inside a word.
            if (i > 0 && line[i - 1] != ' ')
                continue;
            // Counts the capitals and digits from here on; the text is a field name if two to four
            // of them are followed by a colon. "PPN:" gives 3 and must start at column 0, 20, 40
            // or 60.
            size_t n = 0;
            while (i + n < line.size() && (std::isupper(static_cast<unsigned char>(line[i + n])) ||
                                           std::isdigit(static_cast<unsigned char>(line[i + n]))))
                n++;
            if (n >= 2 && n <= 4 && i + n < line.size() && line[i + n] == ':') {
                EXPECT_EQ(i % 20, 0u) << line.substr(i, n) << " at " << i << ": " << line;
            }
        }
    }
    // Level 0 has only the few fields of interest 0.
    EXPECT_EQ(lines(shell("dbpr x 0")).size(), 3u);
}

// Without a name dbior lists drivers, then device support, at level 0. A name picks one entry of
// either kind, and an unknown name prints nothing.
TEST(Commands, DbiorReportsDriversAndDeviceSupport)
{
    startIoc("");
    EXPECT_EQ(shell("dbior"), "Driver: testDriver\ntestDriver report, level 0\n"
                              "Device Support: devAiTest\ndevAiTest report, level 0\n");
    EXPECT_EQ(shell("dbior testDriver 2"), "Driver: testDriver\ntestDriver report, level 2\n");
    EXPECT_EQ(shell("dbior devAiTest 1"), "Device Support: devAiTest\ndevAiTest report, level 1\n");
    EXPECT_EQ(shell("dbior nosuch"), "");
}

TEST(Commands, VarReadsAndSetsRegisteredVariables)
{
    startIoc("");
    // Must come before the sets below, which change both start values.
    EXPECT_EQ(shell("var"), "testDouble = 2.5\ntestInt = 7\n");
    bool ok = false;
    // Hexadecimal is accepted, 0x10 being 16.
    shell("var testInt 0x10", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(testInt, 16);
    shell("var testDouble -1.25", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(testDouble, -1.25);
    EXPECT_EQ(shell("var testInt"), "testInt = 16\n");
    // One capture covers both failing commands, so both messages are looked for in the same text.
    testing::internal::CaptureStderr();
    // A number followed by other characters is refused as a whole; 12 is not taken, and testInt
    // still holds 16 at the end.
    shell("var testInt 12abc", &ok);
    EXPECT_FALSE(ok);
    shell("var nosuch 1", &ok);
    EXPECT_FALSE(ok);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid integer value. Var testInt not changed."), std::string::npos) << err;
    EXPECT_NE(err.find("Var nosuch not found."), std::string::npos) << err;
    EXPECT_EQ(testInt, 16);
}

TEST(Commands, DbtrProcessesAndPrints)
{
    startIoc("record(ai, \"t\") { field(DTYP, \"Test\") field(INP, \"@val=4.5 io=2\") }\n");
    std::string out = shell("dbtr t");
    // One call shows that dbtr processed the record once before printing it.
    EXPECT_EQ(ioctest::seen("t").ioCalls, 1);
    EXPECT_NE(out.find("VAL: 4.5"), std::string::npos) << out;
    EXPECT_NE(out.find("LALM: 4.5"), std::string::npos) << out;  // level 3
    EXPECT_EQ(out.find("DPVT"), std::string::npos) << out;       // not level 4
}

TEST(Commands, MissingRecordsAndUsage)
{
    startIoc("record(ai, \"a\") { }\n");
    // Leaving out the arguments prints the usage and still counts as success, while an unknown
    // record, field or type and a value that cannot be converted count as failures.
    struct Case {
        const char *line;
        const char *out;
        bool ok;
    } cases[] = {
        {"dbgf nosuch", "PV 'nosuch' not found\n", false},
        {"dbpr a.NOFIELD", "PV 'a.NOFIELD' not found\n", false},
        {"dbpf nosuch 1", "PV 'nosuch' not found\n", false},
        {"dbtr nosuch", "PV 'nosuch' not found\n", false},
        {"dbgf", "Usage: dbgf \"pv name\"\n", true},
        {"dbpf a", "Usage: dbpf \"pv name\", \"value\"\n", true},
        {"dbl nosuchtype", "No record type\n", false},
        {"dbpf a.VAL xyz", "dbpf: Value conversion from STRING to DOUBLE failed\n", false},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of what is expected, so the check fails if shell() does not set
        // it.
        bool ok = !c.ok;
        EXPECT_EQ(shell(c.line, &ok), c.out) << c.line;
        EXPECT_EQ(ok, c.ok) << c.line;
    }
}

TEST(Commands, LoaderMacrosIncludesAndAliases)
{
    ioctest::TempFile included("record(ai, \"$(P)inc\") { field(DESC, \"from include\") }\n", ".db");
    // D is not among the macros given to startIoc(), so its default applies; P and U are replaced.
    // Record m:two is defined twice, by grecord and record, and the two aliases are made in the
    // two possible ways, inside a record and on their own.
    std::string db = "include \"" + included.path() + "\"\n"
                     "# a comment\n"
                     "record(ai, \"$(P)one\") {\n"
                     "    field(DESC, \"${D=default text}\")\n"
                     "    field(EGU, \"$(U)\")\n"
                     "    info(autosave, \"VAL\")\n"
                     "    alias(\"$(P)first\")\n"
                     "}\n"
                     "grecord(ai, \"$(P)two\") { field(DESC, \"a\\\"quote\\\"\") }\n"
                     "record(ai, \"$(P)two\") { field(PREC, \"4\") }\n"
                     "alias(\"$(P)two\", \"$(P)second\")\n"
                     "record(stringin, \"$(P)s\") { field(VAL, \"tab\\there\") }\n";
    startIoc(db, "P=m:,U=volt");
    EXPECT_STREQ(snapshot<aiRecord>("m:inc").desc, "from include");
    EXPECT_STREQ(snapshot<aiRecord>("m:one").desc, "default text");
    EXPECT_STREQ(snapshot<aiRecord>("m:one").egu, "volt");
    EXPECT_STREQ(snapshot<aiRecord>("m:two").desc, "a\"quote\"");
    EXPECT_EQ(snapshot<aiRecord>("m:two").prec, 4);  // the second definition adds to the first
    EXPECT_STREQ(snapshot<stringinRecord>("m:s").val, "tab\there");
    // An alias finds the very same record, not a copy, so the results are equal.
    EXPECT_EQ(ioctest::record("m:first"), ioctest::record("m:one"));
    EXPECT_EQ(ioctest::record("m:second"), ioctest::record("m:two"));
    // Aliases are listed among the records, sorted by name.
    EXPECT_EQ(shell("dbl ai"), "m:first\nm:inc\nm:one\nm:second\nm:two\n");
    // Each field asked for gives a quoted value and a comma; NOPE does not exist and leaves its
    // place empty.
    EXPECT_EQ(shell("dbl stringin \"VAL recordType NOPE\""), "m:s, \"tab\there\", \"stringin\", \n");
    // The three ai records are m:inc, m:one and m:two; aliases are counted apart and do not add to
    // the total of 4.
    EXPECT_EQ(shell("dbnr"), "Records  Aliases  Record Type\n     3        2    ai\n     1        0    stringin\n"
                             "Total 4 records, 2 aliases\n");
}

TEST(Commands, HelpListsTheDatabaseCommands)
{
    startIoc("");
    std::string all = shell("help");
    // Looks for the names only, so other commands in the list do no harm.
    for (const char *name : {"dbLoadDatabase", "dbLoadRecords", "iocInit", "dbl", "dbnr", "dbgf", "dbpf", "dbpr",
                             "dbtr", "dbior", "var"})
        EXPECT_NE(all.find(name), std::string::npos) << name;
    EXPECT_EQ(shell("help dbpr"), "dbpr 'record name' 'interest level'\n");
}

}  // namespace
