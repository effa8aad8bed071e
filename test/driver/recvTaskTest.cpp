// The receive thread: dispatch, discarded frames, the reply hand-off, the
// high-water mark, and the release of handler entries removed while
// frames are being dispatched.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pca82c200.h"
#include "support/crate.h"
#include "testSeams.h"

namespace {

using cantest::Call;
using cantest::counterOf;
using cantest::Counter;
using cantest::Crate;
using cantest::DispatchWatch;
using cantest::FrameRecorder;
using cantest::patience;

TEST(ReceiveTask, DispatchesInRegistrationOrderOnItsOwnThread)
{
    Crate crate({"CAN1", "CAN2"});
    crate.start();
    FrameRecorder log;
    FrameRecorder::Tap a{&log, 1}, b{&log, 2}, other{&log, 3};
    t810Device *bus = crate.bus(0);
    ASSERT_EQ(canMessage(bus, 0x200, FrameRecorder::tagged, &a), 0);
    ASSERT_EQ(canMessage(bus, 0x200, FrameRecorder::tagged, &b), 0);
    ASSERT_EQ(canMessage(bus, 0x200, FrameRecorder::tagged, &a), 0);   // a second registration
    ASSERT_EQ(canMessage(bus, 0x201, FrameRecorder::tagged, &other), 0);
    ASSERT_EQ(canMessage(crate.bus(1), 0x200, FrameRecorder::tagged, &other), 0);

    crate.node().send(sim::dataFrame(0x200, {0x42}));
    // both modules sit on the same wire: each bus dispatches to its own lists
    ASSERT_TRUE(log.waitFor(4));
    std::vector<Call> calls = log.calls();
    std::vector<int> order;
    for (const Call &c : calls) order.push_back(c.tag);
    std::vector<int> bus0;
    for (int tag : order)
        if (tag != 3) bus0.push_back(tag);
    EXPECT_EQ(bus0, (std::vector<int>{1, 2, 1}));
    for (const Call &c : calls) {
        EXPECT_EQ(c.frame.identifier, 0x200);
        EXPECT_EQ(c.frame.rtr, canDataFrame);
        EXPECT_EQ(c.frame.length, 1);
        EXPECT_EQ(c.frame.data[0], 0x42);
        EXPECT_EQ(c.thread, "canRecvTask");
        EXPECT_EQ(c.priority, 90u);
    }
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(counterOf(crate.bus(i)->messagesReceived), 1);
        EXPECT_EQ(counterOf(crate.bus(i)->discardedMessages), 0);
    }

    // remote requests are dispatched like data frames
    crate.node().send(sim::remoteFrame(0x201, 2));
    ASSERT_TRUE(log.waitFor(5));
    Call remote = log.calls().back();
    EXPECT_EQ(remote.tag, 3);
    EXPECT_EQ(remote.frame.rtr, canRemoteRequest);
    EXPECT_EQ(remote.frame.length, 2);
}

TEST(ReceiveTask, CountsFramesNobodyListensTo)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    FrameRecorder log;
    ASSERT_EQ(canMessage(bus, 0x100, FrameRecorder::handler, &log), 0);

    // one at a time: each is taken before the next is sent
    const sim::Frame frames[] = {sim::dataFrame(0x155, {1}), sim::remoteFrame(0x7FE, 0),
                                 sim::dataFrame(0x100, {2})};
    int sent = 0;
    for (const sim::Frame &f : frames) {
        DispatchWatch taken(bus, f.id);
        crate.node().send(f);
        ++sent;
        ASSERT_TRUE(taken.wait());
        ASSERT_EQ(counterOf(bus->messagesReceived), sent);
    }
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(counterOf(bus->discardedMessages), 2);
    EXPECT_EQ(counterOf(bus->lastDiscardedId), 0x7FE);
    // sparse traffic: the thread found at most the next frame waiting
    // (0 unless it arrived before the thread was back at the queue)
    EXPECT_LE(counterOf(t810maxQueued), 1);
}

/* Stand in for a waiting canRead: set readBuffer as it does. */
void expectReader(t810Device *bus, canFrame *frame)
{
    epicsMutexLock(bus->handoffLock);
    bus->readBuffer = frame;
    epicsMutexUnlock(bus->handoffLock);
}

