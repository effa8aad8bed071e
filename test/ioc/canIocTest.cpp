// The real IOC canDemo with the driver and the device support, whole path:
// a start-up script with the build's definitions, a simulated crate set up
// with the sim commands, databases of CAN records and iocInit, then the
// shell commands an operator uses, each line sent and its output read back
// in turn (conditions are polled, never waited for by time).
#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/canDemo.h"
#include "support/frameworkText.h"

namespace {

using cantest::IocSession;
using cantest::TempDir;

// Runs of blanks and line ends as one blank, without blanks at the ends.
std::string squeezed(const std::string &text)
{
    // Builds the result in one pass. A blank is added only when something stands before it and the
    // last character is not already one, so leading blanks vanish and a run shrinks to one:
    // "DBR_LONG:   5\n" becomes "DBR_LONG: 5".
    std::string out;
    for (char c : text) {
        // The cast matters: isspace() is undefined for a negative char, which a byte above 0x7f
        // can be.
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    // At most one blank can be left at the end, so a single pop_back() is enough; text of blanks
    // only gives an empty string.
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// dbgf's answer in the framework's words, from "TYPE: value" or, for an
// integer field, "TYPE: value hex" (as cantest::fieldAnswer takes them).
std::string answer(const std::string &typed)
{
    const size_t colon = typed.find(": ");
    const std::string type = typed.substr(0, colon), value = typed.substr(colon + 2);
    const size_t hex = value.rfind(" 0x");
    if (hex == std::string::npos)
        return cantest::fieldAnswer(type, value);
    return cantest::fieldAnswer(type, value.substr(0, hex), value.substr(hex + 1));
}

// The type of the direct kinds' VAL: 7.0 made it a signed 32-bit field.
const char *const directVal = cantest::epicsSeries >= 7 ? "LONG" : "USHORT";

// The crate of these tests: can0 (500 kbit/s) with node n0, can1
// (125 kbit/s) with node n1; lines before iocInit (node answers, ...).
std::vector<std::string> crate(const std::vector<std::string> &more = {})
{
    // The module lines put can0 in slot 0 and can1 in slot 1 of carrier 0, the places the
    // t810Create lines below and simBusOff refer to.
    std::vector<std::string> lines = {"simCarrier 4", "simModule 0 0 can0 500", "simModule 0 1 can1 125",
                                      "simNode can0 n0", "simNode can1 n1"};
    // The caller's lines go after the simNode lines because simNodeAnswer names a bus and a node
    // that must exist by then.
    lines.insert(lines.end(), more.begin(), more.end());
    // Carrier, slot and bus rate repeat those of the simModule line; the reports compared below
    // print them again.
    lines.push_back("t810Create \"can0\", 0, 0, 0x60, 500");
    lines.push_back("t810Create \"can1\", 0, 1, 0x61, 125");
    return lines;
}

// Printed by the driver's receive thread as it starts, when iocInit has
// started it: it may come after iocInit's own output.
const char *const receiveTaskStarted = "CANbus receive task started\n";

// canDemo in a folder of its own on a start-up script: the crate, a
// database, iocInit.
class CanIoc : public ::testing::Test {
protected:
    // canDemo on a script of the preamble and the lines; its output read.
    void boot(const std::vector<std::string> &lines)
    {
        std::vector<std::string> script = cantest::canDemoPreamble();
        script.insert(script.end(), lines.begin(), lines.end());
        ioc_ = cantest::startCanDemo(dir_.path(), dir_.write("st.cmd", cantest::scriptOf(script)));
        ASSERT_TRUE(ioc_->started());
        bool ok = false;
        const std::string out = ioc_->pending(&ok);
        ASSERT_TRUE(ok) << out << ioc_->errors();
    }

    void start(const std::string &database, const std::vector<std::string> &beforeInit)
    {
        std::vector<std::string> lines = beforeInit;
        if (!database.empty())
            lines.push_back("dbLoadRecords \"" + dir_.write("test.db", database) + "\"");
        lines.push_back("iocInit");
        ASSERT_NO_FATAL_FAILURE(boot(lines));
        ASSERT_TRUE(ioc_->waitError("iocRun: All initialization complete")) << ioc_->errors();
        ASSERT_TRUE(ioc_->passOutput(receiveTaskStarted));
    }

    // Sends one line and returns what it printed; ok, when given, tells whether the command
    // succeeded. Only start() asks for it, the tests judge by the output.
    std::string run(const std::string &line, bool *ok = nullptr) { return ioc_->command(line, ok); }

    // dbgf's answer, blanks squeezed: "DBR_DOUBLE: 42" (3.14), "DBF_DOUBLE: 42" (7.0).
    std::string get(const std::string &field) { return squeezed(run("dbgf " + field)); }

    // Polls the command until its squeezed output holds the text.
    bool waitFor(const std::string &line, const std::string &text)
    {
        // Each output is squeezed before the search, so the text must be written with single
        // blanks and no tabs: "Messages Received : 1" finds the padded report line. A failure is
        // recorded here and also returned, so that a caller can stop with ASSERT_TRUE.
        std::string last;
        bool ok = ioc_->poll(line, [&](const std::string &out) { return squeezed(out).find(text) != std::string::npos; },
                             &last);
        EXPECT_TRUE(ok) << "'" << line << "' never gave '" << text << "'; last:\n" << last << "\n" << ioc_->errors();
        return ok;
    }

    // Processes an input that reads by remote request and waits until the
    // processing has completed (reply or time-out).
    bool read(const std::string &record)
    {
        run("dbpf " + record + ".PROC 1");
        return waitFor("dbgf " + record + ".PACT", answer("UCHAR: 0 0x0"));
    }

    // The frames the node received, as simNodeShow prints them ("181#R8").
    std::vector<std::string> framesOf(const std::string &bus, const std::string &node)
    {
        // The first output line is the node's heading with the frame count, so the search starts
        // at the first line end and each later line becomes one entry, oldest frame first. No
        // frames gives an empty vector.
        std::string out = run("simNodeShow " + bus + " " + node);
        std::vector<std::string> frames;
        size_t at = out.find('\n');
        // The second condition stops at a closing line end, which would otherwise add an empty
        // entry. If the last line has no line end, end is npos: substr() then takes the rest and
        // the loop finishes.
        while (at != std::string::npos && at + 1 < out.size()) {
            size_t end = out.find('\n', at + 1);
            frames.push_back(squeezed(out.substr(at + 1, end - at - 1)));
            at = end;
        }
        return frames;
    }

    // Ends canDemo; it must exit with status 0 (its standard error shown if
    // not: a sanitizer's report, say).
    void expectCleanExit()
    {
        // Call this last in a test, since no command can be sent once canioc has ended.
        int status = ioc_->exit();
        EXPECT_EQ(status, 0) << ioc_->errors();
    }

    // Declared before ioc_ so that it is destroyed after it: the session is gone before its folder
    // is.
    TempDir dir_;
    std::unique_ptr<IocSession> ioc_;
};

// ---- the report --------------------------------------------------------

const char *const queueLine = "  Receive queue holds 1000 messages, max 0 = 0 % used.\n";

TEST_F(CanIoc, ReportWithoutBusesPrintsTheQueueLineOnlyAboveLevelZero)
{
    ASSERT_NO_FATAL_FAILURE(boot({}));
    for (const char *when : {"before iocInit", "after iocInit"}) {
        if (std::string(when) == "after iocInit") {
            run("iocInit");
            ASSERT_TRUE(ioc_->passOutput(receiveTaskStarted));
        }
        for (int level : {-1, 0, 1, 2, 3, 4})
            EXPECT_EQ(run("t810Report " + std::to_string(level)), level > 0 ? queueLine : "")
                << "level " << level << " " << when;
    }
    expectCleanExit();
}

// Eleven identifiers (0x7ff among them, 0x10 registered twice) on can0,
// nothing on can1; a 12th record on can1's 0x300.
std::string elevenIdentifiers()
{
    // Makes the ai records r0 to r11 from twelve entries, eleven of them distinct, and the bo
    // record o. The identifiers are out of order on purpose of the comparison: the report must
    // list them sorted and once each.
    std::string db;
    // Eleven distinct identifiers are one more than a report line holds: ten from 0x3 to 0x200
    // fill the first, and 0x7ff goes to a second.
    const char *ids[] = {"0x7ff", "0x10", "0x10", "0x20", "0x30", "0x40", "0x50", "0x60", "0x70", "0x100", "0x200",
                         "0x3"};
    int n = 0;
    for (const char *id : ids)
        db += "record(ai, \"r" + std::to_string(n++) + "\") {\n    field(DTYP, \"CAN\")\n    field(INP, \"@can0/100:" +
              id + " 255\")\n}\n";
    db += "record(bo, \"o\") {\n    field(DTYP, \"CAN\")\n    field(OUT, \"@can1:0x300 0\")\n}\n";
    return db;
}

// The receive queue's high-water mark is set by hand, as the receive
// thread's pace would make it vary: before iocInit, as the receive thread
// that updates it does not run yet. No frame here queues up 999.
TEST_F(CanIoc, ReportAtEveryLevel)
{
    std::vector<std::string> lines = crate();
    lines.push_back("var t810maxQueued 999");
    start(elevenIdentifiers(), lines);
    const std::string queueLineAt999 = "  Receive queue holds 1000 messages, max 999 = 99 % used.\n";
    const std::string can0 = "  'can0' : IP Carrier 0 Slot 0, Bus rate 500 Kbits/sec\n";
    const std::string can1 = "  'can1' : IP Carrier 0 Slot 1, Bus rate 125 Kbits/sec\n";
    const std::string quietCounters = "\tMessages Sent       :     0\n"
                                      "\tMessages Received   :     0\n"
                                      "\tMessage Overruns    :     0\n"
                                      "\tDiscarded Messages  :     0\n"
                                      "\tError Interrupts    :     0\n"
                                      "\tBus Off Events      :     0\n";
    const std::string idleChip = "    pca82c200 Chip Status:\n"
                                 "\tBus Status             : Bus-On\n"
                                 "\tError Status           : Ok\n"
                                 "\tData Overrun           : Ok\n"
                                 "\tReceive Status         : Idle\n"
                                 "\tReceive Buffer Status  : Empty\n"
                                 "\tTransmit Status        : Idle\n"
                                 "\tTransmission Complete  : Complete\n"
                                 "\tTransmit Buffer Access : Released\n";
    struct Case {
        int level;
        std::string text;
    } cases[] = {
        {0, can0 + can1},
        {-3, can0 + can1},
        {1, queueLineAt999 + can0 + quietCounters + can1 + quietCounters},
        {2, queueLineAt999 + can0 +
                "\tCallbacks registered: \n"
                "\t    0x3    0x10   0x20   0x30   0x40   0x50   0x60   0x70   0x100  0x200  \n"
                "\t    0x7ff  \n"
                "\tcanRead Status : Idle\n" +
                can1 + "\tCallbacks registered: \n\t    0x300  \n\tcanRead Status : Idle\n"},
        {3, queueLineAt999 + can0 + idleChip + can1 + idleChip},
        {4, queueLineAt999 + can0 + can1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run("t810Report " + std::to_string(c.level)), c.text) << "level " << c.level;
    EXPECT_EQ(run("dbior drvTip810 2"), "Driver: drvTip810\n" + cases[3].text);

    // Frames nobody registered for are counted and discarded; one at a
    // time: the controller holds two frames
    for (int sent = 1; sent <= 3; sent++) {
        run("simNodeSend can1 n1 123#0102");
        ASSERT_TRUE(waitFor("t810Report 1", "Messages Received : " + std::to_string(sent)));
    }
    EXPECT_EQ(run("t810Report 1"), queueLineAt999 + can0 +
                                       quietCounters + can1 +
                                       "\tMessages Sent       :     0\n"
                                       "\tMessages Received   :     3\n"
                                       "\tMessage Overruns    :     0\n"
                                       "\tDiscarded Messages  :     3\n"
                                       "\tLast Discarded ID   : 0x123\n"
                                       "\tError Interrupts    :     0\n"
                                       "\tBus Off Events      :     0\n");
    expectCleanExit();
}

// ---- records of every kind ----------------------------------------------

std::string record(const std::string &type, const std::string &name, const std::string &link,
                   const std::string &fields = "")
{
    // Output types carry their address in OUT, the others in INP. A new output type must be added
    // here, or its link goes into a field the record does not have.
    const bool output = type == "ao" || type == "bo" || type == "mbbo" || type == "mbboDirect";
    return "record(" + type + ", \"" + name + "\") {\n    field(DTYP, \"CAN\")\n    field(" + (output ? "OUT" : "INP") +
           ", \"" + link + "\")\n" + fields + "}\n";
}

// Gives one complete line, so several calls can be joined with + and handed to record(). The value
// is put between quotes as it is, without escaping.
std::string field(const std::string &name, const std::string &value)
{
    return "    field(" + name + ", \"" + value + "\")\n";
}

TEST_F(CanIoc, InputsOfEveryKindReadByRemoteRequest)
{
    struct Case {
        const char *type;
        const char *link;
        std::string fields;
        const char *answer;        // what n0 answers for the identifier
        std::vector<std::string> expected;  // field=dbgf answer
    } cases[] = {
        {"ai", "@can0/500:0x181 65536", "", "1234", {"VAL=DOUBLE: 4660"}},
        // two's complement in 12 bits, bits above them dropped
        {"ai", "@can0/500:0x182.1 -4096", "", "00F800", {"RVAL=LONG: -2048 0xfffff800"}},
        {"ai", "@can0/500:0x183.2 -4096", "", "0000F7FF", {"RVAL=LONG: 2047 0x7ff"}},
        // 12 bits with linear conversion: ROFF from the sign, ESLO from the span
        {"ai", "@can0/500:0x184 -4096", field("LINR", "LINEAR") + field("EGUL", "-10") + field("EGUF", "10"), "07FF",
         {"VAL=DOUBLE: 10", "ROFF=ULONG: 2048 0x800"}},
        {"ai", "@can0/500:0x185 100", "", "FF", {"RVAL=LONG: 127 0x7f"}},
        {"ai", "@can0/500:0x186.1 float", "", "003FC00000", {"VAL=DOUBLE: 1.5", "UDF=UCHAR: 0 0x0"}},
        // a double takes bytes 0 to 7 whatever the offset
        {"ai", "@can0/500:0x187.3 double", "", "C004000000000000", {"VAL=DOUBLE: -2.5"}},
        {"bi", "@can0/500:0x188.2 5", field("ZNAM", "low") + field("ONAM", "high"), "0000A5",
         {"RVAL=ULONG: 32 0x20", "VAL=STRING: \"high\""}},
        {"bi", "@can0/500:0x189.2 6", field("ZNAM", "low") + field("ONAM", "high"), "0000A5",
         {"RVAL=ULONG: 0 0x0", "VAL=STRING: \"low\""}},
        {"mbbi", "@can0/500:0x18a.1 4", field("NOBT", "3") + field("FVVL", "5") + field("FVST", "five"), "00D6",
         {"MASK=ULONG: 112 0x70", "SHFT=USHORT: 4 0x4", "RVAL=ULONG: 80 0x50",
          "VAL=STRING: \"five\""}},
        // a group reaching past bit 7 sees only the byte's bits
        {"mbbi", "@can0/500:0x18b 7", field("NOBT", "8"), "FF",
         {"MASK=ULONG: 32640 0x7f80", "RVAL=ULONG: 128 0x80"}},
        {"mbbiDirect", "@can0/500:0x18c.7 2", field("NOBT", "4"), "00000000000000B4",
         {"RVAL=ULONG: 52 0x34", std::string("VAL=") + directVal + ": 13 0xd", "B0=UCHAR: 1 0x1", "B1=UCHAR: 0 0x0"}},
        {"stringin", "@can0/500:0x18d 0", "", "4142434445464748", {"VAL=STRING: \"ABCDEFGH\""}},
        {"stringin", "@can0/500:0x18e 0", "", "4F4B004142", {"VAL=STRING: \"OK\""}},
        {"stringin", "@can0/500:0x18f.1 3", "", "034F4E00", {"VAL=STRING: \"ON\""}},
        {"stringin", "@can0/500:0x190.2 9", "", "0000414243", {"VAL=STRING: \"ABC\""}},
    };
    std::string db;
    std::vector<std::string> answers;
    int n = 0;
    for (const Case &c : cases) {
        db += record(c.type, "in" + std::to_string(n++), c.link, c.fields);
        std::string link = c.link;
        std::string id = link.substr(link.find(':') + 1, 5);
        answers.push_back("simNodeAnswer can0 n0 " + id + " " + c.answer);
    }
    start(db, crate(answers));
    n = 0;
    for (const Case &c : cases) {
        const std::string name = "in" + std::to_string(n++);
        ASSERT_TRUE(read(name)) << c.link;
        EXPECT_EQ(get(name + ".STAT"), answer("STRING: \"NO_ALARM\"")) << c.link;
        for (const std::string &expected : c.expected) {
            size_t eq = expected.find('=');
            EXPECT_EQ(get(name + "." + expected.substr(0, eq)), answer(expected.substr(eq + 1))) << c.link;
        }
    }
    // one request each, length 8
    std::vector<std::string> frames = framesOf("can0", "n0");
    ASSERT_EQ(frames.size(), std::size(cases));
    EXPECT_EQ(frames.front(), "181#R8");
    EXPECT_EQ(frames.back(), "190#R8");
    expectCleanExit();
}

TEST_F(CanIoc, OutputsOfEveryKindSendTheirFrames)
{
    struct Case {
        const char *type;
        const char *link;
        std::string fields;
        std::vector<std::string> puts;  // field=value, put in turn
        const char *frame;              // what n0 receives last
    } cases[] = {
        // integers start at byte 0 whatever the offset
        {"ao", "@can0/500:0x201.3 4096", "", {"VAL=4095"}, "201#0FFF"},
        {"ao", "@can0/500:0x202 -65536", field("LINR", "LINEAR") + field("EGUL", "-100") + field("EGUF", "100"),
         {"VAL=-25.5"}, "202#DF5C"},
        {"ao", "@can0/500:0x203 float", "", {"VAL=1.5"}, "203#3FC00000"},
        {"ao", "@can0/500:0x204 float", "", {"VAL=1e-39"}, "204#00000000"},
        {"ao", "@can0/500:0x205 double", "", {"VAL=-2.5"}, "205#C004000000000000"},
        {"ao", "@can0/500:0x206 0", "", {"VAL=3"}, "206#"},
        {"bo", "@can0/500:0x207.3 0", "", {"VAL=1"}, "207#00000001"},
        {"bo", "@can0/500:0x208.7 7", "", {"VAL=1"}, "208#0000000000000080"},
        {"mbbo", "@can0/500:0x209 4", field("NOBT", "4"), {"VAL=10"}, "209#A0"},
        // only the low 8 bits of a group past bit 7 are sent
        {"mbbo", "@can0/500:0x20a 4", field("NOBT", "8"), {"VAL=188"}, "20A#C0"},
        {"mbboDirect", "@can0/500:0x20b.1 1", field("NOBT", "3"), {"B0=1", "B2=1"}, "20B#000A"},
    };
    std::string db;
    int n = 0;
    for (const Case &c : cases)
        db += record(c.type, "out" + std::to_string(n++), c.link, c.fields);
    start(db, crate());
    n = 0;
    size_t received = 0;
    for (const Case &c : cases) {
        const std::string name = "out" + std::to_string(n++);
        for (const std::string &put : c.puts) {
            size_t eq = put.find('=');
            const std::string target = put.substr(0, eq) == "VAL" ? name : name + "." + put.substr(0, eq);
            run("dbpf " + target + " " + put.substr(eq + 1));
            received++;
            ASSERT_TRUE(waitFor("simNodeShow can0 n0", "node n0: " + std::to_string(received) + " frames"))
                << c.link;
        }
        EXPECT_EQ(framesOf("can0", "n0").back(), c.frame) << c.link;
        EXPECT_EQ(get(name + ".STAT"), answer("STRING: \"NO_ALARM\"")) << c.link;
    }
    EXPECT_EQ(get("out9.RVAL"), answer("ULONG: 3008 0xbc0"));
    expectCleanExit();
}

TEST_F(CanIoc, IoIntrInputsFollowTheNodeAndOutputsAnswerRequests)
{
    start(record("ai", "flow", "@can0:0x190 float", field("SCAN", "I/O Intr")) +
              record("stringin", "text", "@can0:0x191.1 2", field("SCAN", "I/O Intr")) +
              record("bo", "answer", "@can0/500:0x192 0", field("SCAN", "I/O Intr")),
          crate());
    const char *const sent[][2] = {{"190#3F800000", "1"}, {"190#40200000", "2.5"}, {"190#C0400000", "-3"}};
    for (const auto &frame : sent) {
        run(std::string("simNodeSend can0 n0 ") + frame[0]);
        ASSERT_TRUE(waitFor("dbgf flow", cantest::fieldAnswer("DOUBLE", frame[1]))) << frame[0];
    }
    // the selector byte picks the frames
    run("simNodeSend can0 n0 191#024F4E");
    ASSERT_TRUE(waitFor("dbgf text", "\"ON\""));
    run("simNodeSend can0 n0 191#034F4646");
    run("simNodeSend can0 n0 191#024F4646");
    ASSERT_TRUE(waitFor("dbgf text", "\"OFF\""));
    // a remote request processes the I/O Intr output, which sends its value
    run("dbpf answer 1");
    run("simNodeSend can0 n0 192#R1");
    ASSERT_TRUE(waitFor("simNodeShow can0 n0", "node n0: 1 frames"));
    // inputs scanned on frames never send a request
    EXPECT_EQ(framesOf("can0", "n0"), std::vector<std::string>{"192#01"});
    expectCleanExit();
}

// ---- failures -------------------------------------------------------------

TEST_F(CanIoc, RemoteRequestTimeoutGivesAlarmTenAndKeepsTheValue)
{
    start(record("ai", "silent", "@can0/50:0x1a0 255", field("VAL", "7")) +
              record("stringin", "mute", "@can0/50:0x1a1 0", field("VAL", "old")) +
              record("mbbi", "quiet", "@can0/50:0x1a2 0",
                     field("NOBT", "2") + field("VAL", "2") + field("TWVL", "2") + field("TWST", "two")),
          crate());
    for (const char *name : {"silent", "mute", "quiet"}) {
        ASSERT_TRUE(read(name)) << name;
        EXPECT_EQ(get(std::string(name) + ".STAT"), answer("STRING: \"TIMEOUT\"")) << name;
        EXPECT_EQ(get(std::string(name) + ".SEVR"), answer("STRING: \"INVALID\"")) << name;
    }
    EXPECT_EQ(get("silent"), answer("DOUBLE: 7"));
    EXPECT_EQ(get("mute"), answer("STRING: \"old\""));
    EXPECT_EQ(get("quiet"), answer("STRING: \"two\""));
    // the requests did go out
    EXPECT_EQ(framesOf("can0", "n0"), (std::vector<std::string>{"1A0#R8", "1A1#R8", "1A2#R8"}));
    expectCleanExit();
}

TEST_F(CanIoc, BusOffGivesAlarmNineToEveryRecordOfThatBus)
{
    const std::vector<std::string> can1Records = {"ai", "bi", "mbbi", "mbbiD", "si", "ao", "bo", "mbbo", "mbboD"};
    start(record("ai", "ai", "@can1/500:0x181 255") + record("bi", "bi", "@can1/500:0x182 0") +
              record("mbbi", "mbbi", "@can1/500:0x183 0", field("NOBT", "2")) +
              record("mbbiDirect", "mbbiD", "@can1/500:0x184 0", field("NOBT", "8")) +
              record("stringin", "si", "@can1:0x185 0", field("SCAN", "I/O Intr")) +
              record("ao", "ao", "@can1/500:0x201 255") + record("bo", "bo", "@can1/500:0x202 0") +
              record("mbbo", "mbbo", "@can1/500:0x203 0", field("NOBT", "2")) +
              record("mbboDirect", "mbboD", "@can1/500:0x204 0", field("NOBT", "8")) +
              record("ai", "other", "@can0/500:0x181 255"),
          crate({"simNodeAnswer can1 n1 0x181 11", "simNodeAnswer can1 n1 0x182 01", "simNodeAnswer can1 n1 0x183 02",
                 "simNodeAnswer can1 n1 0x184 A5", "simNodeAnswer can0 n0 0x181 22"}));
    for (const char *name : {"ai", "bi", "mbbi", "mbbiD", "other"})
        ASSERT_TRUE(read(name)) << name;
    run("simNodeSend can1 n1 185#7570");
    ASSERT_TRUE(waitFor("dbgf si", "\"up\""));
    for (const char *put : {"ao 3", "bo 1", "mbbo 2", "mbboD.B7 1"})
        run(std::string("dbpf ") + put);
    ASSERT_TRUE(waitFor("simNodeShow can1 n1", "node n1: 8 frames"));
    const std::vector<std::string> before = {get("ai"), get("bi"), get("mbbi"), get("mbbiD"), get("si"),
                                             get("ao"), get("bo"), get("mbbo"), get("mbboD")};
    for (const std::string &name : can1Records)
        ASSERT_EQ(get(name + ".STAT"), answer("STRING: \"NO_ALARM\"")) << name;

    // The controller rejoins the bus by itself after 128 runs of recessive
    // bits (11 ms at 125 kbit/s), and records processed after that get no
    // alarm; simulated time is slowed to its least (the rejoin hundreds of
    // minutes of wall time away) until every record has its alarm.
    run("simMode scaled 1e-6");
    run("simBusOff 0 1");
    for (const std::string &name : can1Records) {
        ASSERT_TRUE(waitFor("dbgf " + name + ".STAT", "\"COMM\"")) << name;
        EXPECT_EQ(get(name + ".SEVR"), answer("STRING: \"INVALID\"")) << name;
    }
    run("simMode real");
    ASSERT_TRUE(ioc_->waitError("t810ISR: CANbus OK"));
    const std::vector<std::string> after = {get("ai"), get("bi"), get("mbbi"), get("mbbiD"), get("si"),
                                            get("ao"), get("bo"), get("mbbo"), get("mbboD")};
    EXPECT_EQ(after, before);
    EXPECT_EQ(get("other.STAT"), answer("STRING: \"NO_ALARM\""));
    // the outputs sent nothing in that processing
    EXPECT_EQ(framesOf("can1", "n1").size(), 8u);
    EXPECT_NE(run("t810Report 1").find("'can1' : IP Carrier 0 Slot 1, Bus rate 125 Kbits/sec\n"
                                       "\tMessages Sent       :     8\n"),
              std::string::npos);
    expectCleanExit();
}

TEST(CanIocScripts, BadLinksAreReportedAtInitUnlessSilenced)
{
    const char *const messages[][2] = {
        {"bad:ai", "devAiCan (init_record) bad CAN address"},
        {"bad:ao", "devAoCan (init_record) bad CAN address"},
        {"bad:bi", "devBiCan (init_record) bad CAN address"},
        {"bad:bo", "devBoCan (init_record) bad CAN address"},
        {"bad:mbbi", "devMbbiCan (init_record) bad CAN address"},
        {"bad:mbbo", "devMbboCan (init_record) bad CAN address"},
        {"bad:mbbiD", "devMbbiDirectCan (init_record) bad CAN address"},
        {"bad:mbboD", "devMbboDirectCan (init_record) bad CAN address"},
        {"bad:si", "devSiCan (init_record) bad CAN address"},
        {"bad:status", "devBiTip810: Bad INP field type or value"},
    };
    for (bool silenced : {false, true}) {
        SCOPED_TRACE(silenced ? "silenced" : "loud");
        TempDir dir;
        std::vector<std::string> script = cantest::canDemoPreamble();
        script.insert(script.end(), {"simCarrier 2", "simModule 0 0 can0 500", "simNode can0 n0",
                                     "t810Create \"can0\", 0, 0, 0x60, 500"});
        if (silenced)
            script.push_back("var canSilenceErrors 1");
        script.insert(script.end(), {"dbLoadRecords \"" + cantest::sourceTop() + "/test/ioc/badLinks.db\"", "iocInit",
                                     "dbpf bad:bo 1", "dbpf bad:ai.PROC 1", "dbgf bad:si.PACT",
                                     "simNodeShow can0 n0"});
        cantest::Outcome run = cantest::runCanDemo(dir.path(), {dir.write("st.cmd", cantest::scriptOf(script))});
        EXPECT_EQ(run.status, 0) << run.err;
        // the receive thread's line may come anywhere after iocInit
        size_t started = run.out.find(receiveTaskStarted);
        ASSERT_NE(started, std::string::npos) << run.out;
        run.out.erase(started, std::string(receiveTaskStarted).size());
        // as the framework prints a record's error
        for (const auto &m : messages)
            EXPECT_EQ(cantest::hasRecordError(run.err, m[0], m[1]), !silenced) << m[0] << "\n" << run.err;
        // silenced records initialise and are never processed; loud ones
        // reach no bus either
        EXPECT_EQ(run.err.find("devSiCan") != std::string::npos, !silenced);
        EXPECT_NE(squeezed(run.out).find("dbgf bad:si.PACT " + (silenced ? answer("UCHAR: 1 0x1")
                                                                          : answer("UCHAR: 0 0x0"))),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("node n0: 0 frames received"), std::string::npos) << run.out;
    }
}

// The README's demo: its start-up script, then the tour at the shell, run
// to their end without an error (what it prints depends on its waits, and
// is not compared here).
TEST(CanIocScripts, DemoRunsToItsEnd)
{
    cantest::Outcome run = cantest::runCanDemo(cantest::sourceTop() + "/examples/demo", {"st.cmd"},
                                               "< demo.cmd\n", {"CANDEMO_DBD=" + cantest::canDemoDbd()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("iocRun: All initialization complete\n"), std::string::npos) << run.err;
    size_t started = run.out.find(receiveTaskStarted);
    ASSERT_NE(started, std::string::npos) << run.out;
    run.out.erase(started, std::string(receiveTaskStarted).size());
    EXPECT_NE(run.out.find("\nt810Report 3\n  Receive queue holds 1000 messages"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\tCallbacks registered: \n\t    0x281  0x285  0x286  \n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("Error"), std::string::npos) << run.err;
}

}  // namespace
