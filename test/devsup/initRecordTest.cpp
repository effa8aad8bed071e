/* init_record of the nine CAN kinds, as iocInit calls it: its failures
 * (messages, statuses, what is left behind), the silenced form, and
 * records processed anyway after a failed initialisation. */
#include <string>

#include <gtest/gtest.h>

#include <dbAccess.h>
#include <devLib.h>

#include "devsupTest.h"
#include "support/frameworkText.h"
#include "support/testIoc.h"
#include "testSeams.h"

using namespace devsuptest;

namespace {

/* the framework's codes: their module numbers differ between releases */
constexpr long badField = S_db_badField;
constexpr long noMemory = S_dev_noMemory;
constexpr long noDevice = S_dev_noDevice;

const std::vector<KindInfo> &kinds = canKinds();

/* An address a kind rejects, and the line that says what is wrong in it. */
struct Rejected {
    std::string text;
    std::string problem;
};

const char form[] = "; the form: bus[/ms]:identifier[.offset] parameter";

/* Addresses every kind rejects, and those only the bit kinds reject (a
 * bit number for bi and bo, a shift for the others). */
const Rejected badForAll[] = {
    {"", std::string("the link is empty") + form},
    {"bus0", std::string("no '/' or ':' after the bus name in 'bus0'") + form},
    {"bus0:0x10", "no blank and parameter after the identifier '0x10'"},
    {"bus0/250x:0x10 0", "time-out '250x' is not a number of milliseconds"},
    {"bus0:0x10.8 0", "offset 8 is not 0 to 7 (a byte of the frame)"},
    {"nobus:0x10 0", "no bus 'nobus' (buses: bus0)"},
};

std::vector<Rejected> rejectedBy(const KindInfo &k)
{
    std::vector<Rejected> texts(std::begin(badForAll), std::end(badForAll));
    if (k.bitKind) {
        const std::string kind = k.kind;
        const std::string what = kind == "bi" || kind == "bo" ? "bit number " : "shift ";
        texts.push_back({"bus0:0x10 8", what + "8 (the parameter) is not 0 to 7"});
        texts.push_back({"bus0:0x10 -1", what + "-1 (the parameter) is not 0 to 7"});
    }
    return texts;
}

// Walks the bus's own list and counts every entry, whoever registered it, so the tests start from
// a fresh crate and call it while nothing is registering.
int signalRegistrations(t810Device *bus)
{
    int n = 0;
    for (canCallbackEntry *e = bus->signalHandlers; e; e = e->next) ++n;
    return n;
}

// The identifier indexes the handler array directly, so it must be a valid one.
int messageRegistrations(t810Device *bus, unsigned id)
{
    int n = 0;
    for (canCallbackEntry *e = bus->messageHandlers[id]; e; e = e->next) ++n;
    return n;
}

/* INP or OUT, wherever the record type has it */
DBLINK &linkOfKind(const KindInfo &k, dbCommon *rec)
{
    DBADDR addr;
    const std::string field = std::string(rec->name) + "." + k.linkField;
    if (dbNameToAddr(field.c_str(), &addr) != 0) throw std::runtime_error("no field " + field);
    return *static_cast<DBLINK *>(addr.pfield);
}

/* as the framework prints a record error: the status by its symbol's text
 * (the library adds the driver's to the framework's table), the record and
 * the message, in the release's order */
const char illegalField[] = "Illegal field value";
const std::string addressStatus = "CAN: bad CAN address";

std::string messageOf(const std::string &status, const dbCommon *rec, const std::string &text)
{
    return cantest::recordError(status, rec->name, text);
}

/* After a failed initialisation: a processing of the record calls its
 * I/O routine, which returns the no-bus result and raises nothing; the
 * processing completes at once and nothing reaches the bus. */
void expectInert(const KindInfo &k, dbCommon *rec)
{
    const size_t done = completionsOf(rec).size();
    const size_t calls = ioCallsOf(rec).size();
    processNow(rec);
    const auto io = ioCallsOf(rec);
    ASSERT_EQ(io.size(), calls + 1);
    EXPECT_EQ(io.back().status, k.noBus);
    EXPECT_FALSE(io.back().raisedAlarm);
    EXPECT_FALSE(io.back().startedAsync);
    EXPECT_EQ(completionsOf(rec).size(), done + 1);
}

/* The I/O routine called on its own, with the record's lock held, as a
 * completion routine would call the record's process while PACT is set. */
long callIo(dbCommon *rec)
{
    dbScanLock(rec);
    const long status = entryAs<long (*)(void *)>(tableOf(rec)->io)(rec);
    dbScanUnlock(rec);
    return status;
}

} // namespace

/* The loader makes every link of a CAN record INST_IO (its DTYP's link
 * type): a link of another type is set for init_record's call alone. */
