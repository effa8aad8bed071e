/* canRead through the simulated bus: the reply hand-off, and the state a
 * failed read leaves behind. */

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "pca82c200.h"
#include "support/crate.h"

using namespace cantest;

namespace {

/* After any failed read: nobody waits, no reply signal is left over, and
 * the next reader gets in. */
void expectNoReaderLeft(t810Device *bus)
{
    EXPECT_EQ(readBufferOf(bus), nullptr);
    EXPECT_EQ(epicsEventTryWait(bus->readDone), epicsEventWaitTimeout);
    EXPECT_TRUE(lockableFromAnotherThread(bus->readLock));
}

/* Writes that load or start the transmitter (the receive path writes the
 * command register too, to release the receive buffer). */
unsigned transmitWrites(const std::vector<sim::Access> &log)
{
    unsigned n = 0;
    for (const sim::Access &a : log) {
        const bool txData = a.offset >= pca::txDataWord(0) && a.offset <= pca::txDataWord(7);
        if (a.write && (txData || a.offset == pca::TX_ID || a.offset == pca::TX_DESC ||
                        (a.offset == pca::COMMAND && (a.value & pca::CMR_TR))))
            ++n;
    }
    return n;
}


} // namespace

TEST(CanRead, RefusesBadHandleFirstThenBadFrameAndSendsNothing)
{
    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Module &module = crate.module();

    static t810Device notABus;
    const struct {
        const char *what;
        t810Device *bus;
        canFrame frame;
        epicsInt32 status;
    } cases[] = {
        {"null handle", nullptr, makeFrame(0x100, canDataFrame, 1), t810ErrNotDevice},
        {"wrong magic", &notABus, makeFrame(0x100, canDataFrame, 1), t810ErrNotDevice},
        {"wrong magic, bad frame", &notABus, makeFrame(0x800, canDataFrame, 9), t810ErrNotDevice},
        {"identifier 0x800", bus, makeFrame(0x800, canDataFrame, 1), canErrFrame},
        {"length 9", bus, makeFrame(0x100, canDataFrame, 9), canErrFrame},
    };

    module.recordAccesses();
    for (const auto &c : cases) {
        canFrame frame = c.frame;
        EXPECT_EQ(canRead(c.bus, &frame, 1.0), c.status) << c.what;
        EXPECT_EQ(frame.rtr, canDataFrame) << c.what << ": a refused read leaves the frame alone";
    }
    EXPECT_EQ(canRead(bus, nullptr, 1.0), canErrFrame);
    EXPECT_TRUE(module.accessLog().empty());
    EXPECT_EQ(readBufferOf(bus), nullptr);
}

