// The receive thread: dispatch, discarded frames, the reply hand-off, the
// high-water mark, and the release of handler entries removed while
// frames are being dispatched.
#include <atomic>
#include <future>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crate.h"
#include "pca82c200.h"

namespace {

using drvtest::Crate;

constexpr double patience = 20.0;

template <class T>
T relaxed(const T &word)
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

/* What the handlers saw, in call order. */
struct Call {
    int tag;
    canFrame frame;
    bool readerStillWaiting;   // readBuffer still set when the handler ran
    std::string thread;
    unsigned priority;
};
struct CallLog {
    std::mutex lock;
    std::vector<Call> calls;
    t810Device *bus = nullptr;
    size_t size()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls.size();
    }
    std::vector<Call> all()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
};
struct Tap {
    CallLog *log;
    int tag;
};
void record(void *user, const canFrame *frame)
{
    Tap *tap = static_cast<Tap *>(user);
    Call call{tap->tag, *frame, false, "", hostThreadPrioritySelf()};
    const char *name = hostThreadNameSelf();
    call.thread = name ? name : "";
    if (t810Device *bus = tap->log->bus) {
        epicsMutexLock(bus->handoffLock);
        call.readerStillWaiting = bus->readBuffer != nullptr;
        epicsMutexUnlock(bus->handoffLock);
    }
    std::lock_guard<std::mutex> hold(tap->log->lock);
    tap->log->calls.push_back(call);
}

TEST(ReceiveTask, DispatchesInRegistrationOrderOnItsOwnThread)
{
    Crate crate({"CAN1", "CAN2"});
    crate.start();
    CallLog log;
    Tap a{&log, 1}, b{&log, 2}, other{&log, 3};
    t810Device *bus = crate.bus(0);
    ASSERT_EQ(canMessage(bus, 0x200, record, &a), 0);
    ASSERT_EQ(canMessage(bus, 0x200, record, &b), 0);
    ASSERT_EQ(canMessage(bus, 0x200, record, &a), 0);   // a second registration
    ASSERT_EQ(canMessage(bus, 0x201, record, &other), 0);
    ASSERT_EQ(canMessage(crate.bus(1), 0x200, record, &other), 0);

    crate.node().send(sim::dataFrame(0x200, {0x42}));
    // both modules sit on the same wire: each bus dispatches to its own lists
    ASSERT_TRUE(sim::waitFor([&] { return log.size() == 4; }, patience));
    std::vector<Call> calls = log.all();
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
        EXPECT_EQ(relaxed(crate.bus(i)->messagesReceived), 1);
        EXPECT_EQ(relaxed(crate.bus(i)->discardedMessages), 0);
    }

    // remote requests are dispatched like data frames
    crate.node().send(sim::remoteFrame(0x201, 2));
    ASSERT_TRUE(sim::waitFor([&] { return log.size() == 5; }, patience));
    Call remote = log.all().back();
    EXPECT_EQ(remote.tag, 3);
    EXPECT_EQ(remote.frame.rtr, canRemoteRequest);
    EXPECT_EQ(remote.frame.length, 2);
}

TEST(ReceiveTask, CountsFramesNobodyListensTo)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    CallLog log;
    Tap tap{&log, 1};
    ASSERT_EQ(canMessage(bus, 0x100, record, &tap), 0);

    // one at a time: each is taken before the next is sent
    const sim::Frame frames[] = {sim::dataFrame(0x155, {1}), sim::remoteFrame(0x7FE, 0),
                                 sim::dataFrame(0x100, {2})};
    int sent = 0;
    for (const sim::Frame &f : frames) {
        crate.node().send(f);
        ++sent;
        ASSERT_TRUE(sim::waitFor([&] { return relaxed(bus->messagesReceived) == sent; }, patience));
    }
    ASSERT_TRUE(sim::waitFor([&] { return log.size() == 1; }, patience));
    EXPECT_EQ(relaxed(bus->discardedMessages), 2);
    EXPECT_EQ(relaxed(bus->lastDiscardedId), 0x7FE);
    // sparse traffic: the thread found at most the next frame waiting
    // (0 unless it arrived before the thread was back at the queue)
    EXPECT_LE(relaxed(t810maxQueued), 1);
}

