// canDump and canDumpStop: every frame the bus receives and every frame
// the IOC sends, in can-utils' log format, in the order the controller
// saw them; filters and count; a file that can-utils' log2asc reads and
// the simulator's simReplay replays; an output that cannot keep up
// (a FIFO nobody reads: the gate) drops lines and says how many, while
// every client still gets every frame; the refusals.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <epicsTime.h>

#include "canDump.h"
#include "canDumpFilter.h"
#include "support/crate.h"
#include "support/testIoc.h"

namespace {

using cantest::Counter;
using cantest::countFrame;
using cantest::Crate;
using cantest::makeFrame;
using cantest::onWire;
using cantest::OutputCapture;
using cantest::patience;

struct Line {
    double seconds;       // the stamp, Unix time
    std::string frame;    // "123#DEADBEEF"
    char direction;       // 'R' received, 'T' sent by the IOC
};

bool allOf(const std::string &s, size_t from, size_t to, int (*test)(int))
{
    if (from >= to || to > s.size()) return false;
    for (size_t i = from; i < to; ++i)
        if (!test(static_cast<unsigned char>(s[i]))) return false;
    return true;
}
int upperHex(int c) { return isdigit(c) || (c >= 'A' && c <= 'F'); }

// "(seconds.microseconds) bus 123#... R" (or T) or false.
bool parseLine(const std::string &s, std::string &bus, Line &line)
{
    const size_t dot = s.find('.'), close = s.find(") ");
    if (s.empty() || s[0] != '(' || dot == std::string::npos || close != dot + 7 ||
        !allOf(s, 1, dot, isdigit) || !allOf(s, dot + 1, close, isdigit))
        return false;
    const size_t space = s.find(' ', close + 2);
    if (space == std::string::npos) return false;
    bus = s.substr(close + 2, space - close - 2);
    if (s.size() < space + 3 || s[s.size() - 2] != ' ' || (s.back() != 'R' && s.back() != 'T'))
        return false;
    line.direction = s.back();
    line.frame = s.substr(space + 1, s.size() - 2 - space - 1);
    line.seconds = std::stod(s.substr(1, close - 1));
    return line.frame.size() >= 4 && allOf(line.frame, 0, 3, upperHex) && line.frame[3] == '#' &&
           line.frame.find(' ') == std::string::npos;
}

// The dump lines of the bus in the text, each checked against the format.
std::vector<Line> dumpLines(const std::string &text, const std::string &bus)
{
    std::vector<Line> lines;
    std::istringstream in(text);
    for (std::string s; std::getline(in, s);) {
        if (s.empty() || s[0] != '(') continue;
        std::string which;
        Line line;
        EXPECT_TRUE(parseLine(s, which, line)) << "not a log line: " << s;
        if (which == bus) lines.push_back(line);
    }
    return lines;
}

// The numbers each "<before>N<after>" in the text gives.
std::vector<unsigned long> numbersBetween(const std::string &text, const std::string &before,
                                          const std::string &after)
{
    std::vector<unsigned long> numbers;
    for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
        const size_t digits = at + before.size();
        size_t end = digits;
        while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end > digits && text.compare(end, after.size(), after) == 0)
            numbers.push_back(std::stoul(text.substr(digits, end - digits)));
    }
    return numbers;
}

std::vector<std::string> framesOf(const std::vector<Line> &lines)
{
    std::vector<std::string> frames;
    for (const Line &l : lines) frames.push_back(l.frame);
    return frames;
}

std::string directionsOf(const std::vector<Line> &lines)
{
    std::string directions;
    for (const Line &l : lines) directions += l.direction;
    return directions;
}

double unixNow()
{
    epicsTimeStamp now;
    epicsTimeGetCurrent(&now);
    return now.secPastEpoch + POSIX_TIME_AT_EPICS_EPOCH + now.nsec * 1e-9;
}

std::string statusText(epicsInt32 status) { return cantest::iocStatusText(status); }