TEST(CanRead, ReturnsReplyOfAnsweringNode)
{
    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Node &peer = crate.node();
    peer.answerRemote(0x181, {0xDE, 0xAD, 0xBE, 0xEF, 0x01});

    /* rtr is not examined: it is overwritten */
    canFrame frame = makeFrame(0x181, 7, 5);
    ASSERT_EQ(canRead(bus, &frame, patience), 0);

    EXPECT_EQ(frame.identifier, 0x181);
    EXPECT_EQ(frame.rtr, canDataFrame);
    EXPECT_EQ(frame.length, 5);
    const std::uint8_t reply[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    EXPECT_EQ(memcmp(frame.data, reply, sizeof reply), 0);
    EXPECT_EQ(readBufferOf(bus), nullptr);
    EXPECT_EQ(epicsEventTryWait(bus->readDone), epicsEventWaitTimeout);

    /* the request went out as a remote frame with the caller's length */
    ASSERT_GE(peer.receivedCount(), 1u);
    EXPECT_EQ(peer.received()[0], sim::remoteFrame(0x181, 5));
}

TEST(CanRead, WithoutReplyTimesOutAndLeavesNoReader)
{
    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Node &peer = crate.node();     /* acknowledges, answers nothing */

    canFrame frame = makeFrame(0x181, canDataFrame, 2, {0x11, 0x22});
    Stopwatch waited;
    EXPECT_EQ(canRead(bus, &frame, 0.5), t810ErrTimeout);
    EXPECT_GE(waited.seconds(), 0.45);
    ASSERT_TRUE(peer.waitReceived(1, patience));
    EXPECT_EQ(peer.received()[0], sim::remoteFrame(0x181, 2));

    const canFrame afterwards = frame;
    EXPECT_EQ(afterwards.rtr, canRemoteRequest);
    EXPECT_EQ(afterwards.identifier, 0x181);
    EXPECT_EQ(afterwards.length, 2);
    expectNoReaderLeft(bus);

    /* a late reply is dispatched but not written into the caller's frame;
     * the frame after it shows when its hand-off step is over */
    Counter lateCalls, markerCalls;
    ASSERT_EQ(canMessage(bus, 0x181, cantest::countFrame, &lateCalls), 0);
    ASSERT_EQ(canMessage(bus, 0x182, cantest::countFrame, &markerCalls), 0);
    peer.send(sim::dataFrame(0x181, {9, 9, 9}));
    peer.send(sim::dataFrame(0x182, {}));
    ASSERT_TRUE(markerCalls.waitFor(1));
    EXPECT_EQ(lateCalls.value(), 1);
    EXPECT_EQ(memcmp(&frame, &afterwards, sizeof frame), 0);
    EXPECT_EQ(epicsEventTryWait(bus->readDone), epicsEventWaitTimeout);
}

TEST(CanRead, TokenNotObtainedTimesOutAfterOneWaitOnly)
{
    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Module &module = crate.module();
    sim::Node &peer = crate.node();

    /* a frame stuck in the transmitter keeps the token */
    module.stallTransmitter();
    const canFrame stuck = makeFrame(0x100, canDataFrame, 0);
    ASSERT_EQ(canWrite(bus, &stuck, patience), 0);
    module.recordAccesses();

    /* A frame of the identifier arrives while the read still waits for the
     * token, so readDone is already signalled when that wait fails. A read
     * that went on to wait for the reply would return 0 at once; it must
     * give up after the one time-out and drop the signal. */
    const double timeout = 2.0;
    canFrame frame = makeFrame(0x181, canDataFrame, 2);
    std::atomic<bool> returned{false};
    epicsInt32 status = -1;
    double seconds = 0;
    std::thread reader([&] {
        Stopwatch waited;
        status = canRead(bus, &frame, timeout);
        seconds = waited.seconds();
        returned = true;
    });
    // the reader's buffer is published (which nothing signals: polled)
    ASSERT_TRUE(eventually([&] { return readBufferOf(bus) != nullptr || returned; }));
    peer.send(sim::dataFrame(0x181, {0x5A, 0xA5}));
    reader.join();

    EXPECT_EQ(status, t810ErrTimeout);
    EXPECT_GE(seconds, 0.9 * timeout);
    /* the reply came during the wait (unless the machine was too slow for
     * that), and nothing came after the read had given up */
    if (frame.rtr == canDataFrame) {
        EXPECT_EQ(frame.length, 2);
        EXPECT_EQ(frame.data[0], 0x5A);
    } else {
        EXPECT_EQ(frame.rtr, canRemoteRequest);
    }
    EXPECT_EQ(transmitWrites(module.accessLog()), 0u) << "no request loaded without the token";
    expectNoReaderLeft(bus);
    module.resumeTransmitter();
}

TEST(CanRead, LockedTransmitBufferIsPassedOn)
{
    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Module &module = crate.module();
    crate.node().answerRemote(0x181, {1});

    module.clearStatusBits(pca::SR_TBS);
    canFrame frame = makeFrame(0x181, canDataFrame, 1);
    EXPECT_EQ(canRead(bus, &frame, patience), t810ErrTxBusy);
    expectNoReaderLeft(bus);

    /* the token came back with the refusal: the next read goes through */
    module.setStatusBits(pca::SR_TBS);
    EXPECT_EQ(canRead(bus, &frame, patience), 0);
    EXPECT_EQ(frame.rtr, canDataFrame);
    EXPECT_EQ(frame.data[0], 1);
}

TEST(CanRead, ConcurrentReadersEachGetTheirOwnReply)
{
    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Node &peer = crate.node();
    constexpr unsigned readers = 4, reads = 15, firstId = 0x300;
    for (unsigned r = 0; r < readers; ++r)
        peer.answerRemote(firstId + r, {static_cast<std::uint8_t>(r), 0x5A});

    std::atomic<unsigned> good{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (unsigned r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            for (unsigned n = 0; n < reads; ++n) {
                canFrame frame = makeFrame(firstId + r, canDataFrame, 2);
                const epicsInt32 status = canRead(bus, &frame, patience);
                if (status == 0 && frame.identifier == firstId + r && frame.length == 2 &&
                    frame.data[0] == r && frame.data[1] == 0x5A) {
                    ++good;
                } else {
                    std::lock_guard<std::mutex> hold(failuresLock);
                    failures.push_back("reader " + std::to_string(r) + ": status " +
                                       std::to_string(status) + ", id " +
                                       std::to_string(frame.identifier));
                }
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(good.load(), readers * reads);
    for (const std::string &f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(readBufferOf(bus), nullptr);
}

TEST(CanRead, FrameIsNotWrittenAfterReadReturns)
{
    /* real time: the node's frames come at their period, not as a flood */
    cantest::CrateOptions options;
    options.mode = sim::TimeMode::realTime;
    cantest::Crate crate({"bus0"}, options);
    crate.start();
    t810Device *bus = crate.bus();
    sim::Node &talker = crate.node("talker");

    /* frames of the read's identifier arrive at about the rate at which
     * reads time out, so replies often come just as a read gives up */
    const unsigned id = 0x181;
    talker.sendPeriodic(sim::dataFrame(id, {0x77, 0x66}), 0.0015);

    constexpr unsigned reads = 150;
    std::vector<canFrame> frames(reads);
    std::vector<canFrame> atReturn(reads);
    unsigned replies = 0, timeouts = 0;
    for (unsigned n = 0; n < reads; ++n) {
        frames[n] = makeFrame(id, canDataFrame, 3, {0xA5, 0xA5, 0xA5});
        const epicsInt32 status = canRead(bus, &frames[n], 0.0015);
        atReturn[n] = frames[n];
        if (status == 0) {
            ++replies;
            EXPECT_EQ(frames[n].rtr, canDataFrame) << "read " << n;
            EXPECT_EQ(frames[n].length, 2) << "read " << n;
            EXPECT_EQ(frames[n].data[0], 0x77) << "read " << n;
        } else {
            ++timeouts;
            /* under load an overrun restarts the controller, which gives
             * the token back while a request may still be pending: the
             * next read then finds the buffer locked */
            EXPECT_TRUE(status == t810ErrTimeout || status == t810ErrTxBusy)
                << "read " << n << ": status " << status;
        }
    }
    talker.stopSending();
    ASSERT_TRUE(crate.wire().waitIdle(patience));

    /* everything the talker sent has been through the receive thread once
     * a marker frame after it has been dispatched. Under load the
     * controller may lose frames to overruns, a marker among them: send
     * markers until one comes through. */
    Counter markerCalls;
    ASSERT_EQ(canMessage(bus, 0x7FF, cantest::countFrame, &markerCalls), 0);
    bool flushed = false;
    for (Stopwatch waited; !flushed && waited.seconds() < patience;) {
        talker.send(sim::dataFrame(0x7FF, {}));
        flushed = markerCalls.waitFor(1, 1.0) || markerCalls.value() > 0;
    }
    ASSERT_TRUE(flushed) << "a marker dispatched; received " << counterOf(bus->messagesReceived) << ", overruns "
                         << counterOf(bus->messageOverruns) << "; controller stored "
                         << crate.module().framesStored() << ", lost "
                         << crate.module().framesLost() << "; talker sent "
                         << talker.framesSent();

    for (unsigned n = 0; n < reads; ++n)
        EXPECT_EQ(memcmp(&frames[n], &atReturn[n], sizeof(canFrame)), 0)
            << "frame of read " << n << " unchanged after the read returned";
    EXPECT_EQ(replies + timeouts, reads);
    expectNoReaderLeft(bus);
}

namespace {

/* Issues a canRead from the receive thread, once. */
struct ReadInHandler {
    t810Device *bus;
    std::atomic<int> status{-1};
    Counter done;
};
void readFromHandler(void *user, const canFrame *)
{
    auto *r = static_cast<ReadInHandler *>(user);
    if (r->status.load() != -1) return;
    canFrame frame = makeFrame(0x401, canDataFrame, 1);
    r->status = canRead(r->bus, &frame, 0.3);
    r->done.add();
}

} // namespace

/* A canRead from a message handler cannot get its reply (its own thread
 * would deliver it): it times out, leaves no reader behind, and the bus
 * keeps serving reads from other threads. */
TEST(CanRead, FromAMessageHandlerTimesOutWithoutBlockingTheBus)
{
    cantest::Crate crate;
    crate.start();
    t810Device *bus = crate.bus();
    sim::Node &peer = crate.node();
    peer.answerRemote(0x401, {0x44});
    ReadInHandler inHandler{bus, {-1}, {}};
    ASSERT_EQ(canMessage(bus, 0x400, readFromHandler, &inHandler), 0);

    peer.send(sim::dataFrame(0x400, {}));
    ASSERT_TRUE(inHandler.done.waitFor(1));
    EXPECT_EQ(inHandler.status.load(), t810ErrTimeout);
    expectNoReaderLeft(bus);

    canFrame frame = makeFrame(0x401, canDataFrame, 1);
    ASSERT_EQ(canRead(bus, &frame, patience), 0);
    EXPECT_EQ(frame.rtr, canDataFrame);
    EXPECT_EQ(frame.data[0], 0x44);
}
