/* devBiTip810: bi records on one bit of a controller's status register,
 * named in the link; rejected links; reading the register afresh. */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "devsupTest.h"
#include "pca82c200.h"

using namespace devsuptest;

namespace {

// EPICS status codes carry the module number in the upper 16 bits and the error in the lower ones.
// This code's text, "Illegal field value", begins the message expected below.
constexpr long badField = (501 << 16) | 15;
constexpr long notInitialised = (521 << 16) | 18;

// Names the table explicitly, since bi records have two device supports and these tests need the
// one for the status register.
biRecord &statusRecord(const std::string &name, const std::string &link)
{
    return makeRecord<biRecord>(name, link, menuScanPassive, "devBiTip810");
}

// Eight names, each with one bit, which together cover the whole status byte from 0x01 to 0x80.
const struct {
    const char *name;
    epicsUInt32 bit;
} states[] = {
    {"BUS_OFF", 0x80}, {"BUS_ERROR", 0x40}, {"DATA_OVERRUN", 0x02}, {"RECEIVING", 0x10},
    {"RECEIVED", 0x01}, {"SENDING", 0x20},  {"SENT", 0x08},         {"OK_TO_SEND", 0x04},
};

// Near misses of valid links, among them wrong case, a trailing blank, a bus the crate lacks, a
// blank as separator, "OK" as the mere start of OK_TO_SEND and "SENDINGS" as a name with a letter
// too many.
const char *const rejected[] = {
    "CAN0/bus_off",   "CAN0/BUS_OFF ", "CAN0/",  "CAN0/SENT/X", "/SENT", "", "   ",
    "CAN1/SENT",      "CAN0 SENT",     "CAN0/OK", "CAN0:SENDINGS",
};

} // namespace

// Tries each of the eight names in four spellings: either separator, leading blanks, and a "#*"
// prefix. Every combination must give the same bus and bit.
TEST(Tip810Status, LinkSelectsTheBusAndTheBit)
{
    cantest::Crate crate({"CAN0"});
    crate.start();
    int n = 0;
    for (const auto &s : states) {
        for (const char *form : {"CAN0/%s", "CAN0:%s", "  CAN0/%s", "#*CAN0:%s"}) {
            const std::string link = format(form, s.name);
            SCOPED_TRACE(link);
            biRecord &bi = statusRecord("state" + std::to_string(n++), link);
            cantest::OutputCapture out;
            EXPECT_EQ(initRecord(bi), 0);
            EXPECT_EQ(out.text(), "");
            EXPECT_EQ(bi.mask, s.bit);
            EXPECT_EQ(bi.dpvt, crate.bus());
            EXPECT_EQ(bi.pact, 0);
            // The link text must survive initialisation, so a parser that cuts the string at the
            // separator in place would fail here.
            EXPECT_EQ(std::string(bi.inp.value.instio.string), link) << "link text changed";
        }
    }
}

TEST(Tip810Status, BadLinksAreRejectedWithOneMessage)
{
    cantest::Crate crate({"CAN0"});
    crate.start();
    int n = 0;
    // Shared by the bad texts and the wrong link types, which must fail alike: same status, same
    // single message, no bus in dpvt.
    auto check = [&](biRecord &bi) {
        const std::string name = bi.name;
        std::string printed;
        {
            // The inner block ends the capture before the checks, so their own failure messages
            // are not swallowed.
            cantest::OutputCapture out;
            EXPECT_EQ(initRecord(bi), badField);
            printed = out.text();
        }
        EXPECT_EQ(printed, "Illegal field value PV: " + name + " devBiTip810: Bad INP field type or value\n\n");
        EXPECT_EQ(bi.dpvt, nullptr);
        /* processed anyway: not initialised, and never again */
        dbScanLock(common(bi));
        // Called directly because process() returns 0 when the routine leaves PACT set, and this
        // status would be lost.
        EXPECT_EQ(callIo(bi), notInitialised);
        EXPECT_EQ(bi.pact, 1);
        dbScanUnlock(common(bi));
    };
    for (const char *link : rejected) {
        SCOPED_TRACE(std::string("\"") + link + "\"");
        biRecord &bi = statusRecord("bad" + std::to_string(n++), link);
        check(bi);
        EXPECT_EQ(std::string(bi.inp.value.instio.string), link);
    }
    for (short type : {CONSTANT, VME_IO, PV_LINK}) {
        SCOPED_TRACE(type);
        biRecord &bi = statusRecord("type" + std::to_string(type), "CAN0/SENT");
        // The text alone would be valid, so the rejection can come only from the link type.
        bi.inp.type = type;
        check(bi);
    }
}

// With errors silenced, a bad link reports success and prints nothing, but PACT is already set at
// initialisation. A later scan finds the record active, so process() logs no completion.
TEST(Tip810Status, SilencedBadLinkInitialisesQuietlyAndNeverProcesses)
{
    cantest::Crate crate({"CAN0"});
    crate.start();
    canSilenceErrors = 1;
    int n = 0;
    for (const char *link : rejected) {
        SCOPED_TRACE(link);
        biRecord &bi = statusRecord("quiet" + std::to_string(n++), link);
        cantest::OutputCapture out;
        EXPECT_EQ(initRecord(bi), 0);
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(bi.pact, 1);
        scanOnce(bi);
        EXPECT_TRUE(completionsOf(bi).empty());
    }
}

// Two records read different bits of one register while the test changes it between scans. A value
// kept from an earlier read would show at the second step, where okToSend must drop from 0x04 to
// 0.
TEST(Tip810Status, EachProcessingReadsTheRegisterAfresh)
{
    cantest::Crate crate({"CAN0"});
    crate.start();
    sim::Module &module = crate.module();
    biRecord &busOff = statusRecord("busOff", "CAN0/BUS_OFF");
    biRecord &okToSend = statusRecord("okToSend", "CAN0:OK_TO_SEND");
    ASSERT_EQ(initRecord(busOff), 0);
    ASSERT_EQ(initRecord(okToSend), 0);
    acceptInterrupts();

    const struct {
        // Bits not named in a step keep their state: the second step leaves BUS_OFF set, so busOff
        // still reads 0x80.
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
        module.setStatusBits(step.set);
        module.clearStatusBits(step.clear);
        scanOnce(busOff);
        scanOnce(okToSend);
        ++n;
        // Checked without waiting, because the register is read within scanOnce() and the record
        // completes in the same pass. For the same reason the fields below are read without the
        // lock.
        ASSERT_EQ(completionsOf(busOff).size(), n);
        EXPECT_EQ(completionsOf(busOff).back().status, 0);
        EXPECT_EQ(busOff.rval, step.busOffRval);
        // rval keeps the bit at its place in the register, while val is reduced to 0 or 1: 0x80
        // gives 1.
        EXPECT_EQ(busOff.val, step.busOffRval ? 1 : 0);
        EXPECT_EQ(okToSend.rval, step.okToSendRval);
        EXPECT_EQ(okToSend.val, step.okToSendRval ? 1 : 0);
    }
}
