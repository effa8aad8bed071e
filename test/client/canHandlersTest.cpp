/* canMessage, canMsgDelete and canSignal: argument checks, list order,
 * failed allocations, and changes to the lists while they are walked. */

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testSeams.h"
#include "pca82c200.h"
#include "support/crate.h"

using namespace cantest;

namespace {

void otherHandler(void *, const canFrame *) {}
void signalIgnored(void *, epicsInt32) {}

/* The (handler, user) pairs of a message list, head first. */
std::vector<std::pair<canMsgCallback, void *>> entriesOf(t810Device *bus, unsigned id)
{
    std::vector<std::pair<canMsgCallback, void *>> all;
    epicsMutexLock(bus->registerLock);
    for (canCallbackEntry *e = __atomic_load_n(&bus->messageHandlers[id], __ATOMIC_ACQUIRE); e;
         e = __atomic_load_n(&e->next, __ATOMIC_ACQUIRE))
        all.emplace_back(e->handler.msg, e->user);
    epicsMutexUnlock(bus->registerLock);
    return all;
}

} // namespace

TEST(CanHandlers, RefuseBadArgumentsWithoutAllocating)
{
    cantest::Crate crate;
    t810Device *bus = crate.bus();
    static t810Device notABus;
    int user = 0;
    const int allocations = seamAllocationsLive();

    const struct {
        const char *what;
        epicsInt32 status;
        epicsInt32 expected;
    } cases[] = {
        {"canMessage, null handle", canMessage(nullptr, 0x100, otherHandler, &user), t810ErrNotDevice},
        {"canMessage, wrong magic", canMessage(&notABus, 0x100, otherHandler, &user), t810ErrNotDevice},
        {"canMessage, wrong magic and id", canMessage(&notABus, 2048, nullptr, &user), t810ErrNotDevice},
        {"canMessage, id 2048", canMessage(bus, 2048, otherHandler, &user), canErrFrame},
        /* not cut to 16 bits: 0x10100 is not 0x100 */
        {"canMessage, id 0x10100", canMessage(bus, 0x10100, otherHandler, &user), canErrFrame},
        {"canMessage, id 0xFFFFFFFF", canMessage(bus, 0xFFFFFFFFu, otherHandler, &user), canErrFrame},
        {"canMessage, null handler", canMessage(bus, 0x100, nullptr, &user), canErrFrame},
        {"canMsgDelete, null handle", canMsgDelete(nullptr, 0x100, otherHandler, &user), t810ErrNotDevice},
        {"canMsgDelete, wrong magic", canMsgDelete(&notABus, 2048, nullptr, &user), t810ErrNotDevice},
        {"canMsgDelete, id 2048", canMsgDelete(bus, 2048, otherHandler, &user), canErrFrame},
        {"canMsgDelete, null handler", canMsgDelete(bus, 0x100, nullptr, &user), canErrFrame},
        {"canMsgDelete, nothing registered", canMsgDelete(bus, 0x100, otherHandler, &user), canErrNoHandler},
        {"canSignal, null handle", canSignal(nullptr, signalIgnored, &user), t810ErrNotDevice},
        {"canSignal, wrong magic", canSignal(&notABus, nullptr, &user), t810ErrNotDevice},
        {"canSignal, null handler", canSignal(bus, nullptr, &user), canErrFrame},
    };
    for (const auto &c : cases) EXPECT_EQ(c.status, c.expected) << c.what;

    EXPECT_EQ(seamAllocationsLive(), allocations);
    for (unsigned id = 0; id < t810IdCount; ++id)
        ASSERT_EQ(bus->messageHandlers[id], nullptr) << "identifier " << id;
    EXPECT_EQ(bus->signalHandlers, nullptr);
}

