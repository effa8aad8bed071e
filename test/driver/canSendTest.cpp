// canSend, and the field tools as the framework's own shell runs them: the
// frame forms reach the wire as written; a refused form is said with the
// accepted ones and sends nothing; a write the driver refuses is said with
// its status and the framework's text for it; canDump, canDumpStop and
// canStats take their arguments from the shell.
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canFrameText.h"
#include "support/crate.h"
#include "support/frameworkText.h"
#include "support/testIoc.h"

namespace {

/* A frame as the wire carries a raw length code above 8: 8 bytes. */
sim::Frame withCode(sim::Frame frame, unsigned code)
{
    // The frame comes in by value, so only this copy changes. The data bytes stay as built: code
    // 0xC gives length 12 with eight bytes of data, which is what the comparison with the received
    // frame needs.
    frame.length = static_cast<std::uint8_t>(code);
    return frame;
}

using cantest::Crate;
using cantest::OutputCapture;
using cantest::patience;

// Builds the status part of an expected refusal, "error <number> (<text>)", with the text looked
// up from the framework, so the tests don't repeat its wording.
std::string statusText(epicsInt32 status)
{
    return "error " + std::to_string(status) + " (" + cantest::iocStatusText(status) + ")";
}

// Each test gets a fresh crate with the single bus "bus0" and a peer node that sees what reaches
// the wire. Commands run through the shell by way of said() when they should succeed and refused()
// when they should not.
class FieldToolCommands : public testing::Test {
protected:
    void SetUp() override
    {
        crate_.start();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the definitions.
        ASSERT_TRUE(cantest::iocLoadDefinitions());
    }
    // The capture lives for this one line only, so the returned text holds nothing from earlier
    // commands. A wrong status is reported without ending the test, and the text still comes back.
    std::string said(const std::string &line)
    {
        OutputCapture out;
        EXPECT_EQ(cantest::iocShell(line), 0) << line;
        return out.text();
    }
    // A line the command refuses: its words, and on 7.0 the shell's break.
    std::string refused(const std::string &line)
    {
        OutputCapture out;
        EXPECT_EQ(cantest::iocShell(line), cantest::refusedLineStatus) << line;
        return out.text();
    }

    Crate crate_{{"bus0"}};
    // Bound from crate_, so it has to stay declared after it: members are initialised in
    // declaration order.
    sim::Node &peer = crate_.node();
};

TEST_F(FieldToolCommands, CanSendPutsEachFormOnTheWire)
{
    // Dots between the bytes change nothing, so the first two rows expect the same frame. A suffix
    // such as _C replaces the length with the raw code, in either letter case, and is used only
    // with eight data bytes or R8.
    const struct {
        const char *text;
        sim::Frame frame;
    } forms[] = {
        {"123#DEADBEEF", sim::dataFrame(0x123, {0xDE, 0xAD, 0xBE, 0xEF})},
        {"123#DE.AD.BE.EF", sim::dataFrame(0x123, {0xDE, 0xAD, 0xBE, 0xEF})},
        {"123#", sim::dataFrame(0x123, {})},
        {"123#R", sim::remoteFrame(0x123, 0)},
        {"123#R4", sim::remoteFrame(0x123, 4)},
        {"7ff#0102030405060708", sim::dataFrame(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8})},
        {"123#1122334455667788_C", withCode(sim::dataFrame(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}), 0xC)},
        {"124#0102030405060708_f", withCode(sim::dataFrame(0x124, {1, 2, 3, 4, 5, 6, 7, 8}), 0xF)},
        {"125#R8_9", withCode(sim::remoteFrame(0x125, 8), 9)},
    };
    // Running total of frames the peer should have seen. The nine rows take it to 9, and the
    // direct call after the loop makes it 10.
    size_t sent = 0;
    for (const auto &f : forms) {
        EXPECT_EQ(said(std::string("canSend bus0 ") + f.text), "") << f.text;
        // Waiting for each frame before the next is sent makes back() the frame of this row.
        ASSERT_TRUE(peer.waitReceived(++sent, patience)) << f.text;
        EXPECT_EQ(peer.received().back(), f.frame) << f.text;
    }
    EXPECT_EQ(canSend("bus0", "456#01"), 0);
    ASSERT_TRUE(peer.waitReceived(++sent, patience));
}

TEST_F(FieldToolCommands, CanSendRefusesWithTheAcceptedFormsAndSendsNothing)
{
    // Taken before the first refusal and compared at the very end, so one frame handed over by any
    // line in between would show.
    const unsigned requested = crate_.module().frameAccount().requested;
    // Each text breaks one rule or more: 800 is above the highest identifier 7FF, DEA has an odd
    // digit count, R9 and the nine bytes exceed 8, _8 is not a code above 8, and R4_C gives a code
    // without the full length of 8.
    for (const char *text : {"12345678#00", "123##0011", "123#DEA", "800#", "12#00", "123#R9",
                             "123#010203040506070809", "123:7FF", "123#01_C", "123#0102030405060708_8",
                             "123#0102030405060708_", "123#0102030405060708_CC", "123#R8_G", "123#R4_C"}) {
        // The parser is asked directly for its reason, so the test checks that the command passes
        // it on, whatever its wording. The null check must end the test, because the reason is
        // appended to a string below.
        canFrame frame{};
        const char *why = t810::parseFrameText(text, frame);
        ASSERT_NE(why, nullptr) << text;
        EXPECT_EQ(refused(std::string("canSend bus0 ") + text),
                  cantest::refusedLineText(std::string("canSend: '") + text + "' refused: " + why +
                                           "\n  the forms: " + t810::frameTextForms + "\n"));
        EXPECT_EQ(canSend("bus0", text), canErrFrame) << text;
    }
    const std::string usage = cantest::refusedLineText(
        std::string("Usage: canSend bus frame, the frame one of ") + t810::frameTextForms + "\n");
    EXPECT_EQ(refused("canSend"), usage);
    EXPECT_EQ(refused("canSend bus0"), usage);
    // An empty bus name counts as a missing argument and gets the usage line, while an unknown
    // name, as in the next check, gets a status and the list of buses.
    EXPECT_EQ(refused("canSend \"\" 123#"), usage);
    EXPECT_EQ(refused("canSend bus9 123#"),
              cantest::refusedLineText("canSend: " + statusText(canErrNoBus) +
                                       ": no bus 'bus9'; the buses are bus0\n"));
    EXPECT_EQ(crate_.module().frameAccount().requested, requested) << "nothing handed to the controller";
}

