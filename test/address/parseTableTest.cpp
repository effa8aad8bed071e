/* Address strings of every shape the parser distinguishes: what it
 * returns, which fields it writes and with what, and which it leaves. */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "addressModel.h"
#include "canBus.h"
#include "fakeBusLookup.h"
#include "testSeams.h"

using addressModel::Outcome;

namespace {

// Each helper returns a fresh Outcome whose optionals are all empty, so a row chains only the
// fields the parse writes and every field it leaves out is checked as untouched. The chained
// setters return a reference to the temporary, which is copied into the table before that
// temporary ends.
Outcome ok() { return Outcome().withStatus(0); }
Outcome noBus() { return Outcome().withStatus(canErrNoBus); }
Outcome bad() { return Outcome().withStatus(canErrAddress); }

// One line of the table. The expected paramText is given as the tail it should show, and the test
// turns it into an index. An empty rest means paramText points at the terminator, which differs
// from null, where it must not be written at all.
struct Row {
    const char *text;
    Outcome want;
    const char *rest;   /* expected paramText, a tail of text; null: untouched */
};

// Fields are listed as they stand after truncation to 16 bits and scaling to seconds. In
// "bus0/500:0x281+3.2 255" the 500 ms become 0.5, the identifier is 0x281 + 3 = 0x284, the offset
// 2 and the parameter 255. Without a '/' the time-out is -1.0, while a '/' with no number gives
// 0.0. Identifier 0xFFFF+1 wraps to 0, and offset 65543 becomes 65543 - 65536 = 7. Rows built with
// bad() still list what was written before the parse stopped, so a failed parse can leave a bus
// name to free.
const Row rows[] = {
    /* the basic shapes */
    {"bus0:0x10 0", ok().name("bus0").time(-1.0).id(0x10).at(0).param(0), ""},
    {"bus0/500:0x281+3.2 255", ok().name("bus0").time(0.5).id(0x284).at(2).param(255), ""},
    {"bus0:0x10 float", ok().name("bus0").time(-1.0).id(0x10).at(0).param(0), "float"},
    {"bus0/:0x100+-1 -4096", ok().name("bus0").time(0.0).id(0xFF).at(0).param(-4096), ""},

    /* where a parse stops, and what it has written by then */
    {nullptr, bad(), nullptr},
    {"", bad(), nullptr},
    {" _-/:+.\t#", bad(), nullptr},
    {"bus0", bad(), nullptr},
    {"  bus0 0x10 0", bad(), nullptr},
    {"bus0/250x:0x10 0", bad().name("bus0").time(0.25), nullptr},
    {"bus0/250", bad().name("bus0").time(0.25), nullptr},
    {"bus0/", bad().name("bus0").time(0.0), nullptr},
    {"bus0//:1 0", bad().name("bus0").time(0.0), nullptr},
    {"bus0:0x10.8 0", bad().name("bus0").time(-1.0).id(0x10).at(8), nullptr},
    {"bus0/20:0x10.-1 0", bad().name("bus0").time(0.02).id(0x10).at(0xFFFF), nullptr},
    {"bus0:0x10", bad().name("bus0").time(-1.0).id(0x10).at(0), nullptr},
    {"bus0:0x10.3", bad().name("bus0").time(-1.0).id(0x10).at(3), nullptr},
    {"bus0:0x10,0", bad().name("bus0").time(-1.0).id(0x10).at(0), nullptr},
    {"bus0:0x10.3x 0", bad().name("bus0").time(-1.0).id(0x10).at(3), nullptr},
    {"bus0:0x10\n0", bad().name("bus0").time(-1.0).id(0x10).at(0), nullptr},
    {"nobus:0x10.1 7 x", noBus().name("nobus").time(-1.0).id(0x10).at(1).param(7), " x"},
    {"Bus0:0x10 0", noBus().name("Bus0").time(-1.0).id(0x10).at(0).param(0), ""},

    /* the bus name */
    {"  _#bus0:0x10 0", ok().name("bus0").time(-1.0).id(0x10).at(0).param(0), ""},
    {"_bus0:0x10 0", ok().name("bus0").time(-1.0).id(0x10).at(0).param(0), ""},
    {"bus 0:0x10 0", ok().name("bus 0").time(-1.0).id(0x10).at(0).param(0), ""},
    {"x.y+z:1 0", ok().name("x.y+z").time(-1.0).id(1).at(0).param(0), ""},
    {"B/1:2 3", ok().name("B").time(0.001).id(2).at(0).param(3), ""},
    {"\xC3\xA9" "can1:1 0", ok().name("can1").time(-1.0).id(1).at(0).param(0), ""},
    {"bu\xC3s:1 0", noBus().name("bu\xC3s").time(-1.0).id(1).at(0).param(0), ""},

    /* identifier: sums, wrapping, signs, bases, no range check */
    {"bus0:0x100+0x20+3 0", ok().name("bus0").time(-1.0).id(0x123).at(0).param(0), ""},
    {"bus0:0x10+-1 0", ok().name("bus0").time(-1.0).id(0xF).at(0).param(0), ""},
    {"bus0:0xFFFF+1 0", ok().name("bus0").time(-1.0).id(0).at(0).param(0), ""},
    {"bus0:1+2147483647 0", ok().name("bus0").time(-1.0).id(0).at(0).param(0), ""},
    {"bus0:1+-9999999999 0", ok().name("bus0").time(-1.0).id(1).at(0).param(0), ""},
    {"bus0:0x800 0", ok().name("bus0").time(-1.0).id(0x800).at(0).param(0), ""},
    {"bus0:0x12345 0", ok().name("bus0").time(-1.0).id(0x2345).at(0).param(0), ""},
    {"bus0:-1 0", ok().name("bus0").time(-1.0).id(0xFFFF).at(0).param(0), ""},
    {"bus0:-4294967295 0", ok().name("bus0").time(-1.0).id(1).at(0).param(0), ""},
    {"bus0:-4294967296 0", ok().name("bus0").time(-1.0).id(0xFFFF).at(0).param(0), ""},
    {"bus0:4294967296 0", ok().name("bus0").time(-1.0).id(0xFFFF).at(0).param(0), ""},
    {"bus0:010 0", ok().name("bus0").time(-1.0).id(8).at(0).param(0), ""},
    {"bus0: 0x10 0", ok().name("bus0").time(-1.0).id(0x10).at(0).param(0), ""},
    {"bus0:09 0", bad().name("bus0").time(-1.0).id(0).at(0), nullptr},
    {"bus0:0x 0", bad().name("bus0").time(-1.0).id(0).at(0), nullptr},
    {"bus0:0xg 0", bad().name("bus0").time(-1.0).id(0).at(0), nullptr},
    {"bus0:x 5", bad().name("bus0").time(-1.0).id(0).at(0), nullptr},
    {"bus0:/1 0", bad().name("bus0").time(-1.0).id(0).at(0), nullptr},
    {"bus0: 5", bad().name("bus0").time(-1.0).id(5).at(0), nullptr},
    {"bus0:1+ 0", bad().name("bus0").time(-1.0).id(1).at(0), nullptr},
    {"bus0:+ 0", bad().name("bus0").time(-1.0).id(0).at(0), nullptr},

    /* offset */
    {"bus0:0x10.7 0", ok().name("bus0").time(-1.0).id(0x10).at(7).param(0), ""},
    {"bus0:0x10.7\t1", ok().name("bus0").time(-1.0).id(0x10).at(7).param(1), ""},
    {"bus0:0x10.65536 0", ok().name("bus0").time(-1.0).id(0x10).at(0).param(0), ""},
    {"bus0:0x10.65543 0", ok().name("bus0").time(-1.0).id(0x10).at(7).param(0), ""},
    {"bus0:0x10.0x5 0", ok().name("bus0").time(-1.0).id(0x10).at(5).param(0), ""},
    /* an empty offset reads as 0, but the reader skips the blank first */
    {"bus0:1. 0", bad().name("bus0").time(-1.0).id(1).at(0), nullptr},
    {"bus0:1.\tfloat", ok().name("bus0").time(-1.0).id(1).at(0).param(0), "float"},

    /* time-out: milliseconds, saturated at 32 bits */
    {"bus0/99999999999:1 0", ok().name("bus0").time(2147483.647).id(1).at(0).param(0), ""},
    {"bus0/-99999999999:1 0", ok().name("bus0").time(-2147483.648).id(1).at(0).param(0), ""},
    {"bus0/0x10:1 0", ok().name("bus0").time(0.016).id(1).at(0).param(0), ""},
    {"bus0/ 010:1 0", ok().name("bus0").time(0.008).id(1).at(0).param(0), ""},

    /* parameter and the text behind it */
    {"bus0:0x10 ", ok().name("bus0").time(-1.0).id(0x10).at(0).param(0), ""},
    {"bus0:0x10  float", ok().name("bus0").time(-1.0).id(0x10).at(0).param(0), " float"},
    {"bus0:0x10\t-7 volts", ok().name("bus0").time(-1.0).id(0x10).at(0).param(-7), " volts"},
    {"bus0:0x10 +5abc", ok().name("bus0").time(-1.0).id(0x10).at(0).param(5), "abc"},
    {"bus0:0x10 0x", ok().name("bus0").time(-1.0).id(0x10).at(0).param(0), "x"},
    {"bus0:0x10 -", ok().name("bus0").time(-1.0).id(0x10).at(0).param(0), "-"},
    {"bus0:0x10   -12 ", ok().name("bus0").time(-1.0).id(0x10).at(0).param(-12), " "},
    {"bus0:0x10 99999999999", ok().name("bus0").time(-1.0).id(0x10).at(0).param(INT_MAX), ""},
    {"bus0:0x10 -0x80000001", ok().name("bus0").time(-1.0).id(0x10).at(0).param(INT_MIN), ""},
    {"bus0:0x10 017", ok().name("bus0").time(-1.0).id(0x10).at(0).param(15), ""},
};

// Gives the model the same set of names that the linked canOpen knows, so both sides agree on
// which buses exist.
bool known(const std::string &name)
{
    return fakeBus::lookUp(name) != nullptr;
}

/* Differences between two outcomes, for checking the model itself. */
std::string outcomeDifference(const Outcome &a, const Outcome &b)
{
    // Collects the names of all differing fields instead of stopping at the first; an empty result
    // means the outcomes are equal.
    std::string why;
    if (a.status != b.status) why += "status ";
    // A name written as null leaves the optional empty, just like an untouched name, so the flag
    // has to be compared as well.
    if (a.busName != b.busName || a.busNameNull != b.busNameNull) why += "busName ";
    // Comparing optionals also separates "not written" from a written 0 or 0.0.
    if (a.timeout != b.timeout) why += "timeout ";
    if (a.identifier != b.identifier) why += "identifier ";
    if (a.offset != b.offset) why += "offset ";
    if (a.parameter != b.parameter) why += "parameter ";
    if (a.paramPos != b.paramPos) why += "paramText ";
    return why;
}

/* The test's own copy of the name, released so leak checks stay quiet. */
void releaseName(const canAddress &before, canAddress &after)
{
    // A parse that stops before the name leaves the sentinel pointer in place, and that one must
    // not be passed to free.
    if (after.busName != nullptr && after.busName != before.busName)
        free(after.busName);
}

} // namespace