TEST(CanHandlers, DuplicatesAreCalledInOrderAndDeleteRemovesFirstMatch)
{
    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Node &peer = crate.node();
    FrameRecorder calls;
    using Tap = FrameRecorder::Tap;
    Tap a{&calls, 1}, b{&calls, 2}, c{&calls, 3}, marker{&calls, 99};
    const unsigned id = 0x100;
    ASSERT_EQ(canMessage(bus, 0x7FF, FrameRecorder::tagged, &marker), 0);

    const int allocations = seamAllocationsLive();
    ASSERT_EQ(canMessage(bus, id, FrameRecorder::tagged, &a), 0);
    ASSERT_EQ(canMessage(bus, id, FrameRecorder::tagged, &b), 0);
    ASSERT_EQ(canMessage(bus, id, FrameRecorder::tagged, &a), 0);
    ASSERT_EQ(canMessage(bus, id, FrameRecorder::tagged, &c), 0);

    /* one frame on id, then one on 0x7FF to show that dispatch is over */
    auto oneFrame = [&] {
        peer.send(sim::dataFrame(id, {0x42}));
        peer.send(sim::dataFrame(0x7FF, {}));
        calls.waitForTag(99);
        std::vector<int> seen = calls.takeTags();
        if (!seen.empty() && seen.back() == 99) seen.pop_back();
        return seen;
    };

    EXPECT_EQ(oneFrame(), (std::vector<int>{1, 2, 1, 3}));

    /* the first of the two entries goes, the one after b stays */
    ASSERT_EQ(canMsgDelete(bus, id, FrameRecorder::tagged, &a), 0);
    EXPECT_EQ(oneFrame(), (std::vector<int>{2, 1, 3}));

    /* a match needs both the handler and the user, on that identifier */
    EXPECT_EQ(canMsgDelete(bus, id, otherHandler, &a), canErrNoHandler);
    EXPECT_EQ(canMsgDelete(bus, id, FrameRecorder::tagged, &marker), canErrNoHandler);
    EXPECT_EQ(canMsgDelete(bus, id + 1, FrameRecorder::tagged, &a), canErrNoHandler);
    EXPECT_EQ(oneFrame(), (std::vector<int>{2, 1, 3}));

    /* the last entry, then the rest */
    ASSERT_EQ(canMsgDelete(bus, id, FrameRecorder::tagged, &c), 0);
    EXPECT_EQ(oneFrame(), (std::vector<int>{2, 1}));
    ASSERT_EQ(canMsgDelete(bus, id, FrameRecorder::tagged, &a), 0);
    ASSERT_EQ(canMsgDelete(bus, id, FrameRecorder::tagged, &b), 0);
    EXPECT_EQ(canMsgDelete(bus, id, FrameRecorder::tagged, &b), canErrNoHandler);
    EXPECT_EQ(bus->messageHandlers[id], nullptr);
    EXPECT_EQ(oneFrame(), (std::vector<int>{}));
    /* every deleted entry is released, at the latest when a dispatch
     * after the deletion is over, as the one of oneFrame() is */
    EXPECT_EQ(seamAllocationsLive(), allocations) << "every deleted entry released";
}

TEST(CanHandlers, FailedAllocationLeavesListsUnchanged)
{
    cantest::Crate crate;
    t810Device *bus = crate.bus();
    int first = 1, second = 2;
    const unsigned id = 0x155;
    ASSERT_EQ(canMessage(bus, id, otherHandler, &first), 0);
    ASSERT_EQ(canSignal(bus, signalIgnored, &first), 0);
    canCallbackEntry *const messageHead = bus->messageHandlers[id];
    canCallbackEntry *const signalHead = bus->signalHandlers;
    const int allocations = seamAllocationsLive();

    seamFailAllocation(1);
    EXPECT_EQ(canMessage(bus, id, otherHandler, &second), 12);
    seamFailAllocation(1);
    EXPECT_EQ(canMessage(bus, id + 1, otherHandler, &second), 12);
    seamFailAllocation(1);
    EXPECT_EQ(canSignal(bus, signalIgnored, &second), 12);
    seamFailAllocation(0);

    EXPECT_EQ(seamAllocationsLive(), allocations);
    EXPECT_EQ(bus->messageHandlers[id], messageHead);
    EXPECT_EQ(messageHead->next, nullptr);
    EXPECT_EQ(bus->messageHandlers[id + 1], nullptr);
    EXPECT_EQ(bus->signalHandlers, signalHead);
    EXPECT_EQ(signalHead->next, nullptr);

    /* nothing is left armed or broken: the same calls now succeed */
    EXPECT_EQ(canMessage(bus, id, otherHandler, &second), 0);
    EXPECT_EQ(canSignal(bus, signalIgnored, &second), 0);
    EXPECT_EQ(entriesOf(bus, id).size(), 2u);
    ASSERT_NE(signalHead->next, nullptr);
    EXPECT_EQ(signalHead->next->user, &second);
}

