// The core's observers (canObserver.h): each attached observer is told of
// every frame received (before the handlers), every frame loaded for
// sending (before the transmission request), every frame sent (at its
// transmit interrupt) and every bus event, from where the header says;
// only of what it wants; of every bus, those before its attachment too;
// one that refuses a bus makes t810Create fail without listing it. The
// per-bus tables (t810BusTable.h) keep an entry per bus beyond their
// first block, and a block that cannot be made refuses the bus.
#include <errno.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canBusStats.h"
#include "canDump.h"
#include "canObserver.h"
#include "pca82c200.h"
#include "support/crate.h"
#include "t810BusTable.h"

namespace {

using cantest::Crate;
using cantest::CrateOptions;
using cantest::patience;
using t810::BusEvent;

enum class Call { created, started, received, loaded, sent, event };

struct Seen {
    Call call;
    epicsUInt32 bus;           // the bus's number
    epicsUInt16 identifier;    // of the frame
    BusEvent event;
    bool inInterrupt;          // called in the interrupt routine's context
    bool bufferFree;           // loaded: the transmit buffer not yet requested
    bool operator==(const Seen &o) const
    {
        return call == o.call && bus == o.bus && identifier == o.identifier &&
               event == o.event && inInterrupt == o.inInterrupt && bufferFree == o.bufferFree;
    }
};

std::ostream &operator<<(std::ostream &out, const Seen &s)
{
    const char *calls[] = {"created", "started", "received", "loaded", "sent", "event"};
    return out << calls[static_cast<int>(s.call)] << " bus " << s.bus << " id 0x" << std::hex
               << s.identifier << std::dec << " event " << static_cast<unsigned>(s.event)
               << (s.inInterrupt ? " interrupt" : "") << (s.bufferFree ? " free" : "");
}

/* An observer that records its calls without waiting (some come in
 * interrupt context); the first member, so that self is the recorder. */
struct Recorder {
    t810::Observer observer;
    static constexpr unsigned capacity = 256;
    Seen seen[capacity];
    std::atomic<bool> filled[capacity] = {};   // the slot written
    std::atomic<unsigned> count{0};            // slots taken
    std::atomic<bool> refuse{false};   // refuse the next bus created

    static Recorder &of(t810::Observer *self) { return *reinterpret_cast<Recorder *>(self); }
    void record(const Seen &s)
    {
        const unsigned at = count.fetch_add(1);
        if (at >= capacity) return;
        seen[at] = s;
        filled[at].store(true, std::memory_order_release);
    }
    static constexpr epicsUInt32 anyBus = ~0u;
    std::vector<Seen> calls(Call which, epicsUInt32 bus = anyBus) const
    {
        std::vector<Seen> all;
        for (unsigned i = 0; i < count.load() && i < capacity; ++i)
            if (filled[i].load(std::memory_order_acquire) && seen[i].call == which &&
                (bus == anyBus || seen[i].bus == bus))
                all.push_back(seen[i]);
        return all;
    }
    bool saw(Call which, epicsUInt32 bus, epicsUInt16 identifier) const
    {
        for (const Seen &s : calls(which, bus))
            if (s.identifier == identifier) return true;
        return false;
    }

    static bool created(t810::Observer *self, t810Device *bus)
    {
        if (of(self).refuse.exchange(false)) return false;
        of(self).record({Call::created, bus->number, 0, BusEvent::reset, false, false});
        return true;
    }
    static void started(t810::Observer *self)
    {
        of(self).record({Call::started, 0, 0, BusEvent::reset, false, false});
    }
    static void received(t810::Observer *self, t810Device *bus, const canFrame &frame)
    {
        of(self).record({Call::received, bus->number, frame.identifier, BusEvent::reset,
                         seamInInterrupt() != 0, false});
    }
    static void loaded(t810::Observer *self, t810Device *bus, const canFrame &frame)
    {
        const bool free = (t810RegRead(bus->chip, pca::STATUS) & pca::SR_TBS) != 0;
        of(self).record({Call::loaded, bus->number, frame.identifier, BusEvent::reset,
                         seamInInterrupt() != 0, free});
    }
    static void sent(t810::Observer *self, t810Device *bus)
    {
        of(self).record({Call::sent, bus->number, 0, BusEvent::reset, seamInInterrupt() != 0, false});
    }
    static void event(t810::Observer *self, t810Device *bus, BusEvent e, t810::BusState)
    {
        of(self).record({Call::event, bus->number, 0, e, seamInInterrupt() != 0, false});
    }

