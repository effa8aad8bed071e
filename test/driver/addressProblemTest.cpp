// What the device support prints before a record's bad-address error: the
// first problem of the link text, in the order the text is read, with the
// field as it was written; nothing for a text canIoParse accepts.
#include <string>

#include <gtest/gtest.h>

#include "canAddressProblem.h"
#include "canBus.h"
#include "support/crate.h"

namespace {

const std::string form = "; the form: bus[/ms]:identifier[.offset] parameter";

struct Case {
    const char *text;
    std::string problem;   // "" for none
};

const Case cases[] = {
    {nullptr, "no link text" + form},
    {"", "the link is empty" + form},
    {" #", "no bus name (no letter or digit) in ' #'" + form},
    {"can0 0x10 1", "no '/' or ':' after the bus name in 'can0 0x10 1'" + form},
    {"#can0 1", "no '/' or ':' after the bus name in 'can0 1' (a name starts at a letter or digit: '#' "
                "before it is skipped)" + form},
    {"can0/250x:0x10 0", "time-out '250x' is not a number of milliseconds"},
    {"can0/abc:0x10 0", "time-out 'abc' is not a number of milliseconds"},
    {"can0/100", "no ':' and identifier after the time-out '100'"},
    {"can0:zz 1", "identifier 'zz' is not a number"},
    {"can0:0x10,2.1 1", "identifier '0x10,2' is not a number"},
    {"can0:0x10", "no blank and parameter after the identifier '0x10'"},
    {"can0:0x10+", "no blank and parameter after the identifier '0x10+'"},
    {"can0:0x10.9 1", "offset 9 is not 0 to 7 (a byte of the frame)"},
    {"can0:0x10.-1 1", "offset -1 is not 0 to 7 (a byte of the frame)"},
    {"can0:0x10.x 1", "offset 'x' is not a number"},
    {"can0:0x10.3", "no blank and parameter after the offset '3'"},
    {"can9:0x10 1", "no bus 'can9' (buses: can0, can1)"},
    {"CAN1:0x10 1", "no bus 'CAN1' (buses: can0, can1; names are case-sensitive: 'can1')"},
    {"can0:0x7FF+1 1", "identifier 0x800 is above 0x7FF"},
    // the identifier is read before the offset, the bus name before both
    {"can0:0x800.8 1", "identifier 0x800 is above 0x7FF"},
    {"can9:0x800 1", "no bus 'can9' (buses: can0, can1)"},
    {"can0:0x7FF.7 1", ""},
    {"can1/:0x10 float", ""},
    {"can0:0x10 x", ""},   // a parameter that is no number reads as 0
};

TEST(AddressProblem, SaysTheFirstProblemOfTheText)
{
    cantest::Crate crate({"can0", "can1"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        char text[256] = "left over";
        EXPECT_EQ(t810::describeAddressProblem(c.text, text, sizeof text), !c.problem.empty());
        EXPECT_EQ(text, c.problem);
    }
}

TEST(AddressProblem, WithoutBusesSaysNoneIsConfigured)
{
    cantest::Crate crate({"can0"}, cantest::CrateOptions{500, 0x60, 4, "can0", sim::TimeMode::fast, false});
    char text[256];
    EXPECT_TRUE(t810::describeAddressProblem("can0:0x10 1", text, sizeof text));
    EXPECT_STREQ(text, "no bus 'can0' (no bus is configured)");
}

// A line longer than the room for it is cut, never overrun.
TEST(AddressProblem, ALongTextIsCutToTheRoomGiven)
{
    cantest::Crate crate({"can0"});
    const std::string longName(300, 'n');
    char text[40];
    ASSERT_TRUE(t810::describeAddressProblem((longName + ":0x10 1").c_str(), text, sizeof text));
    EXPECT_EQ(std::string(text), ("no bus '" + longName).substr(0, sizeof text - 1));
}

}  // namespace
