/* devLiTip810 and devAiTip810: longin and ai records on a bus's counters,
 * frame rates and load, named in the link as the status bi's bits are;
 * a link naming no bus or no figure refused at init with the names; I/O
 * Intr records processed after each of the driver's samples, and a rate
 * read before the first sample alarmed. */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <aiRecord.h>
#include <longinRecord.h>

#include <dbAccess.h>

#include "canBusStats.h"
#include "devsupTest.h"
#include "support/frameworkText.h"

using namespace devsuptest;

namespace {

/* the framework's code: its module number differs between releases */
constexpr long badField = S_db_badField;
constexpr long aiValueSet = 2;

const char *const counterNames[] = {"MESSAGES_SENT",    "MESSAGES_RECEIVED", "MESSAGE_OVERRUNS",
                                    "DISCARDED_MESSAGES", "ERROR_INTERRUPTS", "BUS_OFF_EVENTS"};
const char *const sampledNames[] = {"RX_RATE", "TX_RATE", "BUS_LOAD"};
const char nameList[] = "MESSAGES_SENT, MESSAGES_RECEIVED, MESSAGE_OVERRUNS, DISCARDED_MESSAGES, "
                        "ERROR_INTERRUPTS, BUS_OFF_EVENTS, RX_RATE, TX_RATE, BUS_LOAD";

dbCommon *figureRecord(const char *type, const std::string &name, const std::string &link,
                       const Fields &fields = {})
{
    return loadRecord(type, name, "INP", "@" + link, fields, "TIP810");
}

/* The record's value: longin VAL, ai VAL. */
double valueOf(const char *type, dbCommon *rec)
{
    return locked(*rec, [type](dbCommon &r) {
        return std::string(type) == "ai" ? reinterpret_cast<aiRecord &>(r).val
                                         : static_cast<double>(reinterpret_cast<longinRecord &>(r).val);
    });
}

/* A sampled figure as the driver holds it (its words, in their units). */
double sampledFigure(const t810Device *bus, const std::string &name)
{
    const t810::BusSample &s = t810::statsOf(bus).sample;
    if (name == "RX_RATE") return cantest::counterOf(s.rxMilliRate) / 1000.0;
    if (name == "TX_RATE") return cantest::counterOf(s.txMilliRate) / 1000.0;
    return cantest::counterOf(s.loadPpm) / 10000.0;
}

struct Figure {
    const char *type;
    std::string name;
    dbCommon *rec;
};

} // namespace

TEST(BusFigures, EachNameOfEitherKindReadsItsFigureOfItsBus)
{
    cantest::Crate crate({"bus0", "bus1"});
    std::vector<Figure> figures;
    int n = 0;
    for (const char *type : {"longin", "ai"}) {
        for (const char *name : counterNames)
            figures.push_back({type, name, figureRecord(type, "fig" + std::to_string(n++), std::string("bus0/") + name)});
        for (const char *name : sampledNames)
            figures.push_back({type, name, figureRecord(type, "fig" + std::to_string(n++), std::string("bus0:") + name)});
    }
    dbCommon *otherBus = figureRecord("longin", "otherBus", "bus1/MESSAGES_SENT");
    ASSERT_TRUE(startIoc());
    for (const Figure &f : figures) {
        const InitResult init = initOf(f.rec);
        EXPECT_EQ(init.status, 0) << f.type << " " << f.name;
        EXPECT_EQ(init.printed, "") << f.type << " " << f.name;
    }

    /* the counters as the driver holds them, each its own value, set just
     * after a sample; the bus carries nothing, so they stay */
    t810Device *bus = crate.bus(0);
    const epicsUInt32 first = cantest::counterOf(t810::statsOf(bus).sample.taken);
    ASSERT_TRUE(cantest::eventually([&] { return cantest::counterOf(t810::statsOf(bus).sample.taken) > first; }));
    const epicsInt32 counts[] = {11, 22, 33, 44, 55, 66};
    epicsInt32 *words[] = {&bus->messagesSent,      &bus->messagesReceived, &bus->messageOverruns,
                           &bus->discardedMessages, &bus->errorInterrupts,  &bus->busOffEvents};
    for (size_t i = 0; i < 6; ++i) __atomic_store_n(words[i], counts[i], __ATOMIC_RELAXED);
    __atomic_store_n(&crate.bus(1)->messagesSent, 99, __ATOMIC_RELAXED);

    /* the next sample sees them as a second's frames: rates and load not 0 */
    const epicsUInt32 taken = cantest::counterOf(t810::statsOf(bus).sample.taken);
    ASSERT_TRUE(cantest::eventually([&] { return cantest::counterOf(t810::statsOf(bus).sample.taken) > taken; }));

    for (const Figure &f : figures) {
        SCOPED_TRACE(std::string(f.type) + " " + f.name);
        const bool isAi = std::string(f.type) == "ai";
        const auto counter = std::find(std::begin(counterNames), std::end(counterNames), f.name);
        if (counter != std::end(counterNames)) {
            processNow(f.rec);
            EXPECT_EQ(valueOf(f.type, f.rec), counts[counter - std::begin(counterNames)]);
        } else {
            /* the figure of one sample: read again if a sample came between */
            double before, after;
            int tries = 0;
            do {
                before = sampledFigure(bus, f.name);
                processNow(f.rec);
                after = sampledFigure(bus, f.name);
            } while (before != after && ++tries < 10);
            EXPECT_GT(after, 0.0);
            EXPECT_EQ(valueOf(f.type, f.rec), isAi ? after : std::lround(after));
        }
        const std::vector<Completion> done = completionsOf(f.rec);
        ASSERT_FALSE(done.empty());
        EXPECT_EQ(done.back().status, isAi ? aiValueSet : 0);
        EXPECT_EQ(done.back().sevr, NO_ALARM);
    }
    processNow(otherBus);
    EXPECT_EQ(valueOf("longin", otherBus), 99);
}