// The reply goes to the reader after the handlers have run, only for its
// identifier, whatever the frame kind, also when nobody else listens.
TEST(ReceiveTask, HandsTheReplyToAWaitingReaderAfterTheHandlers)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    FrameRecorder log;
    log.watchReader(bus);
    ASSERT_EQ(canMessage(bus, 0x181, FrameRecorder::handler, &log), 0);

    canFrame reply{};
    reply.identifier = 0x181;
    reply.rtr = canRemoteRequest;
    reply.length = 8;
    expectReader(bus, &reply);
    crate.node().send(sim::dataFrame(0x180, {9, 9}));   // not the reader's
    crate.node().send(sim::dataFrame(0x181, {0x12, 0x34}));
    ASSERT_EQ(epicsEventWaitWithTimeout(bus->readDone, patience), epicsEventWaitOK);
    EXPECT_EQ(cantest::readBufferOf(bus), nullptr);
    EXPECT_EQ(reply.identifier, 0x181);
    EXPECT_EQ(reply.rtr, canDataFrame);
    EXPECT_EQ(reply.length, 2);
    EXPECT_EQ(reply.data[0], 0x12);
    EXPECT_EQ(reply.data[1], 0x34);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log.calls()[0].readerWaiting) << "handed off after the handlers ran";
    EXPECT_EQ(counterOf(bus->discardedMessages), 1);   // the 0x180 frame

    // nobody listens to 0x2AA: counted as discarded and still handed off;
    // a remote request with the identifier qualifies too
    canFrame second{};
    second.identifier = 0x2AA;
    second.length = 1;
    expectReader(bus, &second);
    crate.node().send(sim::remoteFrame(0x2AA, 5));
    ASSERT_EQ(epicsEventWaitWithTimeout(bus->readDone, patience), epicsEventWaitOK);
    EXPECT_EQ(second.rtr, canRemoteRequest);
    EXPECT_EQ(second.length, 5);
    EXPECT_EQ(counterOf(bus->discardedMessages), 2);
    EXPECT_EQ(counterOf(bus->lastDiscardedId), 0x2AA);
    EXPECT_EQ(cantest::readBufferOf(bus), nullptr);
}

// End to end with the client operation: canRead's request is answered by
// a node and the reply comes back through the receive thread.
TEST(ReceiveTask, CompletesCanRead)
{
    Crate crate({"CAN1"});
    crate.start();
    crate.node().answerRemote(0x181, std::vector<std::uint8_t>{0xBE, 0xEF});
    canFrame frame{};
    frame.identifier = 0x181;
    frame.length = 2;
    ASSERT_EQ(canRead(crate.bus(), &frame, patience), 0);
    EXPECT_EQ(frame.rtr, canDataFrame);
    EXPECT_EQ(frame.length, 2);
    EXPECT_EQ(frame.data[0], 0xBE);
    EXPECT_EQ(frame.data[1], 0xEF);
}

TEST(ReceiveTask, EndsWhenThereIsNoQueue)
{
    ASSERT_EQ(t810::receiptQueue, nullptr);
    cantest::OutputCapture out;
    t810::t810RecvTask(nullptr);   // returns instead of waiting for ever
    EXPECT_EQ(out.text(), "CANbus Receive queue does not exist, task exiting.\n");
}

// ---- handlers that change registrations --------------------------------

struct SelfRemoving {
    t810Device *bus;
    epicsUInt32 id;
    std::atomic<int> calls{0};
    std::atomic<int> status{-1};
};
void removeMyself(void *user, const canFrame *)
{
    SelfRemoving *me = static_cast<SelfRemoving *>(user);
    me->calls++;
    me->status = canMsgDelete(me->bus, me->id, removeMyself, me);
}

// A handler removes its own registration while it runs: the walk goes on
// to the next entry, and the entry is released once the dispatch is over
// (ASan would catch a use after release).
TEST(ReceiveTask, HandlerMayRemoveItsOwnRegistration)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    SelfRemoving me{bus, 0x300};
    Counter after;
    ASSERT_EQ(canMessage(bus, 0x300, removeMyself, &me), 0);
    ASSERT_EQ(canMessage(bus, 0x300, cantest::countFrame, &after), 0);
    int live = seamAllocationsLive();

    {
        DispatchWatch dispatched(bus, 0x300);
        crate.node().send(sim::dataFrame(0x300, {}));
        ASSERT_TRUE(dispatched.wait());
    }
    EXPECT_EQ(after.value(), 1);
    EXPECT_EQ(me.calls.load(), 1);
    EXPECT_EQ(me.status.load(), 0);
    ASSERT_EQ(seamAllocationsLive(), live - 1);

    crate.node().send(sim::dataFrame(0x300, {}));
    ASSERT_TRUE(after.waitFor(2));
    EXPECT_EQ(me.calls.load(), 1);
}