TEST(AddressParse, EveryRowGivesItsStatusAndWritesExactlyItsFields)
{
    for (const Row &row : rows) {
        const std::string shown = addressModel::printable(row.text);
        SCOPED_TRACE(shown);
        // A copy, because the table is const and paramPos is filled in per row.
        Outcome want = row.want;
        // The row with a null text also has a null rest, so strlen never sees a null pointer here.
        if (row.rest != nullptr) {
            const std::size_t length = std::strlen(row.text);
            const std::size_t restLength = std::strlen(row.rest);
            // Guards the unsigned subtraction below, which would wrap if rest were longer than the
            // text.
            ASSERT_LE(restLength, length);
            ASSERT_STREQ(row.text + length - restLength, row.rest);
            // For "bus0:0x10 float" this is 15 - 5 = 10, the index of the 'f'.
            want.paramPos = length - restLength;
        }
        // The name is dereferenced only for status 0, since an early failure has none. An unknown
        // bus expects a null handle.
        t810Device *wantBus =
            want.status == 0 ? fakeBus::lookUp(*want.busName) : nullptr;
        if (want.status == 0) {
            ASSERT_NE(wantBus, nullptr) << "row names an unknown bus";
        }

        const canAddress before = addressModel::sentinelAddress();
        canAddress after = before;
        // Reset after the test's own look-up above, and read back before the model runs below, so
        // that the count covers canIoParse alone.
        fakeBus::resetLookUps();
        const epicsInt32 status = canIoParse(row.text, &after);

        EXPECT_EQ(addressModel::mismatch(row.text, status, after, want, wantBus), "");
        /* The bus is looked up last, only once the text is well formed. */
        EXPECT_EQ(fakeBus::lookUpCalls(), want.paramPos ? 1 : 0);
        // True for the noBus() rows too: their text is well formed, so the look-up is made and
        // fails.
        if (want.paramPos) {
            EXPECT_EQ(fakeBus::lastName(), *want.busName);
        }
        /* The model used by the randomized runs agrees with the table. */
        EXPECT_EQ(outcomeDifference(addressModel::model(row.text, known), want), "");
        releaseName(before, after);
    }
}

