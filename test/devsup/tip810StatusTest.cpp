/* devBiTip810: bi records on one bit of a controller's status register,
 * named in the link; rejected links; reading the register afresh at each
 * processing. */
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <dbAccess.h>
#include <devLib.h>

#include "devsupTest.h"
#include "support/frameworkText.h"
#include "support/testIoc.h"
#include "pca82c200.h"

using namespace devsuptest;

namespace {

/* the framework's codes: their module numbers differ between releases */
constexpr long badField = S_db_badField;
constexpr long notInitialised = S_dev_noDevice;

biRecord &statusRecord(const std::string &name, const std::string &link, const Fields &fields = {})
{
    return makeRecord<biRecord>(name, link, fields, "TIP810");
}

// Each name stands for one bit of the eight-bit register, and together they cover all of it. The
// bit is what the record's MASK must hold after initialisation.
const struct {
    const char *name;
    epicsUInt32 bit;
} states[] = {
    {"BUS_OFF", 0x80}, {"BUS_ERROR", 0x40}, {"DATA_OVERRUN", 0x02}, {"RECEIVING", 0x10},
    {"RECEIVED", 0x01}, {"SENDING", 0x20},  {"SENT", 0x08},         {"OK_TO_SEND", 0x04},
};

/* (the loader strips blanks at the end of a link's text: no link ends
 * in one, and one of blanks alone is the empty one) */
const char *const rejected[] = {
    "CAN0/bus_off", "CAN0/",     "CAN0/SENT/X", "/SENT",   "",
    "CAN1/SENT",    "CAN0 SENT", "CAN0/OK",     "CAN0:SENDINGS",
};

/* The line before the record error: what is wrong in each link of
 * rejected, then in one of another type. */
const std::string stateNames = "BUS_OFF BUS_ERROR DATA_OVERRUN RECEIVING RECEIVED SENDING SENT OK_TO_SEND";
// Kept in the order of rejected: entry i is the message for link i. The last entry serves all the
// records whose link is of another type.
const std::string problems[] = {
    "state 'bus_off' is not one of " + stateNames + " (names are upper case: 'BUS_OFF')",
    "state '' is not one of " + stateNames,
    "state 'SENT/X' is not one of " + stateNames,
    "no '/' or ':' between bus and state in '/SENT' (the bus name starts at its first letter or digit);"
    " the form: @bus/STATE",
    "the link is empty; the form: @bus/STATE",
    "no bus 'CAN1' (buses: CAN0)",
    "no '/' or ':' between bus and state in 'CAN0 SENT'; the form: @bus/STATE",
    "state 'OK' is not one of " + stateNames,
    "state 'SENDINGS' is not one of " + stateNames,
    "INP is not an instrument link; the form: @bus/STATE",
};
// Fails the build when a link is added to one list without its message in the other.
static_assert(std::size(problems) == std::size(rejected) + 1);

} // namespace

TEST(Tip810Status, LinkSelectsTheBusAndTheBit)
{
    // The only bus is CAN0, which the messages about unknown buses rely on.
    cantest::Crate crate({"CAN0"});
    std::vector<std::pair<biRecord *, std::string>> records;
    int n = 0;
    for (const auto &s : states) {
        // Both separators are accepted, and characters before the bus name's first letter or digit
        // are skipped, so "#*CAN0:SENT" names the same bit as "CAN0/SENT".
        for (const char *form : {"CAN0/%s", "CAN0:%s", "  CAN0/%s", "#*CAN0:%s"}) {
            const std::string link = format(form, s.name);
            records.emplace_back(&statusRecord("state" + std::to_string(n++), link), link);
        }
    }
    ASSERT_TRUE(startIoc());
    size_t i = 0;
    // Goes through states and forms in the order in which the records were made, with i running on
    // across both loops: the second state in its third form is record 6.
    for (const auto &s : states) {
        for (int form = 0; form < 4; ++form, ++i) {
            biRecord &bi = *records[i].first;
            const std::string &link = records[i].second;
            SCOPED_TRACE(link);
            const InitResult init = initOf(bi);
            EXPECT_EQ(init.status, 0);
            EXPECT_EQ(init.printed, "");
            EXPECT_EQ(bi.mask, s.bit);
            // The private pointer is the bus itself, not a structure of the record's own, so all
            // the records here hold the same one.
            EXPECT_EQ(bi.dpvt, crate.bus());
            EXPECT_EQ(bi.pact, 0);
            // The link is parsed without being altered; its text must still be what the database
            // gave, leading blanks included.
            EXPECT_EQ(std::string(bi.inp.value.instio.string), link) << "link text changed";
        }
    }
}

