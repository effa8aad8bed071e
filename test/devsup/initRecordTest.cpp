/* init_record of the nine CAN kinds: its failures (messages, statuses,
 * what is left behind), the silenced form, and records processed anyway
 * after a failed initialisation. */
#include <string>

#include <gtest/gtest.h>

#include <dbAccess.h>
#include <devLib.h>

#include "devsupTest.h"
#include "testSeams.h"

using namespace devsuptest;

namespace {

constexpr long badField = (501 << 16) | 15;
constexpr long noMemory = (521 << 16) | 16;
constexpr long noDevice = (521 << 16) | 18;


const std::vector<KindInfo> &kinds = canKinds();

/* Addresses every kind rejects, and those only the bit kinds reject. */
const char *const badForAll[] = {
    "",                    /* no letter or digit */
    "bus0",                /* no separator */
    "bus0:0x10",           /* no blank before the parameter */
    "bus0/250x:0x10 0",    /* a time-out not followed by ':' */
    "bus0:0x10.8 0",       /* offset above 7 */
    "nobus:0x10 0",        /* well formed, but no such bus */
};
const char *const badForBitKinds[] = {"bus0:0x10 8", "bus0:0x10 -1"};

std::vector<std::string> rejectedBy(const KindInfo &k)
{
    std::vector<std::string> texts(std::begin(badForAll), std::end(badForAll));
    if (k.bitKind) texts.insert(texts.end(), std::begin(badForBitKinds), std::end(badForBitKinds));
    return texts;
}

int signalRegistrations(t810Device *bus)
{
    int n = 0;
    for (canCallbackEntry *e = bus->signalHandlers; e; e = e->next) ++n;
    return n;
}

int messageRegistrations(t810Device *bus, unsigned id)
{
    int n = 0;
    for (canCallbackEntry *e = bus->messageHandlers[id]; e; e = e->next) ++n;
    return n;
}

/* as the framework prints a record error: the status by its symbol's text
 * (the driver's address status is in no symbol table), then the record */
const char illegalField[] = "Illegal field value";
const char addressStatus[] = "status = (811,2) not in symbol table";

std::string messageOf(const char *status, const dbCommon *rec, const std::string &text)
{
    return std::string(status) + " PV: " + rec->name + " " + text + "\n\n";
}

/* After a failed initialisation: processing the record anyway does
 * nothing but return the no-bus result; nothing reaches the bus. */
void expectInert(const KindInfo &k, dbCommon *rec)
{
    const auto before = *rec;
    dbScanLock(rec);
    EXPECT_EQ(callIo(rec), k.noBus);
    dbScanUnlock(rec);
    EXPECT_EQ(rec->pact, before.pact);
    EXPECT_EQ(rec->nsta, before.nsta);
    EXPECT_EQ(rec->nsev, before.nsev);
}

} // namespace

TEST(InitRecord, WrongLinkTypeIsABadFieldAndAllocatesNothing)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    int n = 0;
    for (const KindInfo &k : kinds) {
        for (short type : {CONSTANT, PV_LINK, VME_IO, DB_LINK}) {
            SCOPED_TRACE(std::string(k.kind) + ", link type " + std::to_string(type));
            dbCommon *rec = k.make("wrong" + std::to_string(n++), "bus0:0x10 0", menuScanPassive);
            k.link(rec).type = type;
            const int allocations = seamAllocationsLive();
            std::string printed;
            {
                cantest::OutputCapture out;
                EXPECT_EQ(initRecord(rec), badField);
                printed = out.text();
            }
            EXPECT_EQ(printed, messageOf(illegalField, rec,
                                         std::string(k.messageName) + " (init_record) Illegal " + k.linkField + " field"));
            EXPECT_EQ(seamAllocationsLive(), allocations);
            EXPECT_EQ(rec->dpvt, nullptr);
            EXPECT_EQ(rec->pact, 0);

            /* no block: every entry returns without touching one */
            expectInert(k, rec);
            IOSCANPVT list = reinterpret_cast<IOSCANPVT>(&n);
            EXPECT_EQ(getIointInfo(rec, 0, &list), noDevice);
            EXPECT_EQ(list, nullptr);
            if (tableOf(rec)->number == 6) {
                EXPECT_EQ(specialLinconv(rec, 1), 0);
            }
        }
    }
    EXPECT_EQ(signalRegistrations(crate.bus()), 0);
    flushTransmit(crate.bus(), peer);
    EXPECT_EQ(peer.received().size(), 1u) << "only the marker";
}

TEST(InitRecord, RejectedAddressGivesTheKindsMessageAndCanErrAddress)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    int n = 0;
    for (const KindInfo &k : kinds) {
        for (const std::string &text : rejectedBy(k)) {
            SCOPED_TRACE(std::string(k.kind) + " \"" + text + "\"");
            dbCommon *rec = k.make("bad" + std::to_string(n++), text, menuScanPassive);
            std::string printed;
            {
                cantest::OutputCapture out;
                EXPECT_EQ(initRecord(rec), canErrAddress);
                printed = out.text();
            }
            EXPECT_EQ(printed, messageOf(addressStatus, rec, std::string(k.messageName) + " (init_record) bad CAN address"));
            EXPECT_NE(rec->dpvt, nullptr) << "the block stays in DPVT";
            EXPECT_EQ(rec->pact, 0);
            expectInert(k, rec);
        }
    }
    /* attached to no bus: no bus-status or message registration */
    EXPECT_EQ(signalRegistrations(crate.bus()), 0);
    EXPECT_EQ(messageRegistrations(crate.bus(), 0x10), 0);
    acceptInterrupts();
    flushTransmit(crate.bus(), peer);
    EXPECT_EQ(peer.received().size(), 1u) << "only the marker";
}

