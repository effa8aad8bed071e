/* Address strings resolved through the driver's own bus look-up, with
 * buses configured on the simulated carrier. The bus list is global and
 * never shrinks, so this runs as a single test in its own process. */
#include <gtest/gtest.h>

#include <cstdlib>

#include "addressModel.h"
#include "canBus.h"
#include "testSeams.h"
#include "simFixture.h"

namespace {

struct Parsed {
    epicsInt32 status;
    canAddress address;
};

Parsed parse(const char *text)
{
    Parsed result{0, addressModel::sentinelAddress()};
    result.status = canIoParse(text, &result.address);
    return result;
}

void release(Parsed &parsed)
{
    free(parsed.address.busName);
}

} // namespace

TEST(AddressParseRealBus, ResolvesConfiguredBusesByExactName)
{
    sim::SimReset guard;
    const sim::Crate crate = sim::makeCrate(4, {0, 2}, "can0", 500);
    ASSERT_EQ(t810Create("bus0", crate.carrier, 0, 0x60, 500), 0);
    ASSERT_EQ(t810Create("bus 1", crate.carrier, 2, 0x61, 500), 0);
    t810Device *bus0 = nullptr;
    t810Device *bus1 = nullptr;
    ASSERT_EQ(canOpen("bus0", &bus0), 0);
    ASSERT_EQ(canOpen("bus 1", &bus1), 0);
    ASSERT_NE(bus0, bus1);

    Parsed first = parse("bus0/100:0x181.1 4095 mask");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.address.bus, bus0);
    EXPECT_STREQ(first.address.busName, "bus0");
    EXPECT_EQ(first.address.timeout, 0.1);
    EXPECT_EQ(first.address.identifier, 0x181);
    EXPECT_EQ(first.address.offset, 1);
    EXPECT_EQ(first.address.parameter, 4095);
    EXPECT_STREQ(first.address.paramText, " mask");
    /* the handle is a live bus: its controller answers */
    EXPECT_NE(t810Status(first.address.bus), -1);
    release(first);

    Parsed second = parse("  bus 1:0x7FF 0");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.address.bus, bus1);
    release(second);

    /* Well formed, but no such bus (names compare case-sensitively):
     * everything filled, bus null. */
    for (const char *text : {"bus2:0x10.3 -5", "BUS0:0x10.3 -5", "bus 0:0x10.3 -5"}) {
        SCOPED_TRACE(text);
        Parsed unknown = parse(text);
        EXPECT_EQ(unknown.status, canErrNoBus);
        EXPECT_EQ(unknown.address.bus, nullptr);
        EXPECT_EQ(unknown.address.identifier, 0x10);
        EXPECT_EQ(unknown.address.offset, 3);
        EXPECT_EQ(unknown.address.parameter, -5);
        EXPECT_STREQ(unknown.address.paramText, "");
        release(unknown);
    }

    /* A malformed text never reaches the look-up, and leaves bus null. */
    Parsed malformed = parse("bus0:0x10.9 0");
    EXPECT_EQ(malformed.status, canErrAddress);
    EXPECT_EQ(malformed.address.bus, nullptr);
    release(malformed);

    /* The library's name copy fails with its heap call. */
    seamFaultReset();
    seamFailAllocation(1);
    Parsed noMemory = parse("bus0:0x10 0");
    seamFaultReset();
    EXPECT_EQ(noMemory.status, 12);
    EXPECT_EQ(noMemory.address.busName, nullptr);
    EXPECT_EQ(noMemory.address.bus, nullptr);
}