TEST(InitRecord, WrongLinkTypeIsABadFieldAndAllocatesNothing)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    struct Placed {
        const KindInfo *kind;
        dbCommon *rec;
    };
    std::vector<Placed> records;
    int n = 0;
    for (const KindInfo &k : kinds) {
        for (short type : {CONSTANT, PV_LINK, VME_IO, DB_LINK}) {
            dbCommon *rec = k.make("wrong" + std::to_string(n++), "bus0:0x10 0");
            ASSERT_NE(rec, nullptr);
            DBLINK &link = linkOfKind(k, rec);
            beforeInit(rec, [&link, type] { link.type = type; });
            afterInit(rec, [&link] { link.type = INST_IO; });
            records.push_back({&k, rec});
        }
    }
    ASSERT_TRUE(startIoc());

    for (const Placed &p : records) {
        const KindInfo &k = *p.kind;
        dbCommon *rec = p.rec;
        SCOPED_TRACE(std::string(k.kind) + " " + rec->name);
        const InitResult init = initOf(rec);
        ASSERT_TRUE(init.called);
        EXPECT_EQ(init.status, badField);
        EXPECT_EQ(init.printed, messageOf(illegalField, rec,
                                          std::string(k.messageName) + " (init_record) Illegal " + k.linkField + " field"));
        EXPECT_EQ(init.allocations, 0);
        EXPECT_EQ(rec->dpvt, nullptr);
        EXPECT_EQ(rec->pact, 0);

        /* no block: every entry returns without touching one */
        expectInert(k, rec);
        IOSCANPVT list = reinterpret_cast<IOSCANPVT>(&n);
        EXPECT_EQ(entryAs<long (*)(int, dbCommon *, IOSCANPVT *)>(tableOf(rec)->get_ioint_info)(0, rec, &list),
                  noDevice);
        EXPECT_EQ(list, nullptr);
        if (tableOf(rec)->number == 6) {
            EXPECT_EQ(entryAs<long (*)(void *, int)>(tableOf(rec)->special_linconv)(rec, 1), 0);
        }
    }
    EXPECT_EQ(signalRegistrations(crate.bus()), 0);
    flushTransmit(crate.bus(), peer);
    EXPECT_EQ(peer.received().size(), 1u) << "only the marker";
}

TEST(InitRecord, RejectedAddressGivesTheKindsMessageAndCanErrAddress)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    struct Placed {
        const KindInfo *kind;
        dbCommon *rec;
        std::string problem;
    };
    std::vector<Placed> records;
    int n = 0;
    for (const KindInfo &k : kinds) {
        for (const Rejected &bad : rejectedBy(k)) {
            dbCommon *rec = k.make("bad" + std::to_string(n++), bad.text);
            ASSERT_NE(rec, nullptr);
            records.push_back({&k, rec, bad.problem});
        }
    }
    ASSERT_TRUE(startIoc());

    for (auto &r : records) {
        const KindInfo &k = *r.kind;
        dbCommon *rec = r.rec;
        SCOPED_TRACE(std::string(k.kind) + " \"" + linkOfKind(k, rec).value.instio.string + "\"");
        const InitResult init = initOf(rec);
        EXPECT_EQ(init.status, canErrAddress);
        /* what is wrong, then the record error */
        const std::string table = k.messageName;
        EXPECT_EQ(init.printed, table + ": " + rec->name + ": " + r.problem + "\n" +
                                    messageOf(addressStatus, rec, table + " (init_record) bad CAN address"));
        EXPECT_NE(rec->dpvt, nullptr) << "the block stays in DPVT";
        EXPECT_EQ(rec->pact, 0);
        expectInert(k, rec);
    }
    /* attached to no bus: no bus-status or message registration */
    EXPECT_EQ(signalRegistrations(crate.bus()), 0);
    EXPECT_EQ(messageRegistrations(crate.bus(), 0x10), 0);
    flushTransmit(crate.bus(), peer);
    EXPECT_EQ(peer.received().size(), 1u) << "only the marker";
}

TEST(InitRecord, SilencedRejectionInitialisesQuietlyAndTheRecordNeverProcesses)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    ASSERT_TRUE(findTable("devAiCan"));   /* the definitions, with the library's variables */
    cantest::iocShell("var canSilenceErrors 1");
    ASSERT_EQ(canSilenceErrors, 1);
    int n = 0;
    std::vector<std::pair<const KindInfo *, dbCommon *>> records;
    for (const KindInfo &k : kinds) {
        for (const Rejected &bad : rejectedBy(k)) {
            dbCommon *rec = k.make("quiet" + std::to_string(n++), bad.text);
            ASSERT_NE(rec, nullptr);
            records.emplace_back(&k, rec);
        }
    }
    ASSERT_TRUE(startIoc());

    for (auto &r : records) {
        const KindInfo &k = *r.first;
        dbCommon *rec = r.second;
        SCOPED_TRACE(std::string(k.kind) + " \"" + linkOfKind(k, rec).value.instio.string + "\"");
        const InitResult init = initOf(rec);
        EXPECT_EQ(init.status, k.initialised);
        EXPECT_EQ(init.printed, "");
        EXPECT_EQ(rec->pact, 1);
        EXPECT_NE(rec->dpvt, nullptr);

        processNow(rec);   /* PACT: the framework does not process it */
        EXPECT_TRUE(ioCallsOf(rec).empty());
        EXPECT_TRUE(completionsOf(rec).empty());
        /* and its I/O routine, were it called, touches nothing */
        EXPECT_EQ(callIo(rec), k.noBus);
    }
    EXPECT_EQ(signalRegistrations(crate.bus()), 0);
    flushTransmit(crate.bus(), peer);
    EXPECT_EQ(peer.received().size(), 1u) << "only the marker";
}