TEST(InitRecord, SilencedRejectionInitialisesQuietlyAndTheRecordNeverProcesses)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    canSilenceErrors = 1;
    int n = 0;
    std::vector<std::pair<const KindInfo *, dbCommon *>> records;
    for (const KindInfo &k : kinds) {
        for (const std::string &text : rejectedBy(k)) {
            SCOPED_TRACE(std::string(k.kind) + " \"" + text + "\"");
            dbCommon *rec = k.make("quiet" + std::to_string(n++), text, menuScanPassive);
            std::string printed;
            {
                cantest::OutputCapture out;
                EXPECT_EQ(initRecord(rec), k.initialised);
                printed = out.text();
            }
            EXPECT_EQ(printed, "");
            EXPECT_EQ(rec->pact, 1);
            EXPECT_NE(rec->dpvt, nullptr);
            records.emplace_back(&k, rec);
        }
    }
    EXPECT_EQ(signalRegistrations(crate.bus()), 0);
    acceptInterrupts();
    for (auto &r : records) {
        scanOnce(r.second);   /* PACT: the framework does not process it */
        expectInert(*r.first, r.second);
        EXPECT_TRUE(completionsOf(r.second).empty());
    }
    flushTransmit(crate.bus(), peer);
    EXPECT_EQ(peer.received().size(), 1u) << "only the marker";
}

TEST(InitRecord, SuccessReturnsZeroForInputsAndTwoForOutputs)
{
    cantest::Crate crate;
    crate.start();
    unsigned id = 0x100;
    for (const KindInfo &k : kinds) {
        SCOPED_TRACE(k.kind);
        dbCommon *rec = k.make(std::string("good") + k.kind, format("bus0:0x%x 3", id++), menuScanPassive);
        cantest::OutputCapture out;
        EXPECT_EQ(initRecord(rec), k.initialised);
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(rec->pact, 0);
    }
    /* one bus-status registration per kind on the bus */
    EXPECT_EQ(signalRegistrations(crate.bus()), 9);
}

TEST(InitRecord, BlockThatCannotBeAllocatedLeavesDpvtAndPrintsNothing)
{
    cantest::Crate crate;
    crate.start();
    int n = 0;
    for (const KindInfo &k : kinds) {
        SCOPED_TRACE(k.kind);
        dbCommon *rec = k.make("noblock" + std::to_string(n++), "bus0:0x10 0", menuScanPassive);
        seamFailAllocation(1);
        cantest::OutputCapture out;
        EXPECT_EQ(initRecord(rec), noMemory);
        seamFailAllocation(0);
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(rec->dpvt, nullptr);
        expectInert(k, rec);
    }
    EXPECT_EQ(signalRegistrations(crate.bus()), 0);
}

TEST(InitRecord, NodeThatCannotBeAllocatedLeavesTheRecordDetached)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    int n = 0;
    for (const KindInfo &k : kinds) {
        SCOPED_TRACE(k.kind);
        dbCommon *rec = k.make("nonode" + std::to_string(n++), "bus0:0x11 0", menuScanPassive);
        /* the block, the bus name's copy, then the node */
        seamFailAllocation(3);
        cantest::OutputCapture out;
        EXPECT_EQ(initRecord(rec), noMemory);
        seamFailAllocation(0);
        EXPECT_EQ(out.text(), "");
        EXPECT_NE(rec->dpvt, nullptr);
        expectInert(k, rec);
    }
    EXPECT_EQ(signalRegistrations(crate.bus()), 0);
    EXPECT_EQ(messageRegistrations(crate.bus(), 0x11), 0);
    acceptInterrupts();
    flushTransmit(crate.bus(), peer);
    EXPECT_EQ(peer.received().size(), 1u) << "only the marker";
}

TEST(InitRecord, InputWhoseTimerCannotBeCreatedGetsBusEventsButSendsNoRequest)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    int n = 0;
    std::vector<std::pair<const KindInfo *, dbCommon *>> inputs;
    for (const KindInfo &k : kinds) {
        if (k.output) continue;
        SCOPED_TRACE(k.kind);
        dbCommon *rec = k.make("notimer" + std::to_string(n++), "bus0/1000:0x12 0", menuScanPassive);
        seamFailCreate(seamObjTimer, 1);
        EXPECT_EQ(initRecord(rec), noMemory);
        seamFailCreate(seamObjTimer, 0);
        inputs.emplace_back(&k, rec);
    }
    /* on their nodes, without message handlers */
    EXPECT_EQ(signalRegistrations(crate.bus()), static_cast<int>(inputs.size()));
    EXPECT_EQ(messageRegistrations(crate.bus(), 0x12), 0);
    acceptInterrupts();

    /* an ordinary processing: no request, an undefined-value alarm */
    for (auto &in : inputs) {
        SCOPED_TRACE(in.first->kind);
        scanOnce(in.second);
        ASSERT_TRUE(waitCompletions(in.second, 1));
        const Completion c = completionsOf(in.second).at(0);
        EXPECT_EQ(c.status, in.first->pending);
        EXPECT_EQ(c.stat, UDF_ALARM);
        EXPECT_EQ(c.sevr, INVALID_ALARM);
    }
    flushTransmit(crate.bus(), peer);
    EXPECT_TRUE(remoteFramesOf(peer, 0x12).empty());

    /* a bus error reaches them */
    crate.module().setErrorCounters(errorWarning, 0);
    for (auto &in : inputs) {
        SCOPED_TRACE(in.first->kind);
        ASSERT_TRUE(waitCompletions(in.second, 2));
        EXPECT_EQ(completionsOf(in.second).at(1).stat, COMM_ALARM);
    }
}