namespace {

} // namespace

TEST(CanHandlers, SignalHandlersHearBusStatusInRegistrationOrder)
{
    cantest::Crate crate;
    t810Device *bus = crate.bus();
    SignalRecorder seen;
    SignalRecorder::Tap first{&seen, 1}, second{&seen, 2};
    ASSERT_EQ(canSignal(bus, SignalRecorder::tagged, &first), 0);
    ASSERT_EQ(canSignal(bus, SignalRecorder::tagged, &second), 0);
    crate.start();

    /* error counter past the warning limit: error interrupt, error status */
    crate.module().setErrorCounters(100, 0);
    ASSERT_TRUE(sim::waitUntil([&] { return seen.count() >= 2; }, patience));
    std::vector<SignalRecorder::Signal> firstEvent = seen.seen();
    firstEvent.resize(2);
    EXPECT_EQ(firstEvent, (std::vector<SignalRecorder::Signal>{{1, canBusError}, {2, canBusError}}));
}

/* Bus-status handlers are added while the interrupt routine walks their
 * list (ThreadSanitizer checks the link stores); each one registered
 * before an interrupt is called for it. */
TEST(CanHandlers, SignalHandlersAddedWhileErrorInterruptsArrive)
{
    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Module &module = crate.module();
    __atomic_store_n(&canSilenceErrors, 1, __ATOMIC_RELAXED);

    constexpr int handlers = 40;
    SignalRecorder calls;
    std::atomic<int> registered{0};
    std::thread registrar([&] {
        for (int i = 0; i < handlers; ++i) {
            if (canSignal(bus, SignalRecorder::handler, &calls) == 0) registered++;
            std::this_thread::yield();
        }
    });
    unsigned delivered = module.interruptsDelivered();
    bool served = true;
    do {
        module.setInterruptFlags(pca::IR_EI);
        served = module.waitInterrupts(++delivered, patience);
    } while (served && registered.load() < handlers);
    registrar.join();
    ASSERT_TRUE(served);

    const int before = calls.count();
    module.setInterruptFlags(pca::IR_EI);
    ASSERT_TRUE(module.waitInterrupts(++delivered, patience));
    EXPECT_EQ(calls.count() - before, handlers);
}

namespace {

/* A crowd of registrations on one identifier that rearranges itself from
 * inside its own dispatch, frame after frame. */
struct Churn {
    t810Device *bus;
    unsigned id;
    std::atomic<int> frames{0};       /* counted by the witness, first in the list */
    std::atomic<int> untouchedCalls{0};
    std::atomic<int> rearranged{0};
    std::atomic<int> failures{0};
    int lastFrame = -1;               /* receive thread only */
    char victim;
    char visitors[8];
};

void witness(void *user, const canFrame *)
{
    static_cast<Churn *>(user)->frames.fetch_add(1);
}

/* Last in the list after each rearrangement: a little slow, so that the
 * other thread's appends often meet a walk that is still under way. */
void victimCall(void *, const canFrame *)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
}

void untouchedCall(void *user, const canFrame *)
{
    static_cast<Churn *>(user)->untouchedCalls.fetch_add(1);
}

void visitorCall(void *, const canFrame *) {}

/* Once per frame: delete itself and the victim behind it, then register
 * both again at the tail. */
void rearrange(void *user, const canFrame *)
{
    auto *c = static_cast<Churn *>(user);
    const int frame = c->frames.load();
    if (frame == c->lastFrame) return;     /* our own new entry, same frame */
    c->lastFrame = frame;
    if (canMsgDelete(c->bus, c->id, rearrange, user) != 0) c->failures++;
    if (canMsgDelete(c->bus, c->id, victimCall, &c->victim) != 0) c->failures++;
    if (canMessage(c->bus, c->id, rearrange, user) != 0) c->failures++;
    if (canMessage(c->bus, c->id, victimCall, &c->victim) != 0) c->failures++;
    c->rearranged.fetch_add(1);
}

} // namespace

