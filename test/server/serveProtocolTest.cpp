// The server's protocol (canServeProtocol.h): a stream cut into messages
// wherever it is split, the limits and the bytes that refuse a stream;
// every command's reading and refusals; the messages the server writes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canServeProtocol.h"
#include "support/frames.h"

namespace {

using namespace t810::serve;
using cantest::makeFrame;
using Verdict = MessageReader::Verdict;

// What a reader made of a whole stream: the messages completed before any refusal, and the verdict
// of the last take. It starts as more, so an empty stream counts as unfinished, not refused.
struct Read {
    std::vector<std::string> messages;
    Verdict last = Verdict::more;
};

// The stream in pieces of the sizes given (the last repeated).
Read readIn(const std::string &stream, std::vector<size_t> sizes)
{
    MessageReader reader;
    Read read;
    size_t at = 0, piece = 0;
    // A refusal ends the stream for good, so the remaining pieces are not offered; messages
    // completed earlier stay in the result.
    while (at < stream.size() && read.last != Verdict::overlong && read.last != Verdict::notProtocol) {
        // The index stops at the last size, and the piece is cut to what is left: for a 20-byte
        // stream {5, 20} gives 5 and then 15 bytes, {1} gives 20 single bytes. sizes needs at
        // least one entry and its last must not be 0, or the loop would not advance.
        const size_t size = std::min(sizes[std::min(piece++, sizes.size() - 1)], stream.size() - at);
        size_t offset = 0;
        // take returns as soon as a message is complete, so one piece may need several calls, each
        // starting where the previous one stopped.
        while (offset < size) {
            size_t used;
            read.last = reader.take(stream.data() + at + offset, size - offset, used);
            offset += used;
            // Copied before the next take, so the result does not depend on what the reader holds
            // afterwards.
            if (read.last == Verdict::message) read.messages.emplace_back(reader.text(), reader.length());
            if (read.last == Verdict::overlong || read.last == Verdict::notProtocol) break;
        }
        at += size;
    }
    return read;
}

TEST(ServeReader, SplitsAStreamIntoTheSameMessagesWhereverItIsCut)
{
    // Blanks, tabs and newlines between messages are skipped. Inside one, the blanks next to the
    // brackets are dropped, so "<  send 123 2 1 f1  >" must come out as "send 123 2 1 f1".
    const std::string stream = "< open can0 >< rawmode >\n\t <  send 123 2 1 f1  > < echo >";
    const std::vector<std::string> expected = {"open can0", "rawmode", "send 123 2 1 f1", "echo"};
    EXPECT_EQ(readIn(stream, {stream.size()}).messages, expected);
    EXPECT_EQ(readIn(stream, {1}).messages, expected);
    // Each two-piece split with both pieces non-empty, so the cut falls once at every place:
    // inside a word, beside a bracket and between messages.
    for (size_t cut = 1; cut < stream.size(); ++cut)
        EXPECT_EQ(readIn(stream, {cut, stream.size()}).messages, expected) << "cut at " << cut;
}

TEST(ServeReader, TakesAMessageOfTheLimitAndRefusesOneByteMore)
{
    // The limit counts both brackets, which leaves messageLimit - 2 bytes of text.
    const std::string longest = "<" + std::string(messageLimit - 2, 'a') + ">";
    Read read = readIn(longest, {longest.size()});
    ASSERT_EQ(read.messages.size(), 1u);
    EXPECT_EQ(read.messages[0].size(), messageLimit - 2);

    const std::string over = "<" + std::string(messageLimit - 1, 'a') + ">";
    // Fed byte by byte, so the reader has to keep its count across calls; no single piece is too
    // long by itself.
    read = readIn(over, {1});
    EXPECT_EQ(read.last, Verdict::overlong);
    EXPECT_TRUE(read.messages.empty());
}

TEST(ServeReader, RefusesBytesOutsideTheProtocolAndStaysRefused)
{
    struct Case {
        const char *name;
        // A std::string rather than a C string, so that a case can hold a NUL; that case gives its
        // length, 8 characters and the NUL making 9.
        std::string stream;
    };
    // The first three put the bad byte after a complete message, the others within an open one,
    // since the reader accepts different bytes in the two places.
    const Case cases[] = {
        {"text between messages", "< echo > x"},
        {"a stray closing bracket", "< echo > >"},
        {"a NUL byte between", std::string("< echo >\0", 9)},
        {"a control byte inside", "< ec\x01ho >"},
        {"a byte above 0x7E inside", "< ec\xffho >"},
        {"an opening bracket inside", "< ec<ho >"},
    };
    for (const Case &c : cases) {
        const Read read = readIn(c.stream, {c.stream.size()});
        EXPECT_EQ(read.last, Verdict::notProtocol) << c.name;
    }
    MessageReader reader;
    size_t used;
    EXPECT_EQ(reader.take("x", 1, used), Verdict::notProtocol);
    // The message is well formed, so only the remembered refusal can reject it.
    EXPECT_EQ(reader.take("< echo >", 8, used), Verdict::notProtocol) << "refused for good";
}

TEST(ServeReader, AMillionMessagesInOneStream)
{
    const std::string one = "< send 123 2 1 f1 >";
    std::string chunk;
    for (int i = 0; i < 1000; ++i) chunk += one;
    // One reader serves all 1000 rounds of 1000 messages, so anything left over from one message
    // would spoil a later one.
    MessageReader reader;
    long messages = 0, right = 0;
    for (int round = 0; round < 1000; ++round) {
        size_t offset = 0;
        while (offset < chunk.size()) {
            size_t used;
            const Verdict verdict = reader.take(chunk.data() + offset, chunk.size() - offset, used);
            // These must end the test at once: after a refusal the reader may take no more bytes,
            // and the loop would then never reach the end of the chunk.
            ASSERT_NE(verdict, Verdict::overlong);
            ASSERT_NE(verdict, Verdict::notProtocol);
            offset += used;
            if (verdict != Verdict::message) continue;
            ++messages;
            Command c;
            // Adds 1 for a message read correctly, else 0. The && chain looks at the command's
            // fields only once parseCommand has returned null, its sign of success.
            right += parseCommand(reader.text(), reader.length(), c) == nullptr && c.kind == Kind::send &&
                     c.frame.identifier == 0x123 && c.frame.length == 2 && c.frame.data[1] == 0xF1;
        }
    }
    EXPECT_EQ(messages, 1000000);
    EXPECT_EQ(right, 1000000);
}

// Parses a text that must be accepted. It uses EXPECT because googletest's ASSERT macros return
// without a value and so cannot stand in a function that returns one.
Command parsed(const char *text)
{
    Command c;
    const char *why = parseCommand(text, strlen(text), c);
    EXPECT_EQ(why, nullptr) << text << ": " << (why ? why : "");
    return c;
}

bool sameFrame(const canFrame &a, const canFrame &b)
{
    // A remote request has a length but no data, so its bytes are left out: memcmp over 0 bytes
    // reports equal. For a data frame only the first length bytes count.
    return a.identifier == b.identifier && a.rtr == b.rtr && a.length == b.length &&
           memcmp(a.data, b.data, a.rtr == canDataFrame ? a.length : 0) == 0;
}

TEST(ServeCommand, ReadsFramesInEachFormClientsWrite)
{
    struct Case {
        const char *text;
        canFrame frame;
    };
    // A remote request is told in two ways: by 40000000 added to the identifier, or by a length
    // above 0 with no bytes after it. Hence "send 0 0" is a data frame, while "send 40000123 0" is
    // a remote request. The flag must be gone from the identifier that is stored.
    const Case cases[] = {
        {"send 123 2 1 f1", makeFrame(0x123, canDataFrame, 2, {0x01, 0xF1})},   // python-can's
        {"send 7FF 8 11 22 33 44 55 66 77 88",
         makeFrame(0x7FF, canDataFrame, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})},
        {"send 0 0", makeFrame(0, canDataFrame, 0)},
        {"send 40000123 4", makeFrame(0x123, canRemoteRequest, 4)},       // Linux's flag
        {"send 123 4", makeFrame(0x123, canRemoteRequest, 4)},            // python-can's remote frame
        {"send 40000123 0", makeFrame(0x123, canRemoteRequest, 0)},
        {"update 305 1 7", makeFrame(0x305, canDataFrame, 1, {7})},
    };
    for (const Case &c : cases) {
        const Command command = parsed(c.text);
        EXPECT_TRUE(sameFrame(command.frame, c.frame)) << c.text;
        EXPECT_EQ(command.identifier, c.frame.identifier) << c.text;
    }
}

