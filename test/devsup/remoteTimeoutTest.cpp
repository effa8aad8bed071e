// A remote read that no node answers completes at its time-out with a
// timeout alarm, for every input kind: the timer's expiry, on the timer
// queue's thread, queues the record's processing.
#include <string>

#include <gtest/gtest.h>

#include "frameworkIoc.h"

namespace {

const char *const inputs[] = {"ai", "bi", "mbbi", "mbbiDirect", "stringin"};

TEST(RemoteTimeout, AnUnansweredRequestOfEveryInputKindCompletesWithATimeoutAlarm)
{
    devsuptest::CanIoc ioc;
    std::string records;
    unsigned id = 0x100;
    for (const std::string type : inputs)
        records += "record(" + type + ", \"t:" + type + "\") {\n"
                   "    field(DTYP, \"CAN\")\n"
                   "    field(INP, \"@bus0/20:" + std::to_string(id++) + " 0\")\n"
                   "}\n";
    ASSERT_TRUE(ioc.start(records));
    ioc.node();   // acknowledges the requests, answers none

    for (const std::string type : inputs)
        ASSERT_EQ(cantest::iocPut("t:" + type + ".PROC", "1"), 0) << type;
    for (const std::string type : inputs) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(devsuptest::fieldBecomes("t:" + type + ".PACT", "0"));
        EXPECT_EQ(cantest::iocGet("t:" + type + ".STAT"), "TIMEOUT");
        EXPECT_EQ(cantest::iocGet("t:" + type + ".SEVR"), "INVALID");
    }
    // each request went out: it was the reply that never came
    EXPECT_TRUE(ioc.node().waitReceived(5, cantest::patience));
}

}  // namespace
