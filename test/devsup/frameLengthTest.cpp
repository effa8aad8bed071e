/* A received frame's data bytes from its length on are not part of it
 * (the receive path leaves them undefined): every kind reads them as 0.
 * A length code above 8 carries 8 bytes. */
#include <string>

#include <gtest/gtest.h>

#include "devsupTest.h"

using namespace devsuptest;

namespace {

// Each case gives one record a frame whose bytes past its length hold this nonzero filler, so a
// byte wrongly read changes the value. Frames go straight to the message handlers, the I/O Intr
// records then process, and values are compared once each completion is noted.
constexpr std::uint8_t junk = 0xEE;

/* A data frame of this length code whose other data bytes are junk. */
canFrame frameOf(unsigned id, unsigned length, std::vector<std::uint8_t> carried)
{
    canFrame f{};
    f.identifier = static_cast<epicsUInt16>(id);
    f.rtr = canDataFrame;
    f.length = static_cast<epicsUInt8>(length);
    // All eight bytes are written whatever the length, and bytes not listed become junk; length
    // itself is stored unclamped, so a code such as 12 reaches the handlers.
    for (unsigned i = 0; i < 8; ++i) f.data[i] = i < carried.size() ? carried[i] : junk;
    return f;
}

} // namespace

TEST(FrameLength, BytesBeyondTheFramesLengthReadAsZero)
{
    cantest::Crate crate;
    // Records must be loaded before startIoc, because iocInit is what initialises them.
    auto &integer = makeRecord<aiRecord>("integer", "bus0:0x500 4095", ioIntr);
    auto &single = makeRecord<aiRecord>("single", "bus0:0x501 float", ioIntr);
    auto &twice = makeRecord<aiRecord>("double", "bus0:0x502 double", ioIntr);
    auto &longCode = makeRecord<aiRecord>("longCode", "bus0:0x503.6 4095", ioIntr);
    auto &bit = makeRecord<biRecord>("bit", "bus0:0x504.3 1", ioIntr);
    auto &text = makeRecord<stringinRecord>("text", "bus0:0x505 0", ioIntr);
    auto &selected = makeRecord<stringinRecord>("selected", "bus0:0x506.1 0", ioIntr);
    ASSERT_TRUE(startIoc());
    for (dbCommon *rec : {common(integer), common(single), common(twice), common(longCode), common(bit),
                          common(text), common(selected)})
        ASSERT_EQ(initOf(rec).status, 0) << rec->name;

    // Bytes 12 00 give 0x1200, and masking with 4095 leaves 0x200; the filler would give 0x2EE.
    dispatchAsReceiveThread(crate.bus(), frameOf(0x500, 1, {0x12}));
    dispatchAsReceiveThread(crate.bus(), frameOf(0x501, 2, {0x3F, 0xC0}));
    dispatchAsReceiveThread(crate.bus(), frameOf(0x502, 4, {0x3F, 0xF0, 0x00, 0x00}));
    // Length code 12 still carries bytes 6 and 7, so 0x0ABC is read in full.
    dispatchAsReceiveThread(crate.bus(), frameOf(0x503, 12, {0, 0, 0, 0, 0, 0, 0x0A, 0xBC}));
    // Byte 3 is the first past the length. Bit 1 is set in 0xEE, so a leaked filler byte would
    // read as 1.
    dispatchAsReceiveThread(crate.bus(), frameOf(0x504, 3, {0x00, 0x00, 0x00}));
    dispatchAsReceiveThread(crate.bus(), frameOf(0x505, 2, {'H', 'I'}));
    dispatchAsReceiveThread(crate.bus(), frameOf(0x506, 0, {}));   /* selector 0, no text */

    // Processing completes on the framework's callback threads, so the values are settled only
    // after this wait.
    for (dbCommon *rec : {common(integer), common(single), common(twice), common(longCode), common(bit),
                          common(text), common(selected)})
        ASSERT_TRUE(waitCompletions(rec, 1)) << rec->name;
    EXPECT_EQ(locked(integer, [](aiRecord &r) { return r.rval; }), 0x200);
    // 3F C0 00 00 is 1.5 as a big-endian float; filler in the low bytes would make the exact
    // comparison fail.
    EXPECT_EQ(locked(single, [](aiRecord &r) { return r.val; }), 1.5);
    EXPECT_EQ(locked(twice, [](aiRecord &r) { return r.val; }), 1.0);
    EXPECT_EQ(locked(longCode, [](aiRecord &r) { return r.rval; }), 0xABC);
    EXPECT_EQ(locked(bit, [](biRecord &r) { return r.rval; }), 0u);
    EXPECT_EQ(locked(text, [](stringinRecord &r) { return std::string(r.val); }), "HI");
    EXPECT_EQ(locked(selected, [](stringinRecord &r) { return std::string(r.val); }), "");
}