/* Stand in for a waiting canRead: set readBuffer as it does. */
void expectReader(t810Device *bus, canFrame *frame)
{
    epicsMutexLock(bus->handoffLock);
    bus->readBuffer = frame;
    epicsMutexUnlock(bus->handoffLock);
}
canFrame *currentReader(t810Device *bus)
{
    epicsMutexLock(bus->handoffLock);
    canFrame *reader = bus->readBuffer;
    epicsMutexUnlock(bus->handoffLock);
    return reader;
}

// The reply goes to the reader after the handlers have run, only for its
// identifier, whatever the frame kind, also when nobody else listens.
TEST(ReceiveTask, HandsTheReplyToAWaitingReaderAfterTheHandlers)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    CallLog log;
    log.bus = bus;
    Tap tap{&log, 1};
    ASSERT_EQ(canMessage(bus, 0x181, record, &tap), 0);

    canFrame reply{};
    reply.identifier = 0x181;
    reply.rtr = canRemoteRequest;
    reply.length = 8;
    expectReader(bus, &reply);
    crate.node().send(sim::dataFrame(0x180, {9, 9}));   // not the reader's
    crate.node().send(sim::dataFrame(0x181, {0x12, 0x34}));
    ASSERT_EQ(epicsEventWaitWithTimeout(bus->readDone, patience), epicsEventWaitOK);
    EXPECT_EQ(currentReader(bus), nullptr);
    EXPECT_EQ(reply.identifier, 0x181);
    EXPECT_EQ(reply.rtr, canDataFrame);
    EXPECT_EQ(reply.length, 2);
    EXPECT_EQ(reply.data[0], 0x12);
    EXPECT_EQ(reply.data[1], 0x34);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log.all()[0].readerStillWaiting) << "handed off before the handlers ran";
    EXPECT_EQ(relaxed(bus->discardedMessages), 1);   // the 0x180 frame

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
    EXPECT_EQ(relaxed(bus->discardedMessages), 2);
    EXPECT_EQ(relaxed(bus->lastDiscardedId), 0x2AA);
    EXPECT_EQ(currentReader(bus), nullptr);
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
    drvtest::OutputCapture out;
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
    std::atomic<int> after{0};
    ASSERT_EQ(canMessage(bus, 0x300, removeMyself, &me), 0);
    ASSERT_EQ(canMessage(bus, 0x300, drvtest::countFrame, &after), 0);
    int live = hostAllocationsLive();

    crate.node().send(sim::dataFrame(0x300, {}));
    ASSERT_TRUE(sim::waitFor([&] { return after.load() == 1; }, patience));
    EXPECT_EQ(me.calls.load(), 1);
    EXPECT_EQ(me.status.load(), 0);
    ASSERT_TRUE(sim::waitFor([&] { return hostAllocationsLive() == live - 1; }, patience));

    crate.node().send(sim::dataFrame(0x300, {}));
    ASSERT_TRUE(sim::waitFor([&] { return after.load() == 2; }, patience));
    EXPECT_EQ(me.calls.load(), 1);
}

struct RemoveNext {
    t810Device *bus;
    std::atomic<int> *victimUser;
    std::atomic<int> status{-1};
    std::atomic<int> added{-1};
};
void removeTheNextAndAdd(void *user, const canFrame *)
{
    RemoveNext *r = static_cast<RemoveNext *>(user);
    if (r->status.load() != -1) return;
    r->status = canMsgDelete(r->bus, 0x301, drvtest::countFrame, r->victimUser);
    r->added = canMessage(r->bus, 0x302, drvtest::countFrame, r->victimUser);
}

