// A dump's ring (canDumpRing.h) and filters (canDumpFilter.h): entries in
// the order pushed, a full ring refusing without waiting, the 32-bit
// positions wrapping, two producers at once; candump's filter syntax and
// what each filter passes.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "canDumpFilter.h"
#include "canDumpRing.h"
#include "support/frames.h"

namespace {

using cantest::makeFrame;

// Builds ring entries whose tag can be checked again when they come out: it sits in the seconds,
// in the nanoseconds times 1000 and, cut to eight bits, in the one data byte. fillRefuseEmpty
// needs an empty ring and leaves it empty, so the ring tests can call it repeatedly; the test with
// two producers uses the tag as a sequence number. The filter tests need no ring: they parse a
// text into a DumpFilters and then ask it about sample frames or error bits.
t810::DumpEntry entryOf(unsigned id, unsigned tag = 0)
{
    t810::DumpEntry e{};
    e.stamp.secPastEpoch = tag;
    e.stamp.nsec = tag * 1000;
    e.frame = makeFrame(id, canDataFrame, 1, {static_cast<std::uint8_t>(tag)});
    return e;
}

// Fills the ring, one refusal, then empties it: every entry once, in order.
template <unsigned N>
void fillRefuseEmpty(t810::DumpRing<N> &ring, unsigned base)
{
    // The index doubles as the tag, so the pops below can be matched to their pushes by identifier
    // and by tag. A failed ASSERT returns from this helper only; the calling test goes on.
    for (unsigned i = 0; i < N; ++i) ASSERT_TRUE(ring.push(entryOf(base + i, i))) << i;
    EXPECT_FALSE(ring.push(entryOf(0x7FF))) << "full";
    t810::DumpEntry e;
    for (unsigned i = 0; i < N; ++i) {
        ASSERT_TRUE(ring.pop(e)) << i;
        EXPECT_EQ(e.frame.identifier, base + i);
        EXPECT_EQ(e.stamp.secPastEpoch, i);
        EXPECT_EQ(e.frame.data[0], static_cast<std::uint8_t>(i));
    }
    EXPECT_FALSE(ring.pop(e)) << "empty";
}

// After the first fill, 20 rounds of two entries take 40 more through the 8 slots, so slots are
// reused while the ring is nearly empty; the last fill then shows that all 8 can still be taken.
TEST(DumpRing, KeepsOrderAndRefusesWhenFull)
{
    t810::DumpRing<8> ring;
    t810::DumpEntry e;
    EXPECT_FALSE(ring.pop(e));
    fillRefuseEmpty(ring, 0x100);
    // interleaved: a slot given back is taken again
    for (unsigned round = 0; round < 20; ++round) {
        ASSERT_TRUE(ring.push(entryOf(round)));
        ASSERT_TRUE(ring.push(entryOf(round + 0x400)));
        ASSERT_TRUE(ring.pop(e));
        EXPECT_EQ(e.frame.identifier, round);
        ASSERT_TRUE(ring.pop(e));
        EXPECT_EQ(e.frame.identifier, round + 0x400);
    }
    fillRefuseEmpty(ring, 0x200);
}

TEST(DumpRing, PositionsWrapPastTheTopOfTheirWord)
{
    // From 0xFFFFFFFC the first four entries use up the top positions and the second lap starts at
    // 0; 0xFFFFFFFF wraps after one entry, in the middle of a lap. 0x7FFFFFFE crosses 0x80000000
    // after two, where positions compared as signed numbers would change sign.
    for (epicsUInt32 start : {0xFFFFFFFFu - 3, 0xFFFFFFFFu, 0x7FFFFFFEu}) {
        SCOPED_TRACE(start);
        t810::DumpRing<4> ring(start);
        for (unsigned lap = 0; lap < 5; ++lap) fillRefuseEmpty(ring, 0x10 * (lap + 1));
    }
}

// Two producers (the receive thread and a writer) and the dump's thread at
// once: what the consumer takes plus what was refused is what was offered,
// each producer's entries in its own order. Run under ThreadSanitizer, it
// checks the ring's orderings too.
TEST(DumpRing, TwoProducersAndTheConsumerLoseNothingUncounted)
{
    constexpr unsigned perProducer = 20000;
    t810::DumpRing<64> ring;
    std::atomic<unsigned> refused{0};
    std::atomic<int> producing{2};
    auto produce = [&](unsigned id) {
        for (unsigned i = 0; i < perProducer; ++i)
            if (!ring.push(entryOf(id, i))) refused.fetch_add(1);
        // Comes after the producer's last push, so once the consumer reads 0 no further entry can
        // arrive.
        producing.fetch_sub(1);
    };
    std::thread a(produce, 0x100), b(produce, 0x200);
    unsigned taken = 0;
    unsigned next[2] = {0, 0};
    bool ordered = true;
    t810::DumpEntry e;
    for (;;) {
        // Read before the drain, not after it: if the count is 0 now, all pushes are finished and
        // the loop below empties the ring for good. Read afterwards, it could be 0 because of a
        // push that came just after the failed pop, and that entry would go uncounted.
        const bool done = producing.load() == 0;
        while (ring.pop(e)) {
            ++taken;
            unsigned &expected = next[e.frame.identifier == 0x200];
            // Refused entries leave gaps, so only a step back or a repeat counts as disorder: with
            // 5 expected, 7 is accepted and makes 8 the next expected, after which another 7 would
            // fail.
            if (e.stamp.secPastEpoch < expected) ordered = false;
            expected = e.stamp.secPastEpoch + 1;
        }
        if (done) break;
        std::this_thread::yield();
    }
    a.join();
    b.join();
    EXPECT_EQ(taken + refused.load(), 2 * perProducer);
    EXPECT_TRUE(ordered);
}

// ---- filters ---------------------------------------------------------------

struct FilterCase {
    const char *filters;
    std::vector<canFrame> passed;
    std::vector<canFrame> held;
};

TEST(DumpFilters, PassAsCandumpsDo)
{
    const canFrame d123 = makeFrame(0x123, canDataFrame, 1, {1});
    const canFrame r123 = makeFrame(0x123, canRemoteRequest, 2);
    const canFrame d124 = makeFrame(0x124, canDataFrame, 0);
    const canFrame d1FF = makeFrame(0x1FF, canDataFrame, 0);
    const canFrame d200 = makeFrame(0x200, canDataFrame, 0);
    const canFrame r7FF = makeFrame(0x7FF, canRemoteRequest, 0);
    const canFrame d000 = makeFrame(0x000, canDataFrame, 0);
    // The identifier, with 0x40000000 added for a remote request, must agree with the filter under
    // the mask: 0x1FF & 0x700 is 0x100, so 100:700 passes it, while 0x200 stays 0x200 and is held.
    // '~' inverts a filter, and one match among several filters is enough.
    const FilterCase cases[] = {
        {"", {d123, r123, d124, d1FF, d200, r7FF, d000}, {}},
        {"123:7FF", {d123, r123}, {d124, d1FF, d200, r7FF, d000}},
        {"123:7ff", {d123, r123}, {d124, d200}},
        {"123~7FF", {d124, d1FF, d200, r7FF, d000}, {d123, r123}},
        {"100:700", {d123, r123, d124, d1FF}, {d200, r7FF, d000}},
        {"100:700,200:7FF", {d123, d1FF, d200}, {r7FF, d000}},
        {"123:400007FF", {d123}, {r123, d124}},
        {"40000123:400007FF", {r123}, {d123}},
        {"0:40000000", {d123, d124, d200, d000}, {r123, r7FF}},
        {"40000000:40000000", {r123, r7FF}, {d123, d000}},
        {"0:0", {d123, r123, r7FF, d000}, {}},
        {"0~0", {}, {d123, r123, r7FF, d000}},
        {"123:7FF,123~7FF", {d123, d124, r7FF}, {}},
        // an extended identifier's flag never matches a standard frame
        {"80000123:800007FF", {}, {d123, r123}},
        {"00000123:FFFFFFFF", {d123}, {r123}},
    };
    for (const FilterCase &c : cases) {
        SCOPED_TRACE(c.filters);
        t810::DumpFilters filters;
        ASSERT_EQ(t810::parseDumpFilters(c.filters, filters), nullptr);
        for (const canFrame &f : c.passed) EXPECT_TRUE(filters.passes(f)) << std::hex << f.identifier;
        for (const canFrame &f : c.held) EXPECT_FALSE(filters.passes(f)) << std::hex << f.identifier;
    }
    // A null text is accepted and means no filters, like the empty string in the table.
    t810::DumpFilters none;
    ASSERT_EQ(t810::parseDumpFilters(nullptr, none), nullptr);
    EXPECT_EQ(none.count, 0u);
    EXPECT_TRUE(none.passes(d123));
}

/* Error events: all of them without filters; with filters only those
 * whose class bits the "#mask" has (candump's error mask), and with an
 * error mask alone every frame still passes, as in candump. */
TEST(DumpFilters, ErrorEventsPassByTheirClassAsCandumpsErrorMaskLetsThem)
{
    constexpr epicsUInt32 controller = 0x04, busOff = 0x40, restarted = 0x100;
    const canFrame d123 = makeFrame(0x123, canDataFrame, 1, {1});
    // "#104" is 0x100 | 0x04, so controller and restarted share a bit with it and busOff, 0x40,
    // does not. "#0" differs from having no mask: it holds back the events that an empty text lets
    // through.
    const struct {
        const char *filters;
        std::vector<epicsUInt32> passed, held;
        bool framesPass;
    } cases[] = {
        {"", {controller, busOff, restarted}, {}, true},
        {"123:7FF", {}, {controller, busOff, restarted}, true},
        {"#FFFFFFFF", {controller, busOff, restarted}, {}, true},
        {"#40", {busOff}, {controller, restarted}, true},
        {"124:7FF,#104", {controller, restarted}, {busOff}, false},
        {"#0", {}, {controller, busOff, restarted}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filters);
        t810::DumpFilters filters;
        ASSERT_EQ(t810::parseDumpFilters(c.filters, filters), nullptr);
        for (epicsUInt32 bits : c.passed) EXPECT_TRUE(filters.passesError(bits)) << std::hex << bits;
        for (epicsUInt32 bits : c.held) EXPECT_FALSE(filters.passesError(bits)) << std::hex << bits;
        EXPECT_EQ(filters.passes(d123), c.framesPass);
    }
}

TEST(DumpFilters, RefusedTextsSayWhyAndLeaveTheFilters)
{
    // The reason depends on where reading stops: in 0x123 the identifier is just 0 and x stands
    // where ':' or '~' is due; in 7FG the mask is 7F and G stands where ',' is due.
    const struct {
        const char *text;
        const char *reason;
    } cases[] = {
        {"123", "':' or '~'"},
        {"123:", "mask"},
        {":7FF", "identifier"},
        {"123:7FF,", "identifier"},
        {",123:7FF", "identifier"},
        {"123:7FF;200:7FF", "','"},
        {"123=7FF", "':' or '~'"},
        {"123:7FG", "','"},
        {"123456789:7FF", "identifier"},
        {"123:123456789", "mask"},
        {"0x123:7FF", "':' or '~'"},
        {"#", "error mask"},
        {"#123456789", "error mask"},
        {"#4,#40", "one error mask"},
        {"123:7FF,#", "error mask"},
        {"j", "join"},
        {"123:7FF,J", "join"},
        {"123 :7FF", "':' or '~'"},
        {"1:1,2:2,3:3,4:4,5:5,6:6,7:7,8:8,9:9,A:A,B:B,C:C,D:D,E:E,F:F,10:10,11:11", "16"},
    };
    for (const auto &c : cases) {
        t810::DumpFilters filters;
        // One valid filter goes in first, so that a refused text stored in part would show:
        // "123:7FF," fails only at its end, when 0x123 could already have replaced the 7.
        ASSERT_EQ(t810::parseDumpFilters("7:7", filters), nullptr);
        const char *why = t810::parseDumpFilters(c.text, filters);
        ASSERT_NE(why, nullptr) << "'" << c.text << "' was accepted";
        EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.text << ": " << why;
        EXPECT_EQ(filters.count, 1u) << c.text;
        EXPECT_EQ(filters.filter[0].id, 7u) << c.text;
    }
    // Sixteen filters are the most accepted; the last text of the table has one more.
    t810::DumpFilters sixteen;
    EXPECT_EQ(t810::parseDumpFilters("1:1,2:2,3:3,4:4,5:5,6:6,7:7,8:8,9:9,A:A,B:B,C:C,D:D,E:E,F:F,10:10",
                                     sixteen),
              nullptr);
    EXPECT_EQ(sixteen.count, 16u);
}

}  // namespace