std::string scratch(const std::string &name)
{
    const std::string path = testing::TempDir() + "canDump-" + std::to_string(getpid()) + "-" + name;
    remove(path.c_str());
    return path;
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A frame of 8 bytes with a length code above 8, as a node may send it.
sim::Frame longCode(unsigned id, unsigned code)
{
    sim::Frame f = sim::dataFrame(id, {1, 2, 3, 4, 5, 6, 7, 8});
    f.length = static_cast<std::uint8_t>(code);
    return f;
}

class CanDump : public testing::Test {
protected:
    void SetUp() override
    {
        crate_.start();
        bus = crate_.bus();
        ASSERT_EQ(canMessage(bus, 0x100, countFrame, &received), 0);
    }
    // From the peer, through to the receive thread (it dumps a frame
    // before its handlers see it).
    void receive(const sim::Frame &frame)
    {
        const int before = received.value();
        ASSERT_EQ(frame.id, 0x100) << "the frames received are counted on 0x100";
        peer.send(frame);
        ASSERT_TRUE(received.waitFor(before + 1));
    }
    void send(const canFrame &frame)
    {
        const size_t before = peer.receivedCount();
        ASSERT_EQ(canWrite(bus, &frame, patience), 0);
        ASSERT_TRUE(peer.waitReceived(before + 1, patience));
    }

    // Two dumps appended to one file: received and sent frames, data and
    // remote requests, a length code above 8; the frames in their order.
    std::vector<sim::Frame> dumpTwice(const std::string &path)
    {
        const sim::Frame a = sim::dataFrame(0x100, {0xDE, 0xAD});
        const canFrame b = makeFrame(0x2B0, canRemoteRequest, 4);
        const sim::Frame c = longCode(0x100, 15);
        const canFrame d = makeFrame(0x7FF, canDataFrame, 8, {8, 7, 6, 5, 4, 3, 2, 1});
        const sim::Frame e = sim::remoteFrame(0x100, 0);
        const canFrame f = makeFrame(0x000, canDataFrame, 0);
        {
            OutputCapture out;
            EXPECT_EQ(canDump("bus0", "", 2, path.c_str()), 0);
            EXPECT_EQ(out.text(), "canDump bus0: 2 frames to '" + path + "'\n");
            receive(a);
            send(b);
            EXPECT_TRUE(out.waitFor("canDump bus0: 2 frames written to '" + path + "', 0 dropped\n"));
        }
        {
            OutputCapture out;
            EXPECT_EQ(canDump("bus0", nullptr, 0, path.c_str()), 0);
            receive(c);
            send(d);
            receive(e);
            send(f);
            EXPECT_EQ(canDumpStop("bus0"), 0);
            EXPECT_NE(out.text().find("canDump bus0: 4 frames written to '" + path + "', 0 dropped\n"),
                      std::string::npos)
                << out.text();
        }
        return {a, onWire(b), c, onWire(d), e, onWire(f)};
    }

    Crate crate_{{"bus0"}};
    t810Device *bus = nullptr;
    sim::Node &peer = crate_.node();
    Counter received;
};

TEST_F(CanDump, ShowsReceivedAndSentFramesInTheirOrderAsCandumpLogLines)
{
    peer.answerRemote(0x181, {0x12, 0x34});
    const int allocations = seamAllocationsLive();
    OutputCapture out;
    const double before = unixNow();
    ASSERT_EQ(canDump("bus0", "", 5, nullptr), 0);
    EXPECT_TRUE(t810::dumpRuns(bus));

    receive(sim::dataFrame(0x100, {0x01, 0x02, 0x03}));
    send(makeFrame(0x7A0, canDataFrame, 2, {0xAB, 0xCD}));
    // a remote request, then its answer
    canFrame request = makeFrame(0x181, canRemoteRequest, 2);
    ASSERT_EQ(canRead(bus, &request, patience), 0);
    receive(longCode(0x100, 12));
    ASSERT_TRUE(out.waitFor("canDump bus0: 5 frames written, 0 dropped\n"));
    const double after = unixNow();

    const std::vector<Line> lines = dumpLines(out.text(), "bus0");
    EXPECT_EQ(framesOf(lines), (std::vector<std::string>{"100#010203", "7A0#ABCD", "181#R2", "181#1234",
                                                         "100#0102030405060708_C"}));
    EXPECT_EQ(directionsOf(lines), "RTTRR") << "the IOC's own frames marked T";
    double previous = before - 1e-6;
    for (const Line &l : lines) {
        EXPECT_GE(l.seconds, previous) << l.frame;
        previous = l.seconds;
    }
    EXPECT_LE(previous, after + 1e-6);

    // the count ends it: the next frames are not dumped, and the dump's
    // memory goes back
    receive(sim::dataFrame(0x100, {0x09}));
    EXPECT_TRUE(cantest::eventually([&] { return seamAllocationsLive() == allocations; }));
    EXPECT_FALSE(t810::dumpRuns(bus));
    EXPECT_EQ(dumpLines(out.text(), "bus0").size(), 5u);
}

TEST_F(CanDump, FiltersChooseTheFramesAndCanDumpStopEndsAnEndlessDump)
{
    OutputCapture out;
    ASSERT_EQ(canDump("bus0", "100:7FF,300:700,7A0~7FF", 0, nullptr), 0);
    receive(sim::dataFrame(0x100, {0x01}));            // 100:7FF
    send(makeFrame(0x7A0, canDataFrame, 1, {0x02}));   // none
    send(makeFrame(0x3FF, canRemoteRequest, 0));       // 300:700
    send(makeFrame(0x200, canDataFrame, 0));           // 7A0~7FF
    send(makeFrame(0x400, canDataFrame, 1, {0x03}));   // 7A0~7FF
    ASSERT_EQ(canDumpStop("bus0"), 0);
    // canDumpStop returns once the dump has ended and said so
    EXPECT_NE(out.text().find("canDump bus0: 4 frames written, 0 dropped\n"), std::string::npos)
        << out.text();
    EXPECT_FALSE(t810::dumpRuns(bus));
    send(makeFrame(0x100, canDataFrame, 0));
    EXPECT_EQ(framesOf(dumpLines(out.text(), "bus0")),
              (std::vector<std::string>{"100#01", "3FF#R", "200#", "400#03"}));

    // the bus is free for the next dump
    ASSERT_EQ(canDump("bus0", "0:0", 1, nullptr), 0);
    send(makeFrame(0x001, canDataFrame, 0));
    EXPECT_TRUE(out.waitFor("canDump bus0: 1 frames written, 0 dropped\n"));
}

TEST_F(CanDump, RefusalsSayTheirStatusAndStartNothing)
{
    const int allocations = seamAllocationsLive();
    const std::string noBus = "error " + std::to_string(canErrNoBus) + " (" + statusText(canErrNoBus) + ")";
    const std::string invalid = "error " + std::to_string(EINVAL) + " (" + statusText(EINVAL) + ")";
    const std::string missing = "error " + std::to_string(ENOENT) + " (" + statusText(ENOENT) + ")";
    const struct {
        const char *what;
        epicsInt32 (*call)();
        epicsInt32 status;
        std::string said;
    } cases[] = {
        {"no bus", [] { return canDump(nullptr, nullptr, 0, nullptr); }, canErrNoBus,
         "Usage: canDump bus [filters] [count] [file]\n"},
        {"unknown bus", [] { return canDump("bus9", "", 0, nullptr); }, canErrNoBus,
         "canDump: " + noBus + ": no bus 'bus9'\n"},
        {"bad filter", [] { return canDump("bus0", "123:7FF,12x", 0, nullptr); }, EINVAL,
         std::string("canDump: filters '123:7FF,12x' refused: the identifier is followed by ':' or '~', "
                     "then the mask\n  the forms: ") + t810::dumpFilterForms + "\n"},
        {"negative count", [] { return canDump("bus0", "", -1, nullptr); }, EINVAL,
         "canDump: " + invalid + ": count -1: 0 dumps until canDumpStop, a number that many frames\n"},
        {"file not writable", [] { return canDump("bus0", "", 0, "/nonexistent/dir/can.log"); }, ENOENT,
         "canDump: " + missing + ": cannot append to '/nonexistent/dir/can.log'\n"},
        {"stop without a bus", [] { return canDumpStop(""); }, canErrNoBus, "Usage: canDumpStop bus\n"},
        {"stop of an unknown bus", [] { return canDumpStop("bus9"); }, canErrNoBus,
         "canDumpStop: " + noBus + ": no bus 'bus9'\n"},
        {"stop without a dump", [] { return canDumpStop("bus0"); }, 0, "canDumpStop: no dump runs on 'bus0'\n"},
    };
    for (const auto &c : cases) {
        OutputCapture out;
        EXPECT_EQ(c.call(), c.status) << c.what;
        EXPECT_EQ(out.text(), c.said) << c.what;
        EXPECT_FALSE(t810::dumpRuns(bus)) << c.what;
        EXPECT_EQ(seamAllocationsLive(), allocations) << c.what;
    }

    // one dump a bus at a time
    OutputCapture out;
    ASSERT_EQ(canDump("bus0", "", 0, nullptr), 0);
    EXPECT_EQ(canDump("bus0", "", 0, nullptr), EBUSY);
    EXPECT_NE(out.text().find("canDump: error " + std::to_string(EBUSY) + " (" + statusText(EBUSY) +
                              "): a dump of 'bus0' runs; canDumpStop bus0 ends it\n"),
              std::string::npos)
        << out.text();
    ASSERT_EQ(canDumpStop("bus0"), 0);
    EXPECT_EQ(seamAllocationsLive(), allocations);
}

TEST_F(CanDump, FileIsReplayedBySimReplayIntoAnotherBusUnchanged)
{
    const std::string path = scratch("replay.log");
    const std::vector<sim::Frame> frames = dumpTwice(path);
    ASSERT_FALSE(HasFailure());
    const std::vector<Line> lines = dumpLines(fileText(path), "bus0");
    ASSERT_EQ(lines.size(), frames.size()) << fileText(path);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(lines[i].frame, sim::formatFrame(frames[i]));
    EXPECT_EQ(directionsOf(lines), "RTRTRT");

    ASSERT_TRUE(cantest::iocLoadDefinitions());
    sim::Node &listener = sim::simulation().bus("elsewhere", 500).addNode("listener");
    OutputCapture out;
    EXPECT_EQ(cantest::iocShell("simReplay elsewhere " + path + " bus0"), 0);
    EXPECT_EQ(out.text(), "simReplay: 6 frames, 0 lines skipped\n");
    ASSERT_TRUE(listener.waitReceived(frames.size(), patience));
    EXPECT_EQ(listener.received(), frames);
    remove(path.c_str());
}

// can-utils' log2asc: its output lines for the frames, as
// "<Rx|Tx> <id> d <length> <bytes>" or "<Rx|Tx> <id> r <length>".
std::vector<std::string> log2ascFrames(const std::string &path, int &exitStatus)
{
    const std::string command = "log2asc -I '" + path + "' bus0 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::vector<std::string> frames;
    if (!pipe) {
        exitStatus = -1;
        return frames;
    }
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) {
        // "   0.000000 1  123             Rx   d 4 DE AD BE EF"
        std::istringstream in(buffer);
        std::string time, channel, id, direction, kind, length;
        if (!(in >> time >> channel >> id >> direction >> kind >> length) || channel != "1" ||
            (direction != "Rx" && direction != "Tx") || (kind != "d" && kind != "r"))
            continue;
        std::string row = direction + " " + id + " " + kind + " " + length;
        for (std::string byte; in >> byte;) row += " " + byte;
        frames.push_back(row);
    }
    exitStatus = pclose(pipe);
    return frames;
}