struct RemoveNext {
    t810Device *bus;
    Counter *victimUser;
    std::atomic<int> status{-1};
    std::atomic<int> added{-1};
};
void removeTheNextAndAdd(void *user, const canFrame *)
{
    RemoveNext *r = static_cast<RemoveNext *>(user);
    if (r->status.load() != -1) return;
    r->status = canMsgDelete(r->bus, 0x301, cantest::countFrame, r->victimUser);
    r->added = canMessage(r->bus, 0x302, cantest::countFrame, r->victimUser);
}

// A handler removes the entry after its own and registers another
// identifier: the removed one is not called for this frame any more.
TEST(ReceiveTask, HandlerMayRemoveOthersAndRegister)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    Counter victim;
    RemoveNext r{bus, &victim};
    ASSERT_EQ(canMessage(bus, 0x301, removeTheNextAndAdd, &r), 0);
    ASSERT_EQ(canMessage(bus, 0x301, cantest::countFrame, &victim), 0);

    {
        DispatchWatch second(bus, 0x302);
        crate.node().send(sim::dataFrame(0x301, {}));
        crate.node().send(sim::dataFrame(0x302, {}));
        ASSERT_TRUE(second.wait());
    }
    ASSERT_EQ(counterOf(bus->messagesReceived), 2);
    ASSERT_EQ(victim.value(), 1);
    EXPECT_EQ(r.status.load(), 0);
    EXPECT_EQ(r.added.load(), 0);
    {
        DispatchWatch third(bus, 0x301);
        crate.node().send(sim::dataFrame(0x301, {}));
        ASSERT_TRUE(third.wait());
    }
    ASSERT_EQ(counterOf(bus->messagesReceived), 3);
    EXPECT_EQ(victim.value(), 1) << "the removed entry is not called";
}

struct RemoveSelfAndNext {
    t810Device *bus;
    Counter *victimUser;
    std::atomic<int> status[2] = {{-1}, {-1}};
};
void removeSelfAndNext(void *user, const canFrame *)
{
    RemoveSelfAndNext *r = static_cast<RemoveSelfAndNext *>(user);
    r->status[0] = canMsgDelete(r->bus, 0x303, removeSelfAndNext, r);
    r->status[1] = canMsgDelete(r->bus, 0x303, cantest::countFrame, r->victimUser);
}

// A handler removes its own entry and then the one behind it: the walk
// must not reach the second through the first, whose link still points
// at it. Once canMsgDelete has returned the handler is not called again,
// so its user may go away.
TEST(ReceiveTask, HandlerRemovingItselfAndTheNextSkipsTheNext)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    Counter victim, after;
    RemoveSelfAndNext r{bus, &victim};
    ASSERT_EQ(canMessage(bus, 0x303, removeSelfAndNext, &r), 0);
    ASSERT_EQ(canMessage(bus, 0x303, cantest::countFrame, &victim), 0);
    ASSERT_EQ(canMessage(bus, 0x303, cantest::countFrame, &after), 0);
    const int live = seamAllocationsLive();

    DispatchWatch dispatched(bus, 0x303);
    crate.node().send(sim::dataFrame(0x303, {}));
    ASSERT_TRUE(dispatched.wait());
    EXPECT_EQ(after.value(), 1);
    EXPECT_EQ(r.status[0].load(), 0);
    EXPECT_EQ(r.status[1].load(), 0);
    EXPECT_EQ(victim.value(), 0) << "a removed entry is not called";
    ASSERT_EQ(seamAllocationsLive(), live - 2);
}

