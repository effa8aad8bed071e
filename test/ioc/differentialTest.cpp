// The record layer against the framework itself.
//
// diff.db (records of all nine types with the framework's Soft Channel
// and Raw Soft Channel device support) and the commands of diff.cmd run in
// canioc and in the framework's softIoc; their standard output must be the
// same after this normalisation:
//   - the start-up banner (lines starting "##") is dropped from both;
//   - softIoc echoes each command after its prompt "epics> ": the prompt
//     is dropped, and the final "exit" it is fed;
//   - canioc echoes its script: the two start-up lines (dbLoadRecords,
//     iocInit) that softIoc does not run as commands are dropped;
//   - time stamps (2026-01-02 03:04:05.123456789) become one fixed text
//     of the same length, so the columns of dbpr stay as they are.
// Standard error must be the same, but for the line the framework's
// Channel Access server adds at iocInit.
//
// diffCan.db (records of every CAN kind, with the driver and the device
// support) and diffCan.cmd (the simulated crate, then frames, reads,
// writes, time-outs and a bus-off) run in canioc and in the tree's real
// IOC, canDemo, which links the same simulator: each line is sent and its
// output read back in turn, waiting on conditions where the script says
// so; each line's output must be the same, time stamps normalised as
// above, apart from iocInit's (the banners differ).
//
// The framework is found through EPICS_BASE (scripts/test.sh sets it from
// scripts/epics-base.sh), canDemo in the tree's install/ folder, built by
// the framework's make (scripts/test.sh builds it); without them the tests
// are skipped and say so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "iocRunner.h"
#include "iocSession.h"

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

// The first line the shell prints for the command, or "". The shell looks
// at the file system: an emulated 32-bit test cannot always read host
// folders.
std::string shellLine(const std::string &command)
{
    FILE *found = popen(command.c_str(), "r");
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

// The first executable that matches the pattern (the shell expands it).
std::string findExecutable(const std::string &pattern)
{
    return shellLine("for f in " + pattern + "; do [ -x \"$f\" ] && echo \"$f\" && break; done");
}

// bin/<arch>/softIoc of the framework, or "".
std::string findSoftIoc()
{
    const char *base = std::getenv("EPICS_BASE");
    if (!base || !*base)
        return "";
    return findExecutable("\"$EPICS_BASE\"/bin/*/softIoc");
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

// The framework's IOC also starts a Channel Access server: keep it on
// this host and off the standard ports.
std::vector<std::string> channelAccessOnThisHost()
{
    std::string port = std::to_string(20000 + getpid() % 20000);
    return {"EPICS_CA_SERVER_PORT=" + port, "EPICS_CA_REPEATER_PORT=" + port,
            "EPICS_CAS_INTF_ADDR_LIST=127.0.0.1", "EPICS_CA_AUTO_ADDR_LIST=NO", "EPICS_CA_ADDR_LIST=127.0.0.1"};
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

    Outcome real = ioctest::runProgram(dir.path(), {softIoc, "-d", db}, commands + "exit\n", channelAccessOnThisHost());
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

    /* standard error: the diagnostics byte for byte, but for the line of
     * the framework's Channel Access server, which canioc does not have */
    std::string realErrors = real.err;
    const std::string beacon = "The CA server's beacon address list was empty after initialization?\n";
    if (size_t at = realErrors.find(beacon); at != std::string::npos)
        realErrors.erase(at, beacon.size());
    EXPECT_EQ(ours.err, realErrors);
}

// ---- the CAN records, line by line ----------------------------------------

// A line of diffCan.cmd: a command whose output is compared, or a wait.
struct Step {
    enum Kind { command, wait, waitError, waitOutput } kind;
    std::string line;  // the command (also of a wait)
    std::string text;  // what a wait waits for
};

std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::vector<Step> readSteps(const std::string &path)
{
    std::vector<Step> steps;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "#wait ") == 0) {
            size_t tilde = line.find(" ~ ");
            if (tilde != std::string::npos)
                steps.push_back({Step::wait, trimmed(line.substr(6, tilde - 6)), trimmed(line.substr(tilde + 3))});
        } else if (line.compare(0, 9, "#waiterr ") == 0) {
            steps.push_back({Step::waitError, "", trimmed(line.substr(9))});
        } else if (line.compare(0, 9, "#waitout ") == 0) {
            steps.push_back({Step::waitOutput, "", trimmed(line.substr(9))});
        } else if (!trimmed(line).empty() && trimmed(line)[0] != '#') {
            steps.push_back({Step::command, line, ""});
        }
    }
    return steps;
}