// A handler removes the entry after its own and registers another
// identifier: the removed one is not called for this frame any more.
TEST(ReceiveTask, HandlerMayRemoveOthersAndRegister)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    std::atomic<int> victim{0};
    RemoveNext r{bus, &victim};
    ASSERT_EQ(canMessage(bus, 0x301, removeTheNextAndAdd, &r), 0);
    ASSERT_EQ(canMessage(bus, 0x301, drvtest::countFrame, &victim), 0);

    crate.node().send(sim::dataFrame(0x301, {}));
    crate.node().send(sim::dataFrame(0x302, {}));
    ASSERT_TRUE(sim::waitFor([&] { return relaxed(bus->messagesReceived) == 2; }, patience));
    ASSERT_TRUE(sim::waitFor([&] { return victim.load() == 1; }, patience));
    EXPECT_EQ(r.status.load(), 0);
    EXPECT_EQ(r.added.load(), 0);
    crate.node().send(sim::dataFrame(0x301, {}));
    ASSERT_TRUE(sim::waitFor([&] { return relaxed(bus->messagesReceived) == 3; }, patience));
    EXPECT_EQ(victim.load(), 1) << "the removed entry was called";
}

struct RemoveSelfAndNext {
    t810Device *bus;
    std::atomic<int> *victimUser;
    std::atomic<int> status[2] = {{-1}, {-1}};
};
void removeSelfAndNext(void *user, const canFrame *)
{
    RemoveSelfAndNext *r = static_cast<RemoveSelfAndNext *>(user);
    r->status[0] = canMsgDelete(r->bus, 0x303, removeSelfAndNext, r);
    r->status[1] = canMsgDelete(r->bus, 0x303, drvtest::countFrame, r->victimUser);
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
    std::atomic<int> victim{0}, after{0};
    RemoveSelfAndNext r{bus, &victim};
    ASSERT_EQ(canMessage(bus, 0x303, removeSelfAndNext, &r), 0);
    ASSERT_EQ(canMessage(bus, 0x303, drvtest::countFrame, &victim), 0);
    ASSERT_EQ(canMessage(bus, 0x303, drvtest::countFrame, &after), 0);
    const int live = hostAllocationsLive();

    crate.node().send(sim::dataFrame(0x303, {}));
    ASSERT_TRUE(sim::waitFor([&] { return after.load() == 1; }, patience));
    EXPECT_EQ(r.status[0].load(), 0);
    EXPECT_EQ(r.status[1].load(), 0);
    EXPECT_EQ(victim.load(), 0) << "a removed entry was called";
    ASSERT_TRUE(sim::waitFor([&] { return hostAllocationsLive() == live - 2; }, patience));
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
    drvtest::Gate blocker;
    std::atomic<int> after{0}, unrelated{0};
    ASSERT_EQ(canMessage(bus, 0x310, drvtest::Gate::handler, &blocker), 0);
    ASSERT_EQ(canMessage(bus, 0x310, drvtest::countFrame, &after), 0);
    ASSERT_EQ(canMessage(bus, 0x555, drvtest::countFrame, &unrelated), 0);
    const int live = hostAllocationsLive();

    crate.node().send(sim::dataFrame(0x310, {}));
    ASSERT_TRUE(sim::waitFor([&] { return blocker.entered.load() == 1; }, patience));
    std::promise<void> removed;
    std::atomic<int> status[2] = {{-1}, {-1}};
    std::atomic<int> liveWhileRunning{-1};
    std::thread remover([&] {
        status[0] = canMsgDelete(bus, 0x555, drvtest::countFrame, &unrelated);
        status[1] = canMsgDelete(bus, 0x310, drvtest::Gate::handler, &blocker);
        liveWhileRunning = hostAllocationsLive();
        removed.set_value();
        blocker.open();            /* what the handler waits for */
    });
    const bool returned = removed.get_future().wait_for(std::chrono::duration<double>(patience)) ==
                          std::future_status::ready;
    if (!returned) blocker.open();  /* unstick it, the test has failed */
    remover.join();
    ASSERT_TRUE(returned) << "canMsgDelete waited for a handler";
    EXPECT_EQ(status[0].load(), 0);
    EXPECT_EQ(status[1].load(), 0);
    EXPECT_EQ(liveWhileRunning.load(), live) << "released while a walk was under way";
    ASSERT_TRUE(sim::waitFor([&] { return after.load() == 1; }, patience));
    ASSERT_TRUE(sim::waitFor([&] { return hostAllocationsLive() == live - 2; }, patience));

    crate.node().send(sim::dataFrame(0x310, {}));
    crate.node().send(sim::dataFrame(0x555, {}));
    ASSERT_TRUE(sim::waitFor([&] { return after.load() == 2; }, patience));
    ASSERT_TRUE(sim::waitFor([&] { return relaxed(bus->messagesReceived) == 3; }, patience));
    EXPECT_EQ(blocker.entered.load(), 1) << "a removed entry was called";
    EXPECT_EQ(unrelated.load(), 0) << "a removed entry was called";
}