std::string ascOf(const sim::Frame &f)
{
    char text[64];
    snprintf(text, sizeof text, "%X %c %u", f.id, f.remote ? 'r' : 'd', f.length > 8 ? 8u : f.length);
    std::string line = text;
    for (unsigned i = 0; i < f.dataBytes(); ++i) {
        snprintf(text, sizeof text, " %02X", f.data[i]);
        line += text;
    }
    return line;
}

TEST_F(CanDump, FileIsReadByCanUtilsLog2asc)
{
    if (system("command -v log2asc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "log2asc of can-utils is not installed (apt-get install can-utils): "
                        "the dump file's reading by can-utils is not checked";
    const std::string path = scratch("asc.log");
    const std::vector<sim::Frame> frames = dumpTwice(path);
    ASSERT_FALSE(HasFailure());
    int exitStatus = -1;
    const std::vector<std::string> rows = log2ascFrames(path, exitStatus);
    EXPECT_EQ(exitStatus, 0);
    std::vector<std::string> expected;
    /* the IOC's own frames read as sent */
    for (size_t i = 0; i < frames.size(); ++i) expected.push_back((i % 2 ? "Tx " : "Rx ") + ascOf(frames[i]));
    EXPECT_EQ(rows, expected) << fileText(path);
    remove(path.c_str());
}

// The output a FIFO that nobody reads: the dump's thread blocks in its
// write, its ring fills, the frames that find no room are counted. The
// receive thread goes on: every frame reaches its handler while the gate
// is shut. Once it opens, the dump writes what it holds, and what it wrote
// and what it says it dropped add up to what the bus carried.
TEST_F(CanDump, AnOutputThatCannotKeepUpDropsLinesSaysHowManyAndNoClientLosesAFrame)
{
    const std::string path = scratch("stalled.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << strerror(errno);
    const int gate = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(gate, 0) << strerror(errno);
    fcntl(gate, F_SETPIPE_SZ, 4096);   // holds as little as it may

    OutputCapture out;
    ASSERT_EQ(canDump("bus0", "", 0, path.c_str()), 0);
    constexpr int batches = 10, batch = 500;   // a batch fits the receive queue
    const sim::Frame frame = sim::dataFrame(0x100, {1, 2, 3, 4, 5, 6, 7, 8});
    for (int b = 1; b <= batches; ++b) {
        peer.send(frame, batch);
        ASSERT_TRUE(received.waitFor(b * batch)) << "batch " << b << ": " << received.value();
    }

    ASSERT_EQ(fcntl(gate, F_SETFL, 0), 0);   // reads wait from now on
    std::string written;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = read(gate, chunk, sizeof chunk)) > 0;) written.append(chunk, static_cast<size_t>(n));
    });
    ASSERT_EQ(canDumpStop("bus0"), 0);
    reader.join();   // the end of the file: the dump closed it
    close(gate);
    remove(path.c_str());

    const std::string said = out.text();
    unsigned dropped = 0;
    for (unsigned long n : numbersBetween(said, "canDump bus0: ", " frames dropped, the output did not keep up\n"))
        dropped += static_cast<unsigned>(n);
    const std::vector<unsigned long> wrote = numbersBetween(said, "canDump bus0: ", " frames written to '" + path + "', ");
    const std::vector<unsigned long> lost = numbersBetween(said, "', ", " dropped\n");
    ASSERT_EQ(wrote.size(), 1u) << said;
    ASSERT_EQ(lost.size(), 1u) << said;
    const unsigned lines = static_cast<unsigned>(dumpLines(written, "bus0").size());
    EXPECT_EQ(wrote[0], lines);
    EXPECT_EQ(lost[0], dropped);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(lines + dropped, static_cast<unsigned>(batches * batch));
    for (const std::string &f : framesOf(dumpLines(written, "bus0"))) {
        EXPECT_EQ(f, "100#0102030405060708");
        if (f != "100#0102030405060708") break;
    }
}

}  // namespace