TEST(InitRecord, SuccessReturnsZeroForInputsAndTwoForOutputs)
{
    cantest::Crate crate;
    unsigned id = 0x100;
    std::vector<std::pair<const KindInfo *, dbCommon *>> records;
    for (const KindInfo &k : kinds) {
        dbCommon *rec = k.make(std::string("good") + k.kind, format("bus0:0x%x 3", id++));
        ASSERT_NE(rec, nullptr);
        records.emplace_back(&k, rec);
    }
    ASSERT_TRUE(startIoc());
    for (auto &r : records) {
        SCOPED_TRACE(r.first->kind);
        const InitResult init = initOf(r.second);
        EXPECT_EQ(init.status, r.first->initialised);
        EXPECT_EQ(init.printed, "");
        EXPECT_EQ(r.second->pact, 0);
    }
    /* one bus-status registration per kind on the bus */
    EXPECT_EQ(signalRegistrations(crate.bus()), 9);
}

TEST(InitRecord, BlockThatCannotBeAllocatedLeavesDpvtAndPrintsNothing)
{
    cantest::Crate crate;
    int n = 0;
    std::vector<std::pair<const KindInfo *, dbCommon *>> records;
    for (const KindInfo &k : kinds) {
        dbCommon *rec = k.make("noblock" + std::to_string(n++), "bus0:0x10 0");
        ASSERT_NE(rec, nullptr);
        beforeInit(rec, [] { seamFailAllocation(1); });
        records.emplace_back(&k, rec);
    }
    ASSERT_TRUE(startIoc());
    for (auto &r : records) {
        SCOPED_TRACE(r.first->kind);
        const InitResult init = initOf(r.second);
        EXPECT_EQ(init.status, noMemory);
        EXPECT_EQ(init.printed, "");
        EXPECT_EQ(r.second->dpvt, nullptr);
        expectInert(*r.first, r.second);
    }
    EXPECT_EQ(signalRegistrations(crate.bus()), 0);
}

TEST(InitRecord, NodeThatCannotBeAllocatedLeavesTheRecordDetached)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    int n = 0;
    std::vector<std::pair<const KindInfo *, dbCommon *>> records;
    for (const KindInfo &k : kinds) {
        dbCommon *rec = k.make("nonode" + std::to_string(n++), "bus0:0x11 0");
        ASSERT_NE(rec, nullptr);
        /* the block, the bus name's copy, then the node */
        beforeInit(rec, [] { seamFailAllocation(3); });
        records.emplace_back(&k, rec);
    }
    ASSERT_TRUE(startIoc());
    for (auto &r : records) {
        SCOPED_TRACE(r.first->kind);
        const InitResult init = initOf(r.second);
        EXPECT_EQ(init.status, noMemory);
        EXPECT_EQ(init.printed, "");
        EXPECT_NE(r.second->dpvt, nullptr);
        expectInert(*r.first, r.second);
    }
    EXPECT_EQ(signalRegistrations(crate.bus()), 0);
    EXPECT_EQ(messageRegistrations(crate.bus(), 0x11), 0);
    flushTransmit(crate.bus(), peer);
    EXPECT_EQ(peer.received().size(), 1u) << "only the marker";
}

TEST(InitRecord, InputWhoseTimerCannotBeCreatedGetsBusEventsButSendsNoRequest)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    int n = 0;
    std::vector<std::pair<const KindInfo *, dbCommon *>> inputs;
    for (const KindInfo &k : kinds) {
        if (k.output) continue;
        dbCommon *rec = k.make("notimer" + std::to_string(n++), "bus0/1000:0x12 0");
        ASSERT_NE(rec, nullptr);
        beforeInit(rec, [] { seamFailCreate(seamObjTimer, 1); });
        inputs.emplace_back(&k, rec);
    }
    ASSERT_TRUE(startIoc());
    for (auto &in : inputs) EXPECT_EQ(initOf(in.second).status, noMemory) << in.first->kind;
    /* on their nodes, without message handlers */
    EXPECT_EQ(signalRegistrations(crate.bus()), static_cast<int>(inputs.size()));
    EXPECT_EQ(messageRegistrations(crate.bus(), 0x12), 0);

    /* an ordinary processing: no request, an undefined-value alarm */
    for (auto &in : inputs) {
        SCOPED_TRACE(in.first->kind);
        processNow(in.second);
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
