// The frame text of canSend and canDump (canFrameText.h): the forms read
// and those refused, each refusal with its reason; what is written for
// every kind of frame, received length codes above 8 included; and a
// written text read back as the same frame.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canFrameText.h"
#include "support/frames.h"

namespace {

using cantest::makeFrame;

// Turns frames into text and text into frames, and compares frames by the fields that count for
// their kind. textOf also checks the length formatFrameText returns, which must leave out the
// terminating null, so the formatting tests cover it as they go. Two tables drive the parser, one
// with the frame a text must give, the other with a part of the refusal's reason. The last test
// sends the formatter's output through the parser, so the two must agree on the notation.
std::string textOf(const canFrame &frame)
{
    char text[t810::frameTextSize];
    const size_t length = t810::formatFrameText(frame, text);
    EXPECT_EQ(length, std::string(text).size());
    return text;
}

bool sameFrame(const canFrame &a, const canFrame &b)
{
    if (a.identifier != b.identifier || a.rtr != b.rtr || a.length != b.length) return false;
    // A remote request carries no data, so its bytes are left out of the comparison. Length codes
    // 9 to 15 still mean 8 bytes: at length 12 the loop ends at i = 8.
    for (unsigned i = 0; a.rtr == canDataFrame && i < a.length && i < 8; ++i)
        if (a.data[i] != b.data[i]) return false;
    return true;
}

std::string describe(const canFrame &f)
{
    // The identifier comes out in decimal: 0x123 prints as 291.
    return std::to_string(f.identifier) + (f.rtr == canRemoteRequest ? " R" : " D") + " len " +
           std::to_string(f.length);
}

struct Good {
    const char *text;
    canFrame frame;
};

// The digit after '_' is the length code itself, not a count of further bytes: 0102030405060708_c
// gives length 12 with 8 data bytes. Dots are optional at each byte boundary, so DEAD.BEEF equals
// DEADBEEF.
const Good goodForms[] = {
    {"123#DEADBEEF", makeFrame(0x123, canDataFrame, 4, {0xDE, 0xAD, 0xBE, 0xEF})},
    {"123#DE.AD.BE.EF", makeFrame(0x123, canDataFrame, 4, {0xDE, 0xAD, 0xBE, 0xEF})},
    {"123#DEAD.BEEF", makeFrame(0x123, canDataFrame, 4, {0xDE, 0xAD, 0xBE, 0xEF})},
    {"123#deadbeef", makeFrame(0x123, canDataFrame, 4, {0xDE, 0xAD, 0xBE, 0xEF})},
    {"123#", makeFrame(0x123, canDataFrame, 0)},
    {"123#R", makeFrame(0x123, canRemoteRequest, 0)},
    {"123#r", makeFrame(0x123, canRemoteRequest, 0)},
    {"123#R4", makeFrame(0x123, canRemoteRequest, 4)},
    {"7FF#R8", makeFrame(0x7FF, canRemoteRequest, 8)},
    {"000#00", makeFrame(0x000, canDataFrame, 1, {0x00})},
    {"7fF#0102030405060708", makeFrame(0x7FF, canDataFrame, 8, {1, 2, 3, 4, 5, 6, 7, 8})},
    {"456#01.02.03.04.05.06.07.08", makeFrame(0x456, canDataFrame, 8, {1, 2, 3, 4, 5, 6, 7, 8})},
    {"321#0102030405060708_c", makeFrame(0x321, canDataFrame, 12, {1, 2, 3, 4, 5, 6, 7, 8})},
    {"321#01.02.03.04.05.06.07.08_9", makeFrame(0x321, canDataFrame, 9, {1, 2, 3, 4, 5, 6, 7, 8})},
    {"321#R8_F", makeFrame(0x321, canRemoteRequest, 15)},
};

struct Refused {
    const char *text;
    const char *reason;   // a part of the reason given
};

// The reason names the part that failed: 123#R4_C is refused for its length, as a '_' code can
// follow only R8, while 123#R8_8 gets as far as the code and fails because 8 is below 9.
const Refused refusedForms[] = {
    {"", "no frame"},
    {"123", "no '#'"},
    {"12#00", "three hex digits"},
    {"1234#00", "three hex digits"},
    {"12345678#00", "extended"},
    {"800#", "above 7FF"},
    {"FFF#R", "above 7FF"},
    {"12G#00", "three hex digits"},
    {" 123#00", "three hex digits"},
    {"123##0011", "CAN FD"},
    {"123#DEA", "odd"},
    {"123#D", "odd"},
    {"123#DE.A", "odd"},
    {"123#D.EA", "odd"},
    {"123#0102030405060708.09", "more than 8"},
    {"123#010203040506070809", "more than 8"},
    {"123#.DE", "'.'"},
    {"123#DE.", "'.'"},
    {"123#DE..AD", "'.'"},
    {"123#GG", "hex digits"},
    {"123#DE AD", "hex digits"},
    {"123#R9", "0 to 8"},
    {"123#R10", "0 to 8"},
    {"123#RX", "0 to 8"},
    {"123#R4 ", "0 to 8"},
    {"123#11223344556677_C", "follows 8 data bytes"},
    {"123#1122334455667788_8", "9 to F"},
    {"123#1122334455667788_", "9 to F"},
    {"123#1122334455667788_CC", "9 to F"},
    {"123#1122334455667788_G", "9 to F"},
    {"123#R8_8", "9 to F"},
    {"123#R8_", "9 to F"},
    {"123#R4_C", "0 to 8"},
};

TEST(FrameText, EachAcceptedFormGivesItsFrame)
{
    for (const Good &g : goodForms) {
        // Starts from an identifier and a length that no entry of goodForms has, so a parser that
        // left either unset would fail the comparison.
        canFrame frame = makeFrame(0x555, canRemoteRequest, 7);
        EXPECT_EQ(t810::parseFrameText(g.text, frame), nullptr) << g.text;
        EXPECT_TRUE(sameFrame(frame, g.frame)) << g.text << ": " << describe(frame);
    }
}

TEST(FrameText, EachRefusedFormSaysWhyAndLeavesTheFrame)
{
    for (const Refused &r : refusedForms) {
        const canFrame before = makeFrame(0x555, canDataFrame, 2, {0xAA, 0xBB});
        canFrame frame = before;
        const char *why = t810::parseFrameText(r.text, frame);
        // Has to end the test on null, since the std::string built from this pointer below needs a
        // real text.
        ASSERT_NE(why, nullptr) << "'" << r.text << "' was accepted";
        EXPECT_NE(std::string(why).find(r.reason), std::string::npos)
            << "'" << r.text << "': " << why;
        EXPECT_TRUE(sameFrame(frame, before)) << r.text;
    }
    canFrame frame{};
    EXPECT_NE(t810::parseFrameText(nullptr, frame), nullptr);
}

TEST(FrameText, WritesUpperCaseWithoutDotsAndLengthCodesAbove8AsCandump)
{
    const struct {
        canFrame frame;
        const char *text;
    } cases[] = {
        {makeFrame(0x123, canDataFrame, 4, {0xde, 0xad, 0xbe, 0xef}), "123#DEADBEEF"},
        {makeFrame(0x001, canDataFrame, 0), "001#"},
        {makeFrame(0x7FF, canDataFrame, 8, {0, 1, 2, 3, 0xA, 0xB, 0xC, 0xFF}), "7FF#000102030A0B0CFF"},
        {makeFrame(0x0AB, canRemoteRequest, 0), "0AB#R"},
        {makeFrame(0x0AB, canRemoteRequest, 5), "0AB#R5"},
        {makeFrame(0x0AB, canRemoteRequest, 8), "0AB#R8"},
        // what a controller reports: length codes 9 to 15 carry 8 bytes
        {makeFrame(0x321, canDataFrame, 12, {1, 2, 3, 4, 5, 6, 7, 8}), "321#0102030405060708_C"},
        {makeFrame(0x321, canDataFrame, 9, {1, 2, 3, 4, 5, 6, 7, 8}), "321#0102030405060708_9"},
        {makeFrame(0x321, canRemoteRequest, 15), "321#R8_F"},
    };
    for (const auto &c : cases) EXPECT_EQ(textOf(c.frame), c.text) << describe(c.frame);
    // the longest text fits the size given
    EXPECT_EQ(std::string("7FF#0102030405060708_F").size() + 1, t810::frameTextSize);
}

/* Every frame canDump writes, each length code 0 to 15 of either kind,
 * reads back as that frame: a dump line can be sent again. */
TEST(FrameText, EveryFrameCanDumpWritesReadsBackFromItsText)
{
    std::vector<canFrame> frames;
    // Each length gives two frames, 32 in all; the data frames' identifiers run from 0x7F0 to
    // 0x7FF, the top of the standard range.
    for (unsigned length = 0; length <= 15; ++length) {
        frames.push_back(makeFrame(0x100 + length, canRemoteRequest, length));
        std::vector<std::uint8_t> bytes;
        // The bytes all differ, so a swapped one shows: i = 1 gives 0x5A ^ 0x25 = 0x7F, and at i =
        // 7 the product is 259, so the cast keeps 0x59 of 0x159. No more than 8 bytes are made,
        // though the length goes on to 15.
        for (unsigned i = 0; i < length && i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(0x5A ^ (i * 37)));
        frames.push_back(makeFrame(0x7F0 + length, canDataFrame, length, bytes));
    }
    for (const canFrame &f : frames) {
        // Identifier 0 occurs in none of the frames, so a parse that wrote nothing cannot pass.
        canFrame back = makeFrame(0, canDataFrame, 0);
        const std::string text = textOf(f);
        EXPECT_EQ(t810::parseFrameText(text.c_str(), back), nullptr) << text;
        EXPECT_TRUE(sameFrame(back, f)) << text;
    }
}

}  // namespace