// Runs of blanks and line ends as one blank: what a wait compares.
std::string squeezed(const std::string &text)
{
    std::string out;
    for (char c : text) {
        bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!blank)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    return out;
}

std::string withoutTimeStampsText(const std::string &text)
{
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line))
        out += withoutTimeStamps(line) + "\n";
    return out;
}

struct Transcript {
    std::vector<std::string> outputs;  // of each compared command, in order
    std::string failure;               // a wait that did not end, or ""
};

// Sends the set-up lines, then the steps; the set-up's output is not kept.
Transcript runSteps(ioctest::IocSession &ioc, const std::vector<std::string> &setUp, const std::vector<Step> &steps)
{
    Transcript t;
    for (const std::string &line : setUp) {
        bool ok = false;
        ioc.command(line, &ok);
        if (!ok) {
            t.failure = "no answer to '" + line + "'";
            return t;
        }
    }
    for (const Step &step : steps) {
        bool ok = true;
        std::string out;
        switch (step.kind) {
        case Step::command:
            out = ioc.command(step.line, &ok);
            t.outputs.push_back(step.line == "iocInit" ? "" : withoutTimeStampsText(out));
            break;
        case Step::wait: {
            const std::string wanted = squeezed(step.text);
            ok = ioc.poll(step.line, [&](const std::string &o) { return squeezed(o).find(wanted) != std::string::npos; },
                          &out);
            break;
        }
        case Step::waitError:
            ok = ioc.waitError(step.text);
            break;
        case Step::waitOutput:
            ok = ioc.passOutput(step.text);
            break;
        }
        if (!ok) {
            t.failure = "'" + step.line + "' did not give '" + step.text + "' (last output:\n" + out +
                        ")\nstandard error:\n" + ioc.errors();
            return t;
        }
    }
    return t;
}

TEST(Differential, CanRecordsSameAsInTheRealIoc)
{
    const std::string top = ioctest::sourceTop();
    const std::string canDemo = findExecutable("\"" + top + "\"/install/bin/*/canDemo");
    if (canDemo.empty())
        GTEST_SKIP() << "the real IOC canDemo was not found in " << top
                     << "/install (build the tree with the framework's make: make EPICS_BASE=...; "
                        "scripts/test.sh does): comparison skipped";
    const std::vector<Step> steps = readSteps(std::string(IOC_TEST_DIR) + "/diffCan.cmd");
    ASSERT_GT(steps.size(), 100u);
    const std::string db = "dbLoadRecords \"" + std::string(IOC_TEST_DIR) + "/diffCan.db\"";
    TempDir dir;

    std::vector<std::string> realCommand = {canDemo};
    // its standard output a line at a time, as it prints
    if (!shellLine("command -v stdbuf").empty())
        realCommand.insert(realCommand.begin(), {"stdbuf", "-oL", "-eL"});
    ioctest::IocSession real(dir.path(), realCommand, channelAccessOnThisHost());
    ASSERT_TRUE(real.started());
    Transcript expected = runSteps(real,
                                   {"dbLoadDatabase \"" + top + "/install/dbd/canDemo.dbd\"",
                                    "canDemo_registerRecordDeviceDriver pdbbase", db},
                                   steps);
    ASSERT_EQ(expected.failure, "") << "in the real IOC";
    EXPECT_EQ(real.exit(), 0);

    ioctest::IocSession ours(dir.path(), ioctest::caniocCommand());
    ASSERT_TRUE(ours.started());
    Transcript actual = runSteps(ours, {"dbLoadDatabase \"" + top + "/dbd/tip810can.dbd\"", db}, steps);
    ASSERT_EQ(actual.failure, "") << "in canioc";
    EXPECT_EQ(ours.exit(), 0) << ours.errors();

    std::vector<const Step *> commands;
    for (const Step &step : steps)
        if (step.kind == Step::command)
            commands.push_back(&step);
    ASSERT_EQ(expected.outputs.size(), commands.size());
    ASSERT_EQ(actual.outputs.size(), commands.size());
    std::string all;
    for (const std::string &out : expected.outputs)
        all += out;
    ASSERT_NE(all.find("DTYP: CAN"), std::string::npos) << "the real IOC's records printed nothing";
    for (size_t i = 0; i < commands.size(); i++)
        EXPECT_EQ(expected.outputs[i], actual.outputs[i]) << "output of '" << commands[i]->line << "' (real IOC first)";
}

}  // namespace
