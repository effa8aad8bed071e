// A link the driver can never serve: identifier 0x800 parses (the address
// keeps 16 bits) but the driver refuses a handler for it, so the record
// would never see a frame. Every kind refuses such a record at
// initialisation with its bad-address message, as any other bad link,
// after a line that names the identifier; silenced, it initialises
// quietly and is never processed. The good records beside it work.
#include <string>

#include <gtest/gtest.h>

#include <errlog.h>

#include "frameworkIoc.h"
#include "support/frameworkText.h"
#include "support/outputCapture.h"

namespace {

struct Kind {
    const char *type;
    const char *link;    // INP or OUT
    const char *table;   // as its messages name it
};
const Kind kinds[] = {
    {"ai", "INP", "devAiCan"},         {"ao", "OUT", "devAoCan"},
    {"bi", "INP", "devBiCan"},         {"bo", "OUT", "devBoCan"},
    {"mbbi", "INP", "devMbbiCan"},     {"mbbo", "OUT", "devMbboCan"},
    {"mbbiDirect", "INP", "devMbbiDirectCan"}, {"mbboDirect", "OUT", "devMbboDirectCan"},
    {"stringin", "INP", "devSiCan"},
};

// A wide record of every kind, then a good ai on the same bus.
std::string records()
{
    std::string text;
    for (const Kind &k : kinds)
        text += std::string("record(") + k.type + ", \"wide:" + k.type + "\") {\n"
                "    field(DTYP, \"CAN\")\n"
                "    field(" + k.link + ", \"@bus0/20:0x800 1\")\n"
                "}\n";
    return text + R"(record(ai, "good:ai") {
        field(DTYP, "CAN")
        field(INP, "@bus0/5000:0x7FF 255")
    })";
}

std::string message(const Kind &k)
{
    return std::string(k.table) + " (init_record) bad CAN address";
}

// The line before the record error.
std::string problem(const Kind &k)
{
    return std::string(k.table) + ": wide:" + k.type + ": identifier 0x800 is above 0x7FF\n";
}

TEST(UnregisteredLink, EveryKindRefusesTheRecordWithItsBadAddressMessage)
{
    devsuptest::CanIoc ioc;
    cantest::OutputCapture out;
    ASSERT_TRUE(ioc.start(records()));
    errlogFlush();   // record errors are printed by the framework's logging thread
    const std::string said = out.text();
    for (const Kind &k : kinds) {
        const std::string error =
            cantest::recordError("CAN: bad CAN address", std::string("wide:") + k.type, message(k));
        const size_t line = said.find(problem(k)), at = said.find(error.substr(0, error.find('\n') + 1));
        EXPECT_NE(at, std::string::npos) << error << said;
        EXPECT_LT(line, at) << problem(k) << said;
    }
    EXPECT_EQ(said.find("PV: good:ai"), std::string::npos) << said;

    ioc.node().answerRemote(0x7FF, std::vector<std::uint8_t>{0x2A});
    ASSERT_EQ(cantest::iocPut("good:ai.PROC", "1"), 0);
    EXPECT_TRUE(devsuptest::fieldBecomes("good:ai.RVAL", "42"));
    EXPECT_EQ(cantest::iocGet("good:ai.STAT"), "NO_ALARM");
}

TEST(UnregisteredLink, SilencedTheRecordInitialisesQuietlyAndIsNeverProcessed)
{
    devsuptest::CanIoc ioc;
    cantest::OutputCapture out;
    ASSERT_TRUE(ioc.start(records(), {"var canSilenceErrors 1"}));
    errlogFlush();
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.type);
        EXPECT_EQ(cantest::iocGet(std::string("wide:") + k.type + ".PACT"), "1");
    }
    ioc.node().answerRemote(0x7FF, std::vector<std::uint8_t>{0x2A});
    ASSERT_EQ(cantest::iocPut("good:ai.PROC", "1"), 0);
    EXPECT_TRUE(devsuptest::fieldBecomes("good:ai.RVAL", "42"));
    EXPECT_EQ(out.text().find("bad CAN address"), std::string::npos) << out.text();
    EXPECT_EQ(out.text().find("is above 0x7FF"), std::string::npos) << out.text();
}

}  // namespace