TEST_F(FieldToolCommands, CanSendSaysTheStatusOfAWriteTheDriverRefuses)
{
    // With the bus stopped, the name and the frame text are still good, so the refusal can come
    // only from the write.
    ASSERT_EQ(canBusStop("bus0"), 0);
    EXPECT_EQ(refused("canSend bus0 123#00"), cantest::refusedLineText("canSend: " + statusText(t810ErrBusStopped) +
                                                                     ": bus 'bus0' did not take 123#00\n"));
    OutputCapture quiet;
    EXPECT_EQ(canSend("bus0", "123#00"), t810ErrBusStopped);
}

TEST_F(FieldToolCommands, DumpStopAndStatsTakeTheirArgumentsFromTheShell)
{
    const std::string path = testing::TempDir() + "canSendTest-" + std::to_string(getpid()) + ".log";
    // A file left under this name must not add lines to those read back below.
    remove(path.c_str());
    OutputCapture out;
    // The filter takes identifier 100 alone and the count is 2. So 200#02 is passed over without
    // being counted, and the two frames with identifier 100 end the dump without a canDumpStop.
    EXPECT_EQ(cantest::iocShell("canDump bus0 100:7FF 2 " + path), 0);
    EXPECT_EQ(cantest::iocShell("canSend bus0 200#02"), 0);
    EXPECT_EQ(cantest::iocShell("canSend bus0 100#01"), 0);
    EXPECT_EQ(cantest::iocShell("canSend bus0 100#R"), 0);
    // The closing line has to be seen before the file is opened, or the reader could come before
    // the frames are written.
    ASSERT_TRUE(out.waitFor("canDump bus0: 2 frames written to '" + path + "', 0 dropped\n")) << out.text();
    EXPECT_NE(out.text().find("canDump bus0: 2 frames to '" + path + "'\n"), std::string::npos);
    std::ifstream file(path);
    std::vector<std::string> frames;
    // Cuts the first two space-separated fields, which vary or are not of interest here: the text
    // after the second space is kept, such as "100#01 T".
    for (std::string line; std::getline(file, line);) frames.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
    EXPECT_EQ(frames, (std::vector<std::string>{"100#01 T", "100#R T"}));
    remove(path.c_str());

    // to the console, until stopped
    EXPECT_EQ(cantest::iocShell("canDump bus0"), 0);
    EXPECT_EQ(cantest::iocShell("canSend bus0 300#03"), 0);
    // The output is checked next without a wait, so the frame and the closing line must both be
    // out by the time canDumpStop returns.
    EXPECT_EQ(cantest::iocShell("canDumpStop bus0"), 0);
    EXPECT_NE(out.text().find(" bus0 300#03 T\ncanDump bus0: 1 frames written, 0 dropped\n"), std::string::npos)
        << out.text();
    EXPECT_EQ(said("canDumpStop bus0"), "canDumpStop: no dump runs on 'bus0'\n");

    // the four frames sent, each counted at its transmit interrupt
    t810Device *bus = crate_.bus();
    // The transmit count may lag behind canSend, so the test waits for it to reach 4 before
    // printing it. The four are 200#02, 100#01, 100#R and 300#03.
    ASSERT_TRUE(sim::waitUntil([bus] { return cantest::counterOf(bus->messagesSent) == 4; }, patience));
    const std::string stats = said("canStats bus0");
    const std::string head = "  'bus0' : Bus rate 500 Kbits/sec\n\tSTATE              : error-active (no "
                             "error counters, no error-passive flag: the controller has neither)\n";
    // rfind with position 0 compares only the start of the text, so the lines after the sent count
    // are left open.
    EXPECT_EQ(stats.rfind(head + "\tMESSAGES_SENT      :          4\n", 0), 0u) << stats;
    EXPECT_EQ(said("canStats").rfind(head + "\tMESSAGES_SENT", 0), 0u);
    EXPECT_EQ(refused("canStats bus9"),
              cantest::refusedLineText("canStats: " + statusText(canErrNoBus) + ": no bus 'bus9'\n"));

    // Each string is split at its first space: "canSend busName frame" gives the command "canSend"
    // and the arguments "busName frame", from which the expected synopsis is built.
    for (const char *usage : {"canSend busName frame", "canDump busName filters count file",
                              "canDumpStop busName", "canStats busName"}) {
        const std::string command(usage, std::string(usage).find(' '));
        const std::string synopsis = cantest::helpSynopsis(command, std::string(usage).substr(command.size() + 1));
        EXPECT_EQ(said("help " + command).rfind(synopsis, 0), 0u) << command;
    }
}

}  // namespace