// The only handler of an identifier goes after the receive thread has
// read the list head for a frame: the frame is counted as discarded, not
// lost between "someone listens" and the walk.
struct HeadReadRemoval {
    static t810Device *bus;
    static std::atomic<int> *user;
    static std::atomic<int> status;
    static void afterHeadRead(const canFrame *frame)
    {
        if (frame->identifier == 0x330 && status.load() == -1)
            status = canMsgDelete(bus, 0x330, drvtest::countFrame, user);
    }
};
t810Device *HeadReadRemoval::bus = nullptr;
std::atomic<int> *HeadReadRemoval::user = nullptr;
std::atomic<int> HeadReadRemoval::status{-1};

TEST(ReceiveTask, FrameWhoseOnlyHandlerWentMeanwhileIsDiscarded)
{
    Crate crate({"CAN1"});
    t810Device *bus = crate.bus();
    std::atomic<int> calls{0};
    ASSERT_EQ(canMessage(bus, 0x330, drvtest::countFrame, &calls), 0);
    HeadReadRemoval::bus = bus;
    HeadReadRemoval::user = &calls;
    /* set before the receive thread starts; stays for the process */
    t810::t810AfterHeadRead = HeadReadRemoval::afterHeadRead;
    crate.start();

    crate.node().send(sim::dataFrame(0x330, {7}));
    ASSERT_TRUE(sim::waitFor([&] { return relaxed(bus->messagesReceived) == 1; }, patience));
    ASSERT_TRUE(sim::waitFor([&] { return relaxed(bus->discardedMessages) == 1; }, patience))
        << "a frame neither dispatched nor counted";
    EXPECT_EQ(HeadReadRemoval::status.load(), 0);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(relaxed(bus->lastDiscardedId), 0x330);
}

// Registrations come and go on another thread while frames flow: every
// frame still reaches the permanent handler once (ThreadSanitizer checks
// the list accesses).
TEST(ReceiveTask, RegistrationsChangeWhileFramesFlow)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    std::atomic<int> permanent{0}, transient{0};
    ASSERT_EQ(canMessage(bus, 0x320, drvtest::countFrame, &permanent), 0);
    constexpr unsigned frames = 200;
    crate.node().send(sim::dataFrame(0x320, {1}), frames);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (permanent.load() < static_cast<int>(frames) && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(canMessage(bus, 0x320, drvtest::countFrame, &transient), 0);
        ASSERT_EQ(canMsgDelete(bus, 0x320, drvtest::countFrame, &transient), 0);
    }
    ASSERT_TRUE(sim::waitFor([&] { return permanent.load() == static_cast<int>(frames); }, patience));
    EXPECT_EQ(relaxed(bus->messagesReceived), static_cast<int>(frames));
    EXPECT_EQ(__atomic_load_n(&bus->messageHandlers[0x320], __ATOMIC_ACQUIRE)->next, nullptr);
}

}  // namespace