// Another thread removes the entry the receive thread is standing on,
// and an unrelated one, while that handler waits for the removing thread
// (as a handler waiting for a lock the remover holds would): the removals
// return at once, the running entry is not released while it runs, the
// walk goes on to the rest of the list, and the entry is freed after it.
TEST(ReceiveTask, RemovalFromAnotherThreadNeverWaitsForAHandler)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    cantest::Gate blocker;
    Counter after, unrelated;
    ASSERT_EQ(canMessage(bus, 0x310, cantest::Gate::handler, &blocker), 0);
    ASSERT_EQ(canMessage(bus, 0x310, cantest::countFrame, &after), 0);
    ASSERT_EQ(canMessage(bus, 0x555, cantest::countFrame, &unrelated), 0);
    const int live = seamAllocationsLive();

    {
        DispatchWatch dispatched(bus, 0x310);
        crate.node().send(sim::dataFrame(0x310, {}));
        ASSERT_TRUE(blocker.waitEntered(1));
        Counter removed;
        std::atomic<int> status[2] = {{-1}, {-1}};
        std::atomic<int> liveWhileRunning{-1};
        std::thread remover([&] {
            status[0] = canMsgDelete(bus, 0x555, cantest::countFrame, &unrelated);
            status[1] = canMsgDelete(bus, 0x310, cantest::Gate::handler, &blocker);
            liveWhileRunning = seamAllocationsLive();
            removed.add();
            blocker.open();            /* what the handler waits for */
        });
        const bool returned = removed.waitFor(1);
        if (!returned) blocker.open();  /* unstick it, the test has failed */
        remover.join();
        ASSERT_TRUE(returned) << "canMsgDelete returns while the handler still runs";
        EXPECT_EQ(status[0].load(), 0);
        EXPECT_EQ(status[1].load(), 0);
        EXPECT_EQ(liveWhileRunning.load(), live) << "nothing released while a walk is under way";
        /* through with the frame: the walk is over and what it retired is
         * released */
        ASSERT_TRUE(dispatched.wait());
    }
    EXPECT_EQ(after.value(), 1) << "the walk goes on past the removed entry";
    EXPECT_EQ(seamAllocationsLive(), live - 2) << "both entries released after the walk";

    {
        DispatchWatch dispatched(bus, 0x555);
        crate.node().send(sim::dataFrame(0x310, {}));
        crate.node().send(sim::dataFrame(0x555, {}));
        ASSERT_TRUE(dispatched.wait());
    }
    EXPECT_EQ(after.value(), 2);
    EXPECT_EQ(counterOf(bus->messagesReceived), 3);
    EXPECT_EQ(blocker.entered(), 1) << "a removed entry is not called";
    EXPECT_EQ(unrelated.value(), 0) << "a removed entry is not called";
}

// The only handler of an identifier goes after the receive thread has
// taken a frame for it from the queue: the frame is counted as discarded,
// not lost between "someone listens" and the walk.
struct HeadReadRemoval {
    static t810Device *bus;
    static Counter *user;
    static std::atomic<int> status;
    static void afterReceive(epicsMessageQueueOSD *, void *message, int)
    {
        const auto *receipt = static_cast<const canReceipt *>(message);
        if (receipt->device && receipt->frame.identifier == 0x330 && status.load() == -1)
            status = canMsgDelete(bus, 0x330, cantest::countFrame, user);
    }
};
t810Device *HeadReadRemoval::bus = nullptr;
Counter *HeadReadRemoval::user = nullptr;
std::atomic<int> HeadReadRemoval::status{-1};

TEST(ReceiveTask, FrameWhoseOnlyHandlerWentMeanwhileIsDiscarded)
{
    Crate crate({"CAN1"});
    t810Device *bus = crate.bus();
    Counter calls;
    ASSERT_EQ(canMessage(bus, 0x330, cantest::countFrame, &calls), 0);
    HeadReadRemoval::bus = bus;
    HeadReadRemoval::user = &calls;
    /* set before the receive thread starts; stays for the process */
    seamSetReceiveHook(HeadReadRemoval::afterReceive);
    crate.start();

    {
        DispatchWatch dispatched(bus, 0x330);
        crate.node().send(sim::dataFrame(0x330, {7}));
        ASSERT_TRUE(dispatched.wait());
    }
    EXPECT_EQ(counterOf(bus->messagesReceived), 1);
    EXPECT_EQ(counterOf(bus->discardedMessages), 1) << "a frame is dispatched or counted as discarded";
    EXPECT_EQ(HeadReadRemoval::status.load(), 0);
    EXPECT_EQ(calls.value(), 0);
    EXPECT_EQ(counterOf(bus->lastDiscardedId), 0x330);
}

// Registrations come and go on another thread while frames flow: every
// frame still reaches the permanent handler once (ThreadSanitizer checks
// the list accesses).
TEST(ReceiveTask, RegistrationsChangeWhileFramesFlow)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    Counter permanent, transient;
    ASSERT_EQ(canMessage(bus, 0x320, cantest::countFrame, &permanent), 0);
    constexpr unsigned frames = 200;
    crate.node().send(sim::dataFrame(0x320, {1}), frames);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (permanent.value() < static_cast<int>(frames) && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(canMessage(bus, 0x320, cantest::countFrame, &transient), 0);
        ASSERT_EQ(canMsgDelete(bus, 0x320, cantest::countFrame, &transient), 0);
    }
    ASSERT_TRUE(permanent.waitFor(static_cast<int>(frames)));
    EXPECT_EQ(counterOf(bus->messagesReceived), static_cast<int>(frames));
    EXPECT_EQ(__atomic_load_n(&bus->messageHandlers[0x320], __ATOMIC_ACQUIRE)->next, nullptr);
}

}  // namespace