TEST(Tip810Status, BadLinksAreRejectedWithOneMessage)
{
    cantest::Crate crate({"CAN0"});
    std::vector<biRecord *> records;
    int n = 0;
    for (const char *link : rejected) records.push_back(&statusRecord("bad" + std::to_string(n++), link));
    /* the loader makes the link INST_IO (its DTYP's link type): one of
     * another type is set for init_record's call alone */
    for (short type : {CONSTANT, VME_IO, PV_LINK}) {
        biRecord &bi = statusRecord("type" + std::to_string(type), "CAN0/SENT");
        // type is captured by value because the routine runs later, when the loop variable is
        // gone. The record is captured by reference, as the change must reach the record itself.
        beforeInit(bi, [&bi, type] { bi.inp.type = type; });
        // Put back after init_record so that the rest of the test, which reads the link as an
        // instrument link, finds it as loaded.
        afterInit(common(bi), [&bi] { bi.inp.type = INST_IO; });
        records.push_back(&bi);
    }
    ASSERT_TRUE(startIoc());

    for (size_t i = 0; i < records.size(); ++i) {
        biRecord &bi = *records[i];
        SCOPED_TRACE(std::string(bi.name) + " \"" + bi.inp.value.instio.string + "\"");
        const InitResult init = initOf(bi);
        EXPECT_EQ(init.status, badField);
        // Links 0 to 8 take the message of their own index. The three records of another link
        // type, 9 to 11, are all brought down to 9, the last message.
        const std::string &problem = problems[std::min(i, std::size(rejected))];
        EXPECT_EQ(init.printed, "devBiTip810: " + std::string(bi.name) + ": " + problem + "\n" +
                                    cantest::recordError("Illegal field value", bi.name,
                                                         "devBiTip810: Bad INP field type or value"));
        // A null private pointer marks the record as not initialised for the I/O routine, which
        // reports that status below.
        EXPECT_EQ(bi.dpvt, nullptr);
        if (i < std::size(rejected)) {
            EXPECT_EQ(std::string(bi.inp.value.instio.string), rejected[i]);
        }
        /* processed anyway: not initialised, and never again */
        processNow(bi);
        processNow(bi);
        const auto io = ioCallsOf(bi);
        // Two processings but one call: the first leaves PACT set, so the second finds the record
        // active and does not reach the device support.
        ASSERT_EQ(io.size(), 1u);
        EXPECT_EQ(io[0].status, notInitialised);
        EXPECT_TRUE(io[0].startedAsync);
        EXPECT_EQ(bi.pact, 1);
        // The processing counts as started and not finished, so nothing may appear in the log.
        EXPECT_TRUE(completionsOf(bi).empty());
    }
}

// The same bad links with the messages turned off: initialisation reports success and prints
// nothing, yet the record must stay out of use.
TEST(Tip810Status, SilencedBadLinkInitialisesQuietlyAndNeverProcesses)
{
    cantest::Crate crate({"CAN0"});
    ASSERT_TRUE(findTable("devBiTip810"));   /* the definitions, with the library's variables */
    cantest::iocShell("var canSilenceErrors 1");
    ASSERT_EQ(canSilenceErrors, 1);
    std::vector<biRecord *> records;
    int n = 0;
    for (const char *link : rejected) records.push_back(&statusRecord("quiet" + std::to_string(n++), link));
    ASSERT_TRUE(startIoc());
    for (biRecord *bi : records) {
        SCOPED_TRACE(bi->inp.value.instio.string);
        const InitResult init = initOf(*bi);
        EXPECT_EQ(init.status, 0);
        EXPECT_EQ(init.printed, "");
        // PACT is set by the initialisation already, so the I/O routine is not called even once,
        // where a link rejected aloud gets one call.
        EXPECT_EQ(bi->pact, 1);
        processNow(*bi);
        EXPECT_TRUE(ioCallsOf(*bi).empty());
        EXPECT_TRUE(completionsOf(*bi).empty());
    }
}

// Two records on different bits of one register: a change of either bit must show at the next
// processing, and in the record of that bit alone.
TEST(Tip810Status, EachProcessingReadsTheRegisterAfresh)
{
    cantest::Crate crate({"CAN0"});
    sim::Module &module = crate.module();
    biRecord &busOff = statusRecord("busOff", "CAN0/BUS_OFF");
    biRecord &okToSend = statusRecord("okToSend", "CAN0:OK_TO_SEND");
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(busOff), 0);
    ASSERT_EQ(initStatusOf(okToSend), 0);

    // Bits a step does not name keep their state from the step before. The second step clears only
    // SR_TBS, so bus-off still reads 0x80; the third clears that and sets SR_TBS again. The first
    // expects 0x04 without setting it, so the controller must start with its transmit buffer free.
    const struct {
        epicsUInt8 set, clear;
        epicsUInt32 busOffRval, okToSendRval;
    } steps[] = {
        {pca::SR_BS, 0, 0x80, 0x04},
        {0, pca::SR_TBS, 0x80, 0x00},
        {pca::SR_TBS, pca::SR_BS, 0x00, 0x04},
    };
    size_t n = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(n);
        // The register is changed before both records are processed, so each must read the new
        // state and not one remembered from the last step.
        module.setStatusBits(step.set);
        module.clearStatusBits(step.clear);
        processNow(busOff);
        processNow(okToSend);
        ++n;
        // Checked without a wait: reading the register completes within the processing itself, so
        // each step adds exactly one entry.
        ASSERT_EQ(completionsOf(busOff).size(), n);
        EXPECT_EQ(completionsOf(busOff).back().status, 0);
        EXPECT_EQ(completionsOf(busOff).back().stat, NO_ALARM);
        // RVAL is the masked bit at its own place, not shifted down: bus-off gives RVAL 0x80 and
        // VAL 1.
        locked(busOff, [&](biRecord &r) {
            EXPECT_EQ(r.rval, step.busOffRval);
            EXPECT_EQ(r.val, step.busOffRval ? 1 : 0);
            return 0;
        });
        locked(okToSend, [&](biRecord &r) {
            EXPECT_EQ(r.rval, step.okToSendRval);
            EXPECT_EQ(r.val, step.okToSendRval ? 1 : 0);
            return 0;
        });
    }
}
