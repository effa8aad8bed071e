// Where a link's bus name starts and ends (splitBusName), the rule every
// table's link follows: non-ASCII-alphanumeric characters before it
// skipped (bytes above 0x7F too, whatever the locale), the name up to the
// first '/' or ':'.
#include <string>

#include <gtest/gtest.h>

#include "canAddressParse.h"

namespace {

TEST(BusNameSplit, FindsTheNameAndItsSeparator)
{
    const struct {
        const char *text;
        const char *name;        // the text from the name's start on
        const char *separator;   // the text from the separator on; null: none
    } cases[] = {
        {"can0/BUS_OFF", "can0/BUS_OFF", "/BUS_OFF"},
        {"can0:RX_RATE", "can0:RX_RATE", ":RX_RATE"},
        {"  @#CAN1/1:0x12", "CAN1/1:0x12", "/1:0x12"},
        {"\xC3\xA9" "bus/STATE", "bus/STATE", "/STATE"},
        {"\xB2" "2bus:x", "2bus:x", ":x"},
        {"can0", "can0", nullptr},
        {"a:b/c", "a:b/c", ":b/c"},
        {"", "", nullptr},
        {"//::", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const t810::BusNameSplit split = t810::splitBusName(c.text);
        EXPECT_EQ(std::string(split.name), c.name);
        if (c.separator)
            EXPECT_STREQ(split.separator, c.separator);
        else
            EXPECT_EQ(split.separator, nullptr);
    }
}

} // namespace