TEST(CanHandlers, HandlersDeleteRegistrationsWhileFramesArrive)
{
    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Node &peer = crate.node();
    const int allocations = seamAllocationsLive();

    Churn churn;
    churn.bus = bus;
    churn.id = 0x2A0;
    ASSERT_EQ(canMessage(bus, churn.id, witness, &churn), 0);
    ASSERT_EQ(canMessage(bus, churn.id, rearrange, &churn), 0);
    ASSERT_EQ(canMessage(bus, churn.id, victimCall, &churn.victim), 0);
    ASSERT_EQ(canMessage(bus, churn.id, untouchedCall, &churn), 0);
    Counter markerCalls;
    ASSERT_EQ(canMessage(bus, 0x7FF, cantest::countFrame, &markerCalls), 0);

    /* meanwhile another thread adds and deletes entries on the same list,
     * a run of additions and then a run of deletions */
    std::atomic<bool> stop{false};
    std::atomic<int> visits{0}, visitorFailures{0};
    std::thread visitor([&] {
        while (!stop.load()) {
            for (char &user : churn.visitors)
                if (canMessage(bus, churn.id, visitorCall, &user) != 0) visitorFailures++;
            for (char &user : churn.visitors)
                if (canMsgDelete(bus, churn.id, visitorCall, &user) != 0) visitorFailures++;
            visits++;
            std::this_thread::yield();
        }
    });

    /* the burst takes well under a millisecond in fast mode: let the
     * visitor be at work before it starts */
    ASSERT_TRUE(cantest::eventually([&] { return visits.load() > 0; }));
    constexpr unsigned framesSent = 300;
    peer.send(sim::dataFrame(churn.id, {1, 2, 3}), framesSent);
    /* the end marker comes after every frame of the burst */
    peer.send(sim::dataFrame(0x7FF, {}));
    const bool ended = markerCalls.waitFor(1, 3 * patience);
    stop = true;
    visitor.join();
    ASSERT_TRUE(ended) << "the end marker dispatched (" << churn.frames.load()
                       << " frames were)";

    EXPECT_EQ(churn.failures.load(), 0);
    EXPECT_EQ(visitorFailures.load(), 0);
    /* frames lost to a controller overrun are not dispatched at all */
    EXPECT_GT(churn.frames.load(), 0);
    EXPECT_LE(churn.frames.load(), static_cast<int>(framesSent));
    EXPECT_EQ(churn.frames.load(), counterOf(bus->messagesReceived) - 1);
    EXPECT_EQ(churn.rearranged.load(), churn.frames.load());
    EXPECT_EQ(churn.untouchedCalls.load(), churn.frames.load());

    using Entry = std::pair<canMsgCallback, void *>;
    EXPECT_EQ(entriesOf(bus, churn.id),
              (std::vector<Entry>{{witness, &churn}, {untouchedCall, &churn},
                                  {rearrange, &churn}, {victimCall, &churn.victim}}));

    ASSERT_EQ(canMsgDelete(bus, churn.id, witness, &churn), 0);
    ASSERT_EQ(canMsgDelete(bus, churn.id, untouchedCall, &churn), 0);
    ASSERT_EQ(canMsgDelete(bus, churn.id, rearrange, &churn), 0);
    ASSERT_EQ(canMsgDelete(bus, churn.id, victimCall, &churn.victim), 0);
    EXPECT_EQ(bus->messageHandlers[churn.id], nullptr);
    /* an entry deleted while a walk was under way (the marker's, say) is
     * released by the receive thread after it: at the latest once the
     * dispatch of a frame sent after the deletions is over */
    {
        DispatchWatch dispatched(bus, 0x7FF);
        peer.send(sim::dataFrame(0x7FF, {}));
        ASSERT_TRUE(dispatched.wait());
    }
    EXPECT_EQ(seamAllocationsLive(), allocations + 1) << "the marker's entry is the only one left";
}
