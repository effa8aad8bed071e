/* stringin: up to 8 characters from the offset on; with offset 1, data
 * byte 0 selects the frames a record takes. */
#include <string>

#include <gtest/gtest.h>

#include "devsupTest.h"

using namespace devsuptest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// No closing NUL is added, so an eight-letter text fills the eight data bytes exactly and a
// shorter one makes a shorter frame.
Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// address is appended to "bus0:0x<identifier>", so ".1 3" in the third case makes the link
// "bus0:0x502.1 3": offset 1, selector 3.
struct TextCase {
    const char *address;     /* offset and parameter */
    Bytes data;
    const char *val;         /* null: the frame is not taken */
};

// A case's position gives its identifier, 0x500 plus the index. The selectors 259 and -253 both
// equal 3 in their low eight bits, so these cases fail if the parameter is cut down to a byte
// before it is compared.
const TextCase textCases[] = {
    {" 0", text("ABCDEFGH"), "ABCDEFGH"},
    {".0 0", {0x4F, 0x4B, 0x00, 0x58, 0x59}, "OK"},         /* ends at the NUL */
    {".1 3", {0x03, 0x4F, 0x4E, 0x00}, "ON"},
    {".1 3", {0x04, 0x4F, 0x4E, 0x00}, nullptr},            /* another selector */
    {".1 259", {0x03, 0x4F, 0x4E, 0x00}, nullptr},          /* 259 is no byte */
    {".1 -253", {0x03, 0x4F, 0x4E, 0x00}, nullptr},
    {".1 0", {0x00, 0x41}, "A"},
    {".2 7", text("XYABCDEF"), "ABCDEF"},                   /* bytes 0, 1 ignored */
    {".7 0", text("ABCDEFGH"), "H"},
    {" 0", text("HI"), "HI"},                               /* ends with the frame's data */
    {".3 0", text("ABC"), ""},
};

} // namespace

TEST(Stringin, TakesTheTextAtTheOffsetAndOnlyFramesOfItsSelector)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    std::vector<stringinRecord *> records;
    std::vector<cantest::Counter *> watches;
    unsigned id = 0x500;
    for (const TextCase &c : textCases) {
        // VAL starts as "before" so that a frame not taken can be told from one taken with an
        // empty text, as in the last case, where offset 3 lies just past the three bytes of "ABC".
        records.push_back(&makeRecord<stringinRecord>(format("si%x", id), format("bus0:0x%x%s", id, c.address),
                                                      {{"SCAN", "I/O Intr"}, {"VAL", "before"}}));
        ++id;
    }
    ASSERT_TRUE(startIoc());
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(initStatusOf(*records[i]), 0) << textCases[i].address;
        // The watch is added after the records are initialised and so comes behind their own
        // handlers: once it has counted a frame, the record's handler has seen it.
        watches.push_back(&watchFrames(crate.bus(), 0x500 + static_cast<unsigned>(i)));
    }
    for (size_t i = 0; i < records.size(); ++i) peer.send(frame(0x500 + static_cast<unsigned>(i), textCases[i].data));

    for (size_t i = 0; i < records.size(); ++i) ASSERT_TRUE(watches[i]->waitFor(1));
    // The watches prove only that the handlers ran. The processing they queue happens on callback
    // threads, which must be drained before the absence of a completion means anything.
    drainAllCallbacks();
    for (size_t i = 0; i < records.size(); ++i) {
        const TextCase &c = textCases[i];
        SCOPED_TRACE(std::string(c.address) + " " + sim::formatFrame(frame(0x500 + static_cast<unsigned>(i), c.data)));
        const auto done = completionsOf(*records[i]);
        // A frame with another selector must cause no processing at all, not a processing that
        // leaves VAL as it was.
        ASSERT_EQ(done.size(), c.val ? 1u : 0u);
        EXPECT_EQ(locked(*records[i], [](stringinRecord &r) { return std::string(r.val); }),
                  c.val ? c.val : "before");
    }
}

// Both records listen to identifier 0x510, and each frame must process only the record whose
// parameter equals data byte 0.
TEST(Stringin, RecordsSharingAnIdentifierEachTakeTheirOwn)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    auto &three = makeRecord<stringinRecord>("three", "bus0:0x510.1 3", ioIntr);
    auto &four = makeRecord<stringinRecord>("four", "bus0:0x510.1 4", ioIntr);
    ASSERT_TRUE(startIoc());
    for (auto *si : {&three, &four}) ASSERT_EQ(initStatusOf(*si), 0);
    cantest::Counter &frames = watchFrames(crate.bus(), 0x510);
    peer.send(frame(0x510, {0x03, 'T', 'R', 'E'}));
    peer.send(frame(0x510, {0x04, 'V', 'I', 'E', 'R'}));
    ASSERT_TRUE(frames.waitFor(2));   /* both records' handlers are done with both */
    ASSERT_TRUE(waitCompletions(three, 1));
    ASSERT_TRUE(waitCompletions(four, 1));
    // The waits above return at the first completion; draining lets a wrong second one reach the
    // log before the sizes are compared.
    drainAllCallbacks();
    EXPECT_EQ(completionsOf(three).size(), 1u);
    EXPECT_EQ(completionsOf(four).size(), 1u);
    EXPECT_EQ(locked(three, [](stringinRecord &r) { return std::string(r.val); }), "TRE");
    EXPECT_EQ(locked(four, [](stringinRecord &r) { return std::string(r.val); }), "VIER");
}

TEST(Stringin, ReplyOfAnotherSelectorDoesNotCompleteTheRequest)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    // The node answers, but with selector 4 where the record wants 3. The request must stay open
    // until its time-out and then fail with VAL untouched.
    peer.answerRemote(0x520, {0x04, 'N', 'O'});
    auto &si = makeRecord<stringinRecord>("si", "bus0/100:0x520.1 3", {{"VAL", "old"}});
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(si), 0);

    processNow(si);
    ASSERT_TRUE(waitCompletions(si, 1));
    EXPECT_EQ(completionsOf(si)[0].stat, TIMEOUT_ALARM);
    EXPECT_EQ(completionsOf(si)[0].status, -1);
    EXPECT_EQ(locked(si, [](stringinRecord &r) { return std::string(r.val); }), "old");

    // The same record must recover: after the time-out a new request is sent, and this time the
    // reply carries its selector. The log keeps the first completion, so the second is at index 1.
    peer.answerRemote(0x520, {0x03, 'Y', 'E', 'S'});
    processNow(si);
    ASSERT_TRUE(waitCompletions(si, 2));
    EXPECT_EQ(completionsOf(si)[1].stat, NO_ALARM);
    EXPECT_EQ(completionsOf(si)[1].status, 0);
    EXPECT_EQ(locked(si, [](stringinRecord &r) { return std::string(r.val); }), "YES");
}
