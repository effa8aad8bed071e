// The shell: both command syntaxes, quoting, macros, argument kinds,
// missing arguments, persistent strings, scripts, help and exit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iocsh.h"

namespace {

// What the probe command last received.
struct Received {
    int calls = 0;
    // Starts at -1, as d does, so that a test expecting 0 cannot pass on a field the probe never
    // wrote.
    int i = -1;
    double d = -1;
    std::string s;
    bool sNull = false;
    const char *p = nullptr;  // the persistent string itself
};
// Written by probeCall and read by the tests afterwards. It is replaced before each test, and
// before each line in the table tests, so that calls counts a single line.
Received got;

// Copies the arguments out for the test to compare. A std::string cannot hold null, so sNull keeps
// a missing text apart from an empty one. The text is copied, but the persistent string is kept as
// the bare pointer, because its lifetime is what a test checks.
void probeCall(const iocshArgBuf *args)
{
    got.calls++;
    got.i = args[0].ival;
    got.d = args[1].dval;
    got.sNull = args[2].sval == nullptr;
    got.s = args[2].sval ? args[2].sval : "";
    got.p = args[3].sval;
}

const iocshArg probeArg0 = {"number", iocshArgInt};
const iocshArg probeArg1 = {"value", iocshArgDouble};
const iocshArg probeArg2 = {"text", iocshArgString};
const iocshArg probeArg3 = {"name", iocshArgPersistentString};
// The position here is the index probeCall uses in args[], and the length must agree with the 4 in
// probeDef.
const iocshArg *const probeArgs[] = {&probeArg0, &probeArg1, &probeArg2, &probeArg3};
const iocshFuncDef probeDef = {"probe", 4, probeArgs};

// Registers the same definition again before each test; the help test still expects the command to
// be listed once.
struct IocshTest : ::testing::Test {
    void SetUp() override
    {
        iocshRegister(&probeDef, probeCall);
        got = Received();
    }
};

// Each row holds a line and the four values the probe must receive. Numbers follow C: 0x60 is 96,
// 010 is octal 8, and 0xFFFFFFFF fills all 32 bits and arrives as -1. Quotes may open inside a
// word, so ab"c d"e is the single word "abc de".
TEST_F(IocshTest, ArgumentsInBothSyntaxes)
{
    struct Case {
        const char *line;
        int i;
        double d;
        const char *s;
        const char *p;
    } cases[] = {
        {"probe 12 2.5 text name", 12, 2.5, "text", "name"},
        {"probe(12, 2.5, \"text\", \"name\")", 12, 2.5, "text", "name"},
        {"probe(0x60,-1e3,a,b)", 0x60, -1e3, "a", "b"},
        {"  probe   -7\t0.125  'x y'  \"CAN 0\"  ", -7, 0.125, "x y", "CAN 0"},
        {"probe 0xFFFFFFFF 0 s p", -1, 0, "s", "p"},
        {"probe 010 1 s p", 8, 1, "s", "p"},  // C's number prefixes
        {"probe 1 2 \"a,b(c)\" \"\"", 1, 2, "a,b(c)", ""},
        // a backslash takes the next character as it is, outside quotes;
        // inside them it is an ordinary character
        {"probe 1 2 a\\tb \\\"q\\\"", 1, 2, "atb", "\"q\""},
        {"probe 1 2 \"tab\\there\" 'q\"uote'", 1, 2, "tab\\there", "q\"uote"},
        {"probe 1 2 '\\n' \"\\x41\"", 1, 2, "\\n", "\\x41"},
        {"probe 1 2 a\\ b p", 1, 2, "a b", "p"},
        // a '#' inside a line is part of a word
        {"probe 1 2 x#y #z", 1, 2, "x#y", "#z"},
        // empty numbers read 0
        {"probe \"\" '' s p", 0, 0, "s", "p"},
        {"probe 1 2 ab\"c d\"e p", 1, 2, "abc de", "p"},
    };
    for (const Case &c : cases) {
        // Without a fresh record, a line that never ran could pass on the previous row's values.
        got = Received();
        ASSERT_EQ(iocshCmd(c.line), 0) << c.line;
        ASSERT_EQ(got.calls, 1) << c.line;
        EXPECT_EQ(got.i, c.i) << c.line;
        EXPECT_DOUBLE_EQ(got.d, c.d) << c.line;
        EXPECT_EQ(got.s, c.s) << c.line;
        ASSERT_NE(got.p, nullptr) << c.line;
        EXPECT_STREQ(got.p, c.p) << c.line;
    }
}

TEST_F(IocshTest, MissingArgumentsAreZeroOrNull)
{
    // The first two lines leave out all four arguments, the last one leaves out three. Numbers
    // then read 0, while both string kinds arrive as null and not as empty text.
    for (const char *line : {"probe", "probe()", "probe 5"}) {
        got = Received();
        ASSERT_EQ(iocshCmd(line), 0) << line;
        ASSERT_EQ(got.calls, 1);
        EXPECT_EQ(got.i, std::strcmp(line, "probe 5") == 0 ? 5 : 0) << line;
        EXPECT_EQ(got.d, 0.0) << line;
        EXPECT_TRUE(got.sNull) << line;
        EXPECT_EQ(got.p, nullptr) << line;
    }
}

TEST_F(IocshTest, PersistentStringsOutliveTheCommand)
{
    ASSERT_EQ(iocshCmd("probe 1 1 temporary CAN0"), 0);
    const char *first = got.p;
    ASSERT_EQ(iocshCmd("probe 2 2 another CAN1"), 0);
    const char *second = got.p;
    // Many more lines reuse the shell's buffers; the copies stay intact.
    for (int i = 0; i < 50; i++)
        iocshCmd("probe 3 3 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx yyyyyyyyyyyyyyyyyyyyyyyyyyyy");
    EXPECT_STREQ(first, "CAN0");
    EXPECT_STREQ(second, "CAN1");
    // Different addresses show that the second command got its own copy and did not overwrite the
    // first.
    EXPECT_NE(first, second);
}

TEST_F(IocshTest, BadNumbersAreRefusedWithoutCalling)
{
    testing::internal::CaptureStderr();
    // The three lines fail in different ways: no number at all, a number with text after it, and a
    // quote that never closes. In the second line the int 1 is good, yet calls stays 0, so the
    // function runs only once all arguments have converted.
    EXPECT_NE(iocshCmd("probe twelve 1 s p"), 0);
    EXPECT_NE(iocshCmd("probe 1 1.5x s p"), 0);
    EXPECT_NE(iocshCmd("probe 1 1 \"unterminated"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.calls, 0);
    EXPECT_NE(err.find("twelve"), std::string::npos) << err;
    EXPECT_NE(err.find("1.5x"), std::string::npos) << err;
}

TEST_F(IocshTest, UnknownCommandIsReported)
{
    testing::internal::CaptureStderr();
    EXPECT_NE(iocshCmd("t810Bogus(1, 2)"), 0);
    // The name ends at the opening parenthesis. The whole output is compared, so nothing else may
    // be printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Command t810Bogus not found.\n");
}

TEST_F(IocshTest, CommentsAndBlankLinesDoNothing)
{
    testing::internal::CaptureStderr();
    // The indented "#probe 1" shows that blanks are skipped before the '#' is recognised; a '#'
    // further into a line belongs to a word.
    for (const char *line : {"", "   ", "# probe 1", "   #probe 1", "#"})
        EXPECT_EQ(iocshCmd(line), 0) << line;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(got.calls, 0);
}

TEST_F(IocshTest, EnvironmentMacros)
{
    // Makes the rows with defaults take the default even if the test process inherited this
    // variable.
    unsetenv("HOSTTEST_UNSET");
    ASSERT_EQ(iocshCmd("epicsEnvSet HOSTTEST_BUS \"CAN 7\""), 0);
    ASSERT_EQ(iocshCmd("epicsEnvSet(HOSTTEST_RATE, 125)"), 0);
    // The shell's variables are those of the process: what the command set is visible to getenv.
    EXPECT_STREQ(std::getenv("HOSTTEST_BUS"), "CAN 7");
    // Macros expand inside double quotes but not inside single ones. A default counts only when
    // the variable is unset and may itself hold a macro: $(HOSTTEST_UNSET=$(HOSTTEST_RATE))
    // becomes 125. A '$' that opens no bracket stays as text.
    struct Case {
        const char *line;
        int i;
        const char *s;
        const char *p;
    } cases[] = {
        {"probe $(HOSTTEST_RATE) 0 \"$(HOSTTEST_BUS)\" ${HOSTTEST_RATE}x", 125, "CAN 7", "125x"},
        {"probe $(HOSTTEST_UNSET=3) 0 \"${HOSTTEST_UNSET=a b}\" [$(HOSTTEST_RATE)]", 3, "a b", "[125]"},
        {"probe 1 0 '$(HOSTTEST_RATE)' $(HOSTTEST_UNSET=$(HOSTTEST_RATE))", 1, "$(HOSTTEST_RATE)", "125"},
        {"probe 1 0 $ $x", 1, "$", "$x"},
    };
    for (const Case &c : cases) {
        got = Received();
        ASSERT_EQ(iocshCmd(c.line), 0) << c.line;
        EXPECT_EQ(got.i, c.i) << c.line;
        EXPECT_EQ(got.s, c.s) << c.line;
        ASSERT_NE(got.p, nullptr);
        EXPECT_STREQ(got.p, c.p) << c.line;
    }
}

// epicsEnvShow and epicsThreadSleep as the framework's shell has them
// (scripts wait and tests mark the end of a command's output with them).
TEST_F(IocshTest, EnvironmentShownAndSleepTakesSeconds)
{
    unsetenv("HOSTTEST_UNSET");
    ASSERT_EQ(iocshCmd("epicsEnvSet HOSTTEST_SHOWN \"a b\""), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(iocshCmd("epicsEnvShow HOSTTEST_SHOWN"), 0);
    // An unset variable is reported on standard output and is no failure of the command.
    EXPECT_EQ(iocshCmd("epicsEnvShow HOSTTEST_UNSET"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "HOSTTEST_SHOWN=a b\nHOSTTEST_UNSET is not an environment variable.\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(iocshCmd("epicsEnvShow"), 0);
    // The leading line end makes the match start at a line, so a longer name with the same ending
    // cannot satisfy it.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("\nHOSTTEST_SHOWN=a b\n"), std::string::npos);

    EXPECT_EQ(iocshCmd("epicsThreadSleep 0.001"), 0);
    testing::internal::CaptureStderr();
    EXPECT_NE(iocshCmd("epicsThreadSleep soon"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Illegal double 'soon'"), std::string::npos);
}

// An undefined macro is reported as the framework's macro library does,
// and the line does not run.
TEST_F(IocshTest, UndefinedMacroStopsTheLine)
{
    unsetenv("HOSTTEST_UNSET");
    testing::internal::CaptureStderr();
    EXPECT_NE(iocshCmd("probe 1 0 $(HOSTTEST_UNSET) p"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "macLib: macro HOSTTEST_UNSET is undefined (expanding string probe 1 0 "
              "$(HOSTTEST_UNSET) p)\n");
    EXPECT_EQ(got.calls, 0);
}

TEST_F(IocshTest, HelpListsCommandsAndArguments)
{
    // Static, because the command stays registered after this test returns.
    static const iocshArg spaced = {"period ms", iocshArgDouble};
    static const iocshArg *const spacedArgs[] = {&spaced};
    static const iocshFuncDef spacedDef = {"probeSpaced", 1, spacedArgs};
    iocshRegister(&spacedDef, probeCall);
    testing::internal::CaptureStdout();
    EXPECT_EQ(iocshCmd("help"), 0);
    std::string all = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(all.rfind("Type 'help <command>' to see the arguments of <command>.\n", 0), 0u) << all;
    for (const char *name : {"probe ", "help ", "epicsEnvSet "})
        EXPECT_NE(all.find(name), std::string::npos) << name << " in " << all;
    EXPECT_EQ(all.find("exit"), std::string::npos) << all;  // the shell's, not a command
    testing::internal::CaptureStdout();
    EXPECT_EQ(iocshCmd("help probe*"), 0);
    // The pattern picks both commands. An argument name containing a blank is shown in quotes, so
    // it still reads as one argument.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "probe number value text name\nprobeSpaced 'period ms'\n");
}

// Two redirections of one stream are refused, and leave nothing behind
// for the next line (the framework's shell applies the stale one to it).
TEST_F(IocshTest, IllegalRedirectionLeavesNothingBehind)
{
    // The process id keeps test runs in parallel from sharing file names.
    std::string a = testing::TempDir() + "hostIocshA-" + std::to_string(getpid());
    std::string b = testing::TempDir() + "hostIocshB-" + std::to_string(getpid());
    testing::internal::CaptureStderr();
    EXPECT_NE(iocshCmd(("probe 1 2 s p > " + a + " > " + b).c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Illegal redirection.\n");
    EXPECT_EQ(got.calls, 0);
    testing::internal::CaptureStdout();
    // Must print to standard output: a leftover redirection would send this text to one of the
    // files, which must not exist afterwards.
    EXPECT_EQ(iocshCmd("help probe"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "probe number value text name\n");
    EXPECT_NE(access(a.c_str(), F_OK), 0);
    EXPECT_NE(access(b.c_str(), F_OK), 0);
}

// A script file that lives as long as the object: the constructor writes the text, the destructor
// removes the file.
struct Script {
    std::string path;
    explicit Script(const std::string &text)
    {
        char name[] = "/tmp/hostIocshXXXXXX";
        int fd = mkstemp(name);
        // Taken after mkstemp, which replaces the X's in name with the real suffix.
        path = name;
        if (fd >= 0) {
            ssize_t n = write(fd, text.data(), text.size());
            (void)n;
            close(fd);
        }
    }
    ~Script() { std::remove(path.c_str()); }
};

TEST_F(IocshTest, ScriptRunsLinesUntilExitAndEchoesThem)
{
    Script script("# start-up\n"
                  "epicsEnvSet N 4\n"
                  "probe $(N) 1 first p1\n"
                  "probe(5, 2, \"second\", p2)\n"
                  "exit\n"
                  "probe 6 3 never p3\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(iocsh(script.path.c_str()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // Only the two probe lines before exit count; got keeps the later one, hence 5 and "second".
    EXPECT_EQ(got.calls, 2);
    EXPECT_EQ(got.i, 5);
    EXPECT_EQ(got.s, "second");
    // echoed as run: with the macros expanded
    EXPECT_NE(out.find("probe 4 1 first p1\n"), std::string::npos) << out;
    // Lines after exit are neither run nor echoed.
    EXPECT_EQ(out.find("never"), std::string::npos) << out;
}

TEST_F(IocshTest, ScriptReportsFailingLinesAndCarriesOn)
{
    Script script("nosuch 1\nprobe 9 0 after p\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The last line succeeds, yet the earlier failure still decides the result.
    EXPECT_NE(iocsh(script.path.c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // Ends the capture and drops the echo, which this test does not check.
    testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("Command nosuch not found."), std::string::npos) << err;
    EXPECT_EQ(got.i, 9);
}

TEST_F(IocshTest, MissingScriptFails)
{
    testing::internal::CaptureStderr();
    EXPECT_NE(iocsh("/nonexistent/st.cmd"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/nonexistent/st.cmd"), std::string::npos);
}

// iocsh(NULL) reads standard input; not being a terminal, it gets no
// prompt and its lines are not echoed.
TEST_F(IocshTest, NullPathReadsStandardInput)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char text[] = "probe 11 0 from stdin\nexit\nprobe 12 0 never p\n";
    ASSERT_EQ(write(fds[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    // With the write end closed, the reader meets end of file after the text instead of waiting
    // for more.
    close(fds[1]);
    // Keeps the real standard input, so that it can be put back once descriptor 0 has been pointed
    // at the pipe.
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    close(fds[0]);
    testing::internal::CaptureStdout();
    int rc = iocsh(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    dup2(saved, 0);
    close(saved);
    // The stream may still carry an end-of-file mark from the pipe, which would spoil later reads.
    clearerr(stdin);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.i, 11);
    EXPECT_EQ(out, "");
}

// An argv argument takes the word before its first one (the command name
// when it is the first argument) and every remaining word, as the
// framework's shell gives them.
std::vector<std::string> argvSeen;
// Reads args[1], since the argv argument is declared second in the test below, and copies the
// words for comparison after the command.
void argvCall(const iocshArgBuf *args)
{
    argvSeen.clear();
    for (int i = 0; i < args[1].aval.ac; i++)
        argvSeen.push_back(args[1].aval.av[i]);
}

TEST_F(IocshTest, ArgvArgumentTakesTheRest)
{
    static const iocshArg first = {"first", iocshArgInt};
    static const iocshArg rest = {"rest", iocshArgArgv};
    static const iocshArg *const args[] = {&first, &rest};
    static const iocshFuncDef def = {"argvProbe", 2, args};
    iocshRegister(&def, argvCall);
    ASSERT_EQ(iocshCmd("argvProbe 1 a \"b c\" d"), 0);
    // The word 1 is converted for the first argument and appears again as av[0], so ac is 4.
    EXPECT_EQ(argvSeen, (std::vector<std::string>{"1", "a", "b c", "d"}));
}

}  // namespace