    explicit Recorder(epicsUInt32 wants)
        : observer{created, started, received, loaded, sent, event, wants, nullptr}
    {
    }
};

constexpr epicsUInt32 everything = t810::wantsFrameReceived | t810::wantsFrameLoaded |
                                   t810::wantsFrameSent | t810::wantsBusEvent;

/* The handler of the frame on bus 1: whether the recorder had seen it
 * first. */
struct SeenFirst {
    Recorder *recorder;
    std::atomic<int> calls{0};
    std::atomic<bool> seenBefore{true};
};
void checkSeenFirst(void *user, const canFrame *frame)
{
    SeenFirst &s = *static_cast<SeenFirst *>(user);
    if (!s.recorder->saw(Call::received, 1, frame->identifier)) s.seenBefore = false;
    ++s.calls;
}

TEST(Observer, EveryAttachedObserverSeesTheFramesWhereTheCoreTellsThem)
{
    CrateOptions options;
    options.configure = false;
    Crate crate({"bus0", "bus1"}, options);
    crate.configure(0);
    // two observers, attached for the process's life: one after bus0, both
    // before bus1
    static Recorder first(everything), second(everything);
    ASSERT_TRUE(t810::attachObserver(&first.observer));
    ASSERT_TRUE(t810::attachObserver(&second.observer));
    ASSERT_TRUE(t810::attachObserver(&first.observer)) << "attaching again does nothing";
    crate.configure(1);
    crate.start();
    t810Device *bus = crate.bus(1);

    for (Recorder *r : {&first, &second}) {
        SCOPED_TRACE(r == &first ? "first" : "second");
        EXPECT_EQ(r->calls(Call::created),
                  (std::vector<Seen>{{Call::created, 0, 0, BusEvent::reset, false, false},
                                     {Call::created, 1, 0, BusEvent::reset, false, false}}));
        EXPECT_EQ(r->calls(Call::started).size(), 1u);
    }

    // received: before the handlers, on the receive thread
    SeenFirst handler{&second};
    ASSERT_EQ(canMessage(bus, 0x123, checkSeenFirst, &handler), 0);
    crate.node().send(sim::dataFrame(0x123, {1, 2}));
    ASSERT_TRUE(cantest::eventually([&] { return handler.calls.load() == 1; }, patience));
    EXPECT_TRUE(handler.seenBefore) << "the handler ran before the observer was told";

    // loaded: before the request (the buffer still free); sent: only once
    // the stalled transmitter lets the frame go, at its interrupt
    sim::Module &m = crate.module(1);
    m.stallTransmitter();
    const canFrame out = cantest::makeFrame(0x2A5, canDataFrame, 1, {7});
    ASSERT_EQ(canWrite(bus, &out, patience), 0);
    EXPECT_EQ(t810RegRead(bus->chip, pca::STATUS) & pca::SR_TBS, 0) << "requested";
    EXPECT_TRUE(first.calls(Call::sent).empty());
    m.resumeTransmitter();
    ASSERT_TRUE(cantest::eventually([&] { return second.calls(Call::sent).size() == 1; }, patience));

    // bus0 on the same wire receives the peer's frame and bus1's
    ASSERT_TRUE(cantest::eventually([&] { return second.calls(Call::received, 0).size() == 2; }, patience));
    for (Recorder *r : {&first, &second}) {
        SCOPED_TRACE(r == &first ? "first" : "second");
        EXPECT_EQ(r->calls(Call::received, 1),
                  (std::vector<Seen>{{Call::received, 1, 0x123, BusEvent::reset, false, false}}));
        EXPECT_EQ(r->calls(Call::received, 0),
                  (std::vector<Seen>{{Call::received, 0, 0x123, BusEvent::reset, false, false},
                                     {Call::received, 0, 0x2A5, BusEvent::reset, false, false}}));
        EXPECT_EQ(r->calls(Call::loaded),
                  (std::vector<Seen>{{Call::loaded, 1, 0x2A5, BusEvent::reset, false, true}}));
        EXPECT_EQ(r->calls(Call::sent),
                  (std::vector<Seen>{{Call::sent, 1, 0, BusEvent::reset, true, false}}));
    }
}

TEST(Observer, IsToldOnlyWhatItWants)
{
    Crate crate({"bus0"});
    static Recorder quiet(0);
    ASSERT_TRUE(t810::attachObserver(&quiet.observer));
    crate.start();
    t810Device *bus = crate.bus();
    static Recorder witness(everything);   // told of everything
    ASSERT_TRUE(t810::attachObserver(&witness.observer));
    // a node on the wire first, which acknowledges the write: no errors
    sim::Node &peer = crate.node();

    const canFrame out = cantest::makeFrame(0x11, canDataFrame, 0, {});
    ASSERT_EQ(canWrite(bus, &out, patience), 0);
    peer.send(sim::dataFrame(0x22, {}));
    ASSERT_TRUE(cantest::eventually([&] { return witness.calls(Call::received).size() == 1 &&
                                            witness.calls(Call::sent).size() == 1; }, patience));
    ASSERT_EQ(canBusStop(crate.name()), 0);
    ASSERT_EQ(witness.calls(Call::event).size(), 1u);
    EXPECT_TRUE(quiet.calls(Call::received).empty());
    EXPECT_TRUE(quiet.calls(Call::loaded).empty());
    EXPECT_TRUE(quiet.calls(Call::sent).empty());
    EXPECT_TRUE(quiet.calls(Call::event).empty());

    // turned on by its own state: frames received from now on, nothing else
    t810::observerWant(&quiet.observer, t810::wantsFrameReceived, true);
    ASSERT_EQ(canBusRestart(crate.name()), 0);
    crate.node().send(sim::dataFrame(0x33, {}));
    ASSERT_TRUE(cantest::eventually([&] { return quiet.calls(Call::received).size() == 1; }, patience));
    EXPECT_EQ(quiet.calls(Call::received)[0].identifier, 0x33);
    EXPECT_TRUE(quiet.calls(Call::event).empty());
}

struct EventCase {
    const char *what;
    void (*cause)(Crate &crate);
    std::vector<Seen> events;
};

void PrintTo(const EventCase &c, std::ostream *out) { *out << c.what; }

Seen inInterrupt(BusEvent e) { return {Call::event, 0, 0, e, true, false}; }
Seen inCommand(BusEvent e) { return {Call::event, 0, 0, e, false, false}; }

class ObserverEvents : public testing::TestWithParam<EventCase> {};

TEST_P(ObserverEvents, AreToldAsTheyHappenFromWhereTheyHappen)
{
    const EventCase &c = GetParam();
    static Recorder recorder(t810::wantsBusEvent);
    ASSERT_TRUE(t810::attachObserver(&recorder.observer));
    Crate crate({"bus0"});
    crate.start();
    c.cause(crate);
    ASSERT_TRUE(cantest::eventually(
        [&] { return recorder.calls(Call::event).size() >= c.events.size(); }, patience));
    ASSERT_TRUE(sim::Simulation::instance().waitInterruptsServed(patience));
    EXPECT_EQ(recorder.calls(Call::event), c.events);
}

void sendIntoBitErrors(Crate &crate)
{
    crate.node();                       // acknowledges once the errors are over
    crate.wire().injectBitErrors(40);   // 32 failed attempts pass 255
    const canFrame frame = cantest::makeFrame(0x123, canDataFrame, 1, {0xAA});
    ASSERT_EQ(canWrite(crate.bus(), &frame, patience), 0);
}

INSTANTIATE_TEST_SUITE_P(Causes, ObserverEvents, testing::Values(
    EventCase{"errorsToBusOffAndBack", sendIntoBitErrors,
              {inCommand(BusEvent::started), inInterrupt(BusEvent::errorWarning), inInterrupt(BusEvent::busOff),
               inInterrupt(BusEvent::errorActive)}},
    EventCase{"overrun", [](Crate &crate) { crate.module().forceOverrun(); },
              {inCommand(BusEvent::started), inInterrupt(BusEvent::receiveOverrun)}},
    EventCase{"stopThenRestart",
              [](Crate &crate) {
                  ASSERT_EQ(canBusStop(crate.name()), 0);
                  ASSERT_EQ(canBusRestart(crate.name()), 0);
              },
              {inCommand(BusEvent::started), inCommand(BusEvent::stopped), inCommand(BusEvent::restarted)}},
    EventCase{"reset", [](Crate &crate) { ASSERT_EQ(canBusReset(crate.name()), 0); },
              {inCommand(BusEvent::started), inCommand(BusEvent::reset)}}),
    [](const testing::TestParamInfo<EventCase> &info) { return std::string(info.param.what); });

TEST(Observer, OneThatRefusesABusMakesItsCreationFail)
{
    CrateOptions options;
    options.configure = false;
    Crate crate({"bus0", "bus1"}, options);
    crate.configure(0);
    static Recorder picky(everything);
    ASSERT_TRUE(t810::attachObserver(&picky.observer));
    picky.refuse = true;
    EXPECT_EQ(crate.create(1), ENOMEM);
    t810Device *none = nullptr;
    EXPECT_EQ(canOpen(crate.name(1), &none), canErrNoBus) << "the refused bus is not listed";
    // the next try gets the number the refused one would have had
    crate.configure(1);
    EXPECT_EQ(crate.bus(1)->number, 1u);

    // an observer refusing a bus already there is not attached
    static Recorder late(everything);
    late.refuse = true;
    EXPECT_FALSE(t810::attachObserver(&late.observer));
    crate.start();
    crate.node().send(sim::dataFrame(0x44, {}));
    ASSERT_TRUE(cantest::eventually([&] { return picky.calls(Call::received).size() == 2; }, patience)) << "both buses";
    EXPECT_TRUE(late.calls(Call::received).empty());
}

struct Entry {
    epicsUInt32 value;
    epicsUInt32 more[3];
};

TEST(BusTable, KeepsAnEntryOfItsOwnForEveryBusBeyondTheFirstBlock)
{
    static t810::BusTable<Entry, 4> table;
    std::vector<t810Device> buses(11);
    for (epicsUInt32 i = 0; i < buses.size(); ++i) {
        buses[i].number = i;
        ASSERT_TRUE(table.make(i));
        EXPECT_EQ(table.entry(&buses[i]).value, 0u) << "zeroed, bus " << i;
        table.entry(&buses[i]).value = 100 + i;
    }
    ASSERT_TRUE(table.make(5)) << "made again";
    for (epicsUInt32 i = 0; i < buses.size(); ++i) {
        EXPECT_EQ(table.entry(&buses[i]).value, 100 + i) << "bus " << i;
        for (epicsUInt32 j = 0; j < i; ++j) EXPECT_NE(&table.entry(&buses[i]), &table.entry(&buses[j]));
    }
}

TEST(BusTable, ABlockThatCannotBeMadeRefusesTheBus)
{
    // the first 16 buses live in the tools' tables themselves; the 17th
    // needs a block of each, which the library allocates after the record
    CrateOptions options;
    options.configure = false;
    options.slots = 18;
    std::vector<std::string> names;
    for (int i = 0; i < 17; ++i) names.push_back("bus" + std::to_string(i));
    Crate crate(names, options);
    for (size_t i = 0; i < 16; ++i) crate.configure(i);
    const int before = seamAllocationsLive();
    seamFailAllocation(2);   // the record, then the first table's block
    EXPECT_EQ(crate.create(16), ENOMEM);
    EXPECT_EQ(seamAllocationsLive(), before) << "the record freed";
    seamFaultReset();
    crate.configure(16);
    crate.start();
    // the 17th bus's statistics and dump keep their own state
    t810Device *bus = crate.bus(16);
    EXPECT_EQ(bus->number, 16u);
    ASSERT_EQ(canDump(crate.name(16), "", 1, nullptr), 0);
    EXPECT_TRUE(t810::dumpRuns(bus));
    EXPECT_FALSE(t810::dumpRuns(crate.bus(15)));
    t810::sampleBus(bus, 1.0);
    EXPECT_TRUE(t810::sampled(bus));
    EXPECT_FALSE(t810::sampled(crate.bus(15)));
}

} // namespace