TEST(BusFigures, ALinkNamingNoBusOrNoFigureIsRefusedWithTheNames)
{
    cantest::Crate crate({"bus0"});
    const struct {
        const char *type;
        const char *link;
        const char *why;
    } cases[] = {
        {"longin", "bus0/FOO", "names no figure"},
        {"longin", "bus0/rx_rate", "names no figure"},
        {"ai", "bus0/RX_RATE/X", "names no figure"},
        {"ai", "bus0/", "names no figure"},
        {"longin", "bus9/RX_RATE", "names no configured bus"},
        {"ai", "bus9:BUS_LOAD", "names no configured bus"},
        {"ai", "/RX_RATE", "names no bus and figure"},
        {"longin", "bus0", "names no bus and figure"},
        {"ai", "", "names no bus and figure"},
    };
    std::vector<dbCommon *> records;
    int n = 0;
    for (const auto &c : cases) records.push_back(figureRecord(c.type, "bad" + std::to_string(n++), c.link));
    dbCommon *silenced = figureRecord("longin", "silenced", "bus0/FOO");
    beforeInit(silenced, [] { canSilenceErrors = 1; });
    afterInit(silenced, [] { canSilenceErrors = 0; });
    ASSERT_TRUE(startIoc());

    for (size_t i = 0; i < records.size(); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(std::string(c.type) + " '" + c.link + "'");
        const InitResult init = initOf(records[i]);
        EXPECT_EQ(init.status, badField);
        const std::string table = std::string(c.type) == "ai" ? "devAiTip810" : "devLiTip810";
        EXPECT_TRUE(cantest::hasRecordError(init.printed, records[i]->name,
                                            table + ": INP " + c.why + "; the form: @bus/NAME, NAME one of " +
                                                nameList))
            << init.printed;
        /* processed, it does nothing and is left alone */
        processNow(records[i]);
        EXPECT_EQ(valueOf(c.type, records[i]), 0);
        EXPECT_EQ(records[i]->pact, 1);
    }
    const InitResult quiet = initOf(silenced);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.printed, "");
    EXPECT_EQ(silenced->pact, 1) << "never processed";
}

TEST(BusFigures, IoIntrRecordsFollowTheSamplesAndARateBeforeTheFirstIsAlarmed)
{
    cantest::CrateOptions options;
    options.mode = sim::TimeMode::realTime;
    cantest::Crate crate({"bus0"}, options);
    sim::Node &peer = crate.node();
    dbCommon *rate = figureRecord("longin", "rate", "bus0/RX_RATE", ioIntr);
    dbCommon *load = figureRecord("ai", "load", "bus0/BUS_LOAD", ioIntr);
    dbCommon *early = figureRecord("ai", "early", "bus0/TX_RATE");
    dbCommon *count = figureRecord("longin", "count", "bus0/MESSAGES_RECEIVED");
    ASSERT_TRUE(startIoc());
    t810Device *bus = crate.bus();

    /* read at once: before the first sample (if none came meanwhile) a
     * rate is 0 and undefined, a counter is what it is */
    const epicsUInt32 before = cantest::counterOf(t810::statsOf(bus).sample.taken);
    processNow(early);
    processNow(count);
    const epicsUInt32 after = cantest::counterOf(t810::statsOf(bus).sample.taken);
    ASSERT_EQ(completionsOf(early).size(), 1u);
    if (before == 0 && after == 0) {
        EXPECT_EQ(completionsOf(early)[0].stat, UDF_ALARM);
        EXPECT_EQ(completionsOf(early)[0].sevr, INVALID_ALARM);
    } else if (before != 0) {
        EXPECT_EQ(completionsOf(early)[0].sevr, NO_ALARM);
    }
    EXPECT_EQ(completionsOf(count).at(0).sevr, NO_ALARM);

    /* 100 frames a second on the wire; three samples later both records
     * have been processed after each, showing the traffic */
    peer.sendPeriodic(sim::dataFrame(0x123, {1, 2, 3, 4}), 0.01);
    ASSERT_TRUE(waitCompletions(rate, 3));
    ASSERT_TRUE(waitCompletions(load, 3));
    peer.stopSending();
    EXPECT_GT(valueOf("longin", rate), 0);
    EXPECT_GT(valueOf("ai", load), 0);
    for (dbCommon *rec : {rate, load}) {
        for (const Completion &c : completionsOf(rec)) {
            EXPECT_EQ(c.sevr, NO_ALARM) << rec->name;
            EXPECT_EQ(c.thread.rfind("cb", 0), 0u) << rec->name << ": " << c.thread;
        }
    }
    processNow(early);
    EXPECT_EQ(completionsOf(early).back().sevr, NO_ALARM);
}