TEST(ServeCommand, ReadsEveryOtherCommand)
{
    struct Case {
        const char *text;
        Kind kind;
        epicsUInt32 identifier;
        epicsUInt32 interval;
    };
    // Seconds and microseconds are joined into one interval: "subscribe 1 500000 190" gives 1 *
    // 1000000 + 500000 = 1500000. The argument of statistics is kept as written, so 250 stays 250
    // in the same field. Commands without an identifier or interval must leave 0 there.
    const Case cases[] = {
        {"rawmode", Kind::rawMode, 0, 0},
        {"bcmmode", Kind::bcmMode, 0, 0},
        {"controlmode", Kind::controlMode, 0, 0},
        {"isotpmode", Kind::isotpMode, 0, 0},
        {"echo", Kind::echo, 0, 0},
        {"statistics 250", Kind::statistics, 0, 250},
        {"subscribe 1 500000 190", Kind::subscribe, 0x190, 1500000},
        {"unsubscribe 190", Kind::unsubscribe, 0x190, 0},
        {"add 0 100000 305 2 a b", Kind::add, 0x305, 100000},
        {"delete 305", Kind::remove, 0x305, 0},
        {"filter 0 20000 201 1 ff", Kind::filter, 0x201, 20000},
        {"can0 B 500000 0 0 0 0 0", Kind::busSettings, 0, 0},
        {"can0 C 0 0 0", Kind::busSettings, 0, 0},
    };
    for (const Case &c : cases) {
        const Command command = parsed(c.text);
        EXPECT_EQ(command.kind, c.kind) << c.text;
        EXPECT_EQ(command.identifier, c.identifier) << c.text;
        EXPECT_EQ(command.intervalUs, c.interval) << c.text;
    }
    // 16 characters, the longest bus name accepted; the refusal test tries one of 17.
    const Command open = parsed("open abcdefghijklmnop");
    EXPECT_EQ(open.kind, Kind::open);
    EXPECT_STREQ(open.busName, "abcdefghijklmnop");
    // A filter's mask bytes are stored as the data of its frame.
    const Command filter = parsed("filter 0 0 201 2 ff 0f");
    EXPECT_EQ(filter.frame.data[0], 0xFF);
    EXPECT_EQ(filter.frame.data[1], 0x0F);
}