/* The parser's object is one of the library's (see CMakeLists.txt): the
 * seams count and fail its heap calls. */
TEST(AddressParse, NameCopyIsTakenFromTheLibraryHeapAndNullWhenItFails)
{
    // Without hooked heap calls the injected failure below would never reach the parser.
    ASSERT_GT(seamHookedSlots(), 0) << "the parser's heap calls are not hooked";
    const char text[] = "bus0:0x10 0";
    seamFaultReset();

    seamFailAllocation(1);
    const canAddress before = addressModel::sentinelAddress();
    canAddress after = before;
    fakeBus::resetLookUps();
    EXPECT_EQ(canIoParse(text, &after), 12);
    Outcome noMemory = Outcome().withStatus(12);
    // The parse must replace the sentinel with null. All other optionals stay empty, so the
    // time-out, identifier, offset, parameter and paramText must still hold their sentinels.
    noMemory.busNameNull = true;
    EXPECT_EQ(addressModel::mismatch(text, 12, after, noMemory, nullptr), "");
    EXPECT_EQ(fakeBus::lookUpCalls(), 0);
    // The failed parse leaves no allocation behind.
    EXPECT_EQ(seamAllocationsLive(), 0);

    /* The injection hit only that one allocation. */
    after = before;
    // Parses again without resetting the seams, which shows that the failure was used up. An
    // ASSERT, because the lines below read and free the name.
    ASSERT_EQ(canIoParse(text, &after), 0);
    EXPECT_STREQ(after.busName, "bus0");
    EXPECT_EQ(seamAllocationsLive(), 1) << "the copy is the parser's one allocation";
    /* the caller releases it with the C library's free, which the seams
     * do not see: the count is reset rather than checked back to 0 */
    free(after.busName);
    seamFaultReset();
}

