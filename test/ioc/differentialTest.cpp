// The record layer against the framework itself: diff.db (records of all
// nine types with the framework's Soft Channel and Raw Soft Channel
// device support) and the commands of diff.cmd run in canioc and in the
// framework's softIoc; their standard output must be the same after this
// normalisation:
//   - the start-up banner (lines starting "##") is dropped from both;
//   - softIoc echoes each command after its prompt "epics> ": the prompt
//     is dropped, and the final "exit" it is fed;
//   - canioc echoes its script: the two start-up lines (dbLoadRecords,
//     iocInit) that softIoc does not run as commands are dropped;
//   - time stamps (2026-01-02 03:04:05.123456789) become one fixed text
//     of the same length, so the columns of dbpr stay as they are.
// Standard error is not compared: there the diagnostics are worded
// alike but the framework adds its source file names and lines.
//
// The framework is found through EPICS_BASE (scripts/test.sh sets it from
// scripts/epics-base.sh); without it the test is skipped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fstream>
#include <cctype>
#include <sstream>

#include "iocRunner.h"

namespace {

using ioctest::Outcome;
using ioctest::TempDir;

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// bin/<arch>/softIoc of the framework, or "". The shell globs for the
// architecture: an emulated 32-bit test cannot always read host folders.
std::string findSoftIoc()
{
    const char *base = std::getenv("EPICS_BASE");
    if (!base || !*base)
        return "";
    FILE *found = popen("for f in \"$EPICS_BASE\"/bin/*/softIoc; do [ -x \"$f\" ] && echo \"$f\" && break; done", "r");
    if (!found)
        return "";
    char path[4096] = "";
    if (!std::fgets(path, sizeof path, found))
        path[0] = '\0';
    pclose(found);
    std::string result = path;
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
        result.pop_back();
    return result;
}

// Time stamps ("2026-01-02 03:04:05.123456789") replaced by a fixed text.
std::string withoutTimeStamps(std::string line)
{
    static const std::string shape = "dddd-dd-dd dd:dd:dd.ddddddddd";
    static const std::string fixed = "YYYY-MM-DD hh:mm:ss.nnnnnnnnn";
    for (size_t i = 0; i + shape.size() <= line.size(); i++) {
        bool match = true;
        for (size_t k = 0; k < shape.size() && match; k++) {
            char c = line[i + k];
            match = shape[k] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c == shape[k];
        }
        if (match)
            line.replace(i, shape.size(), fixed);
    }
    return line;
}

std::vector<std::string> normalise(const std::string &text, bool framework)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 2, "##") == 0)
            continue;
        if (framework && line.compare(0, 7, "epics> ") == 0)
            line = line.substr(7);
        lines.push_back(withoutTimeStamps(line));
    }
    if (framework && !lines.empty() && lines.back() == "exit")
        lines.pop_back();
    if (!framework && lines.size() >= 2)
        lines.erase(lines.begin(), lines.begin() + 2);
    return lines;
}

TEST(Differential, SameOutputAsTheFramework)
{
    std::string softIoc = findSoftIoc();
    if (softIoc.empty())
        GTEST_SKIP() << "the framework's softIoc was not found (set EPICS_BASE to a built EPICS base 3.14.12, "
                        "e.g. from scripts/epics-base.sh): comparison skipped";
    TempDir dir;
    const std::string db = std::string(IOC_TEST_DIR) + "/diff.db";
    const std::string commands = readFile(std::string(IOC_TEST_DIR) + "/diff.cmd");
    ASSERT_FALSE(commands.empty());

    // The framework's IOC also starts a Channel Access server: keep it on
    // this host and off the standard ports.
    std::string port = std::to_string(20000 + getpid() % 20000);
    Outcome real = ioctest::runProgram(dir.path(), {softIoc, "-d", db}, commands + "exit\n",
                                   {"EPICS_CA_SERVER_PORT=" + port, "EPICS_CA_REPEATER_PORT=" + port,
                                    "EPICS_CAS_INTF_ADDR_LIST=127.0.0.1", "EPICS_CA_AUTO_ADDR_LIST=NO",
                                    "EPICS_CA_ADDR_LIST=127.0.0.1"});
    ASSERT_EQ(real.status, 0) << real.err;
    std::string script = dir.write("st.cmd", "dbLoadRecords(\"" + db + "\")\niocInit\n" + commands);
    Outcome ours = ioctest::runCanioc(dir.path(), {script});
    ASSERT_EQ(ours.status, 1) << ours.err;  // diff.cmd has puts and reads that fail on purpose

    std::vector<std::string> expected = normalise(real.out, true);
    std::vector<std::string> actual = normalise(ours.out, false);
    ASSERT_GT(expected.size(), 500u) << real.out;
    size_t shown = 0;
    for (size_t i = 0; i < std::max(expected.size(), actual.size()) && shown < 20; i++) {
        const std::string &e = i < expected.size() ? expected[i] : "<end>";
        const std::string &a = i < actual.size() ? actual[i] : "<end>";
        if (e != a) {
            ADD_FAILURE() << "line " << i + 1 << "\n framework: [" << e << "]\n canioc:    [" << a << "]";
            shown++;
        }
    }
    EXPECT_EQ(expected.size(), actual.size());
}

}  // namespace