TEST(ServeCommand, RefusesWithTheReason)
{
    struct Case {
        const char *text;
        const char *reason;
    };
    // Each reason is only a part of the expected text, so the rest of the wording may change.
    // Several inputs lie just past a limit: 800 after 7FF, length 9 after 8, 1000000 microseconds
    // after 999999, 4001 seconds after 4000.
    const Case cases[] = {
        {"", "empty"},
        {"hello", "unknown command"},
        {"open", "one bus name"},
        {"open a b", "one bus name"},
        {"open abcdefghijklmnopq", "longer than 16"},
        {"rawmode now", "no arguments"},
        {"send", "not a hex number"},
        {"send 12g 0", "not a hex number"},
        {"send 123456789 0", "not a hex number"},
        {"send 800 0", "above 7FF"},
        {"send 80000123 0", "extended"},
        {"send 20000123 0", "error frames"},
        {"send 123", "length"},
        {"send 123 9", "length"},
        {"send 123 2 1", "differs"},
        {"send 123 1 1 2", "differs"},
        {"send 123 1 100", "data byte"},
        {"send 123 1 x", "data byte"},
        {"send 40000123 1 5", "no data bytes"},
        {"subscribe 0 1000000 190", "999999"},
        {"subscribe 4001 0 190", "4000"},
        {"subscribe 0 0", "takes seconds"},
        {"subscribe 0 0 190 1", "takes seconds"},
        {"add 99999999999 0 305 0", "interval"},
        {"delete", "one identifier"},
        {"statistics", "interval in ms"},
        {"statistics -1", "interval in ms"},
        {"filter 0 0 201 2", "mask bytes"},
        {"send 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "too many words"},
    };
    for (const Case &c : cases) {
        Command command;
        const char *why = parseCommand(c.text, strlen(c.text), command);
        // ASSERT, because strstr and strpbrk below must not be given a null pointer.
        ASSERT_NE(why, nullptr) << c.text;
        EXPECT_NE(strstr(why, c.reason), nullptr) << c.text << ": " << why;
        EXPECT_EQ(strpbrk(why, "<>"), nullptr) << "a reason cannot hold a bracket: " << why;
    }
}

TEST(ServeFormat, WritesFramesEventsAndStatisticsAsClientsReadThem)
{
    char out[outLimit];
    struct Case {
        canFrame frame;
        const char *text;
    };
    // Identifiers are padded to three digits, and a remote request gets 40000000 added and no
    // bytes. With no bytes, the blank on each side of the data remains, giving two before the
    // bracket. A length of 12 still writes just the 8 bytes a frame can hold.
    const Case cases[] = {
        {makeFrame(0x123, canDataFrame, 4, {0x1A, 0x22, 0x03, 0x44}), "< frame 123 23.424242 1A220344 >"},
        {makeFrame(0x5, canDataFrame, 0), "< frame 005 23.424242  >"},
        {makeFrame(0x7FF, canDataFrame, 12, {1, 2, 3, 4, 5, 6, 7, 8}), "< frame 7FF 23.424242 0102030405060708 >"},
        {makeFrame(0x123, canRemoteRequest, 4), "< frame 40000123 23.424242  >"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(formatFrame(c.frame, 23, 424242, out), strlen(c.text));
        EXPECT_STREQ(out, c.text);
    }
    // The fraction is padded to six digits: 5 microseconds must read .000005, not .5.
    formatFrame(makeFrame(0x1, canDataFrame, 1, {9}), 1700000000, 5, out);
    EXPECT_STREQ(out, "< frame 001 1700000000.000005 09 >");

    // Events are written as error messages with eight data bytes. canBusError and canBusOk share
    // the identifier 20000004, so a client can tell them apart only by the second byte, 0C or 40.
    formatBusEvent(canBusOff, 1, 2, out);
    EXPECT_STREQ(out, "< error 20000040 1.000002 0000000000000000 >");
    formatBusEvent(canBusError, 1, 2, out);
    EXPECT_STREQ(out, "< error 20000004 1.000002 000C000000000000 >");
    formatBusEvent(canBusOk, 1, 2, out);
    EXPECT_STREQ(out, "< error 20000004 1.000002 0040000000000000 >");
    // The largest 32-bit value, which would come out as -1 if it were printed as signed.
    formatStat(4294967295u, 2, 3, 4, out);
    EXPECT_STREQ(out, "< stat 4294967295 2 3 4 >");
}

} // namespace