// The two pointers have different lifetimes: busName belongs to the caller and must be freed,
// while paramText is usable only as long as the parsed text is.
TEST(AddressParse, NameIsACopyAndParamTextPointsIntoTheCallersText)
{
    char text[] = "can1/100:0x181.1 4095 mask";
    canAddress address = addressModel::sentinelAddress();
    ASSERT_EQ(canIoParse(text, &address), 0);
    // Compares addresses, not contents, since a copy of " mask" would pass a string comparison.
    // The prefix is 21 characters long.
    EXPECT_EQ(address.paramText, text + std::strlen("can1/100:0x181.1 4095"));
    text[0] = 'X';   /* the caller's text may change; the name does not */
    EXPECT_STREQ(address.busName, "can1");
    // Relies on "can1" being at index 2 of fakeBus::knownNames, so reordering that list breaks
    // this check.
    EXPECT_EQ(address.bus, fakeBus::handleOf(2));
    free(address.busName);
}

// The text is well formed, so the null address alone must cause the error, and before any bus
// look-up.
TEST(AddressParse, NullAddressIsRefused)
{
    fakeBus::resetLookUps();
    EXPECT_EQ(canIoParse("bus0:0x10 0", nullptr), canErrAddress);
    EXPECT_EQ(fakeBus::lookUpCalls(), 0);
}
