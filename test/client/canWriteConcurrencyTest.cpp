/* Several writers on one bus. The framework's event is a wake-up only,
 * not a count of tokens handed out (the driver may not rely on one signal
 * letting exactly one waiter through), and restarts and
 * resets give the token back while a writer may still hold it: neither
 * may mix two frames, lose one, or return 0 for a frame never requested. */

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "testSeams.h"
#include "pca82c200.h"
#include "support/crate.h"

using namespace cantest;

namespace {

constexpr unsigned firstId = 0x060;

/* Writer w sends frames on identifier firstId + w whose data carry the
 * writer and the sequence number, so a frame put together from two
 * writers' loads, or one that went twice, is seen on the wire. */
canFrame writerFrame(unsigned writer, unsigned seq)
{
    return makeFrame(firstId + writer, canDataFrame, 4,
                     {static_cast<std::uint8_t>(writer), static_cast<std::uint8_t>(seq >> 8),
                      static_cast<std::uint8_t>(seq), 0xA5});
}

struct Outcome {
    std::vector<std::vector<unsigned>> accepted;  /* per writer: sequences that gave 0 */
    std::map<epicsInt32, unsigned> failures;      /* other statuses, counted */
};

/* writers threads, each sending perWriter frames; while they run, during()
 * is called repeatedly on the calling thread. */
template <class During>
Outcome runWriters(t810Device *bus, unsigned writers, unsigned perWriter, During during)
{
    Outcome outcome;
    outcome.accepted.resize(writers);
    std::mutex lock;
    std::atomic<unsigned> running{writers};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (unsigned seq = 0; seq < perWriter; ++seq) {
                canFrame frame = writerFrame(w, seq);
                epicsInt32 status = canWrite(bus, &frame, patience);
                std::lock_guard<std::mutex> hold(lock);
                if (status == 0)
                    outcome.accepted[w].push_back(seq);
                else
                    outcome.failures[status]++;
            }
            running--;
        });
    }
    while (running.load() != 0) during();
    for (std::thread &t : threads) t.join();
    return outcome;
}

/* Every frame on the wire is one writer's frame as loaded, and each
 * accepted frame is there exactly once, in the writer's order. */
void expectWireMatches(const std::vector<sim::Frame> &wire, const Outcome &outcome)
{
    std::vector<std::vector<unsigned>> seen(outcome.accepted.size());
    for (const sim::Frame &f : wire) {
        ASSERT_GE(f.id, firstId);
        const unsigned w = f.id - firstId;
        ASSERT_LT(w, seen.size()) << sim::formatFrame(f);
        const unsigned seq = (f.data[1] << 8) | f.data[2];
        EXPECT_EQ(f, onWire(writerFrame(w, seq))) << "mixed frame " << sim::formatFrame(f);
        seen[w].push_back(seq);
    }
    for (size_t w = 0; w < seen.size(); ++w)
        EXPECT_EQ(seen[w], outcome.accepted[w]) << "writer " << w;
}

unsigned totalAccepted(const Outcome &o)
{
    unsigned n = 0;
    for (const auto &a : o.accepted) n += static_cast<unsigned>(a.size());
    return n;
}

} // namespace

TEST(CanWriteConcurrency, WritersNeverCollideOrFailForEachOther)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    constexpr unsigned writers = 6, perWriter = 400;

    Outcome outcome = runWriters(crate.bus(), writers, perWriter, [] { std::this_thread::yield(); });

    EXPECT_TRUE(outcome.failures.empty())
        << outcome.failures.size() << " kinds of failure, first status "
        << (outcome.failures.empty() ? 0 : outcome.failures.begin()->first);
    ASSERT_TRUE(peer.waitReceived(totalAccepted(outcome), patience));
    ASSERT_TRUE(crate.wire().waitIdle(patience));
    expectWireMatches(peer.received(), outcome);
    EXPECT_EQ(totalAccepted(outcome), writers * perWriter);
}

/* Restarts of the running controller hand the token out while a writer may
 * hold it. A writer may then find the buffer locked (t810ErrTxBusy, as a
 * restart promises), but two never load it at once, and every 0 is a frame
 * on the wire. */
TEST(CanWriteConcurrency, RestartsNeitherMixNorLoseFrames)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    unsigned restarts = 0;

    Outcome outcome = runWriters(crate.bus(), 3, 200, [&] {
        ASSERT_EQ(canBusRestart(crate.name()), 0);
        ++restarts;
        std::this_thread::yield();
    });

    for (const auto &f : outcome.failures)
        EXPECT_EQ(f.first, t810ErrTxBusy) << f.second << " calls";
    ASSERT_TRUE(crate.wire().waitIdle(patience));
    ASSERT_TRUE(peer.waitReceived(totalAccepted(outcome), patience));
    expectWireMatches(peer.received(), outcome);
    EXPECT_GT(restarts, 0u);
}

namespace {

/* Holds the thread that signals the bus's txReady (from the thread given)
 * until the blocked writer has returned: so the writer woken by that
 * signal runs its whole canWrite at that point of the signaller. The hook
 * runs after the wake-up, so the writer may even be done before the
 * signaller gets there: wait for the signaller to pass (passedHold). */
struct HoldSignaller {
    static std::atomic<HoldSignaller *> active;
    epicsEventId event = nullptr;
    std::thread::id signaller;
    std::mutex lock;
    std::condition_variable changed;
    bool writerDone = false;
    int held = 0;                  /* signals from that thread held, under lock */

    static void hook(epicsEventId ev)
    {
        HoldSignaller *self = active.load();
        if (!self || ev != self->event || std::this_thread::get_id() != self->signaller) return;
        std::unique_lock<std::mutex> hold(self->lock);
        self->changed.wait_for(hold, std::chrono::duration<double>(patience),
                               [self] { return self->writerDone; });
        self->held++;
        self->changed.notify_all();   /* under the lock: the waiter may end our life */
    }
    void done()
    {
        std::lock_guard<std::mutex> hold(lock);
        writerDone = true;
        changed.notify_all();
    }
    /* true once the signaller has been through the hold */
    bool passedHold()
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::duration<double>(patience), [this] { return held >= 1; });
    }
};
std::atomic<HoldSignaller *> HoldSignaller::active{nullptr};

/* The first writer's frame hangs in the buffer (the token stays taken), a
 * second writer waits for the token; then trigger() gives it back from
 * thread signaller. The second writer's frame must reach the wire. */
template <class Trigger>
void expectWokenWriterSends(cantest::Crate &crate, std::thread::id signaller, Trigger trigger)
{
    t810Device *bus = crate.bus();
    sim::Node &peer = crate.node();
    crate.module().stallTransmitter();
    canFrame first = writerFrame(0, 1), second = writerFrame(1, 2);
    ASSERT_EQ(canWrite(bus, &first, patience), 0);

    HoldSignaller hold;
    hold.event = bus->txReady;
    hold.signaller = signaller;
    HoldSignaller::active = &hold;
    seamEventSetSignalHook(HoldSignaller::hook);

    std::atomic<epicsInt32> status{-1};
    std::thread writer([&] {
        status = canWrite(bus, &second, patience);
        hold.done();
    });
    // the writer's going to sleep on the token is signalled by nothing: polled
    ASSERT_TRUE(eventually([&] { return seamEventSleepers(bus->txReady) == 1; }));
    trigger();
    writer.join();
    const bool fromSignaller = hold.passedHold();
    seamEventSetSignalHook(nullptr);
    HoldSignaller::active = nullptr;
    crate.module().resumeTransmitter();

    EXPECT_TRUE(fromSignaller) << "the token comes back from that thread";
    ASSERT_EQ(status.load(), 0);
    EXPECT_TRUE(peer.waitReceived(1, patience)) << "canWrite gave 0, nothing was sent";
    ASSERT_TRUE(crate.wire().waitIdle(patience));
    std::vector<sim::Frame> wire = peer.received();
    EXPECT_NE(std::find(wire.begin(), wire.end(), onWire(second)), wire.end());
}

} // namespace

/* The reset's give-back comes only once the controller runs again: a
 * writer woken by it has its request taken, not ignored by a controller
 * still in reset. */
TEST(CanWriteConcurrency, TokenFromResetComesWithTheControllerRunning)
{
    cantest::Crate crate;
    crate.start();
    expectWokenWriterSends(crate, std::this_thread::get_id(),
                           [&] { ASSERT_EQ(canBusReset(crate.name()), 0); });
}

/* Likewise at bus-off: the token goes back after the reset request is
 * cleared, in the interrupt routine. */
TEST(CanWriteConcurrency, TokenFromBusOffComesWithTheResetRequestCleared)
{
    cantest::Crate crate;
    crate.start();
    /* the interrupt routine runs in the thread of the module's simulated
     * bus, which lets go of the bus meanwhile (so the writer's register
     * accesses go on while the hook holds the routine): learn which
     * thread from a bus-status handler */
    std::atomic<std::thread::id> isrThread{std::thread::id()};
    struct Learn {
        static void signal(void *user, epicsInt32)
        {
            static_cast<std::atomic<std::thread::id> *>(user)->store(std::this_thread::get_id());
        }
    };
    ASSERT_EQ(canSignal(crate.bus(), Learn::signal, &isrThread), 0);
    const unsigned delivered = crate.module().interruptsDelivered();
    crate.module().setStatusBits(pca::SR_ES);
    crate.module().setInterruptFlags(pca::IR_EI);
    /* the routine is over, so the handler has run */
    ASSERT_TRUE(crate.module().waitInterrupts(delivered + 1, patience));
    ASSERT_EQ(counterOf(crate.bus()->errorInterrupts), 1);
    crate.module().clearStatusBits(pca::SR_ES);
    expectWokenWriterSends(crate, isrThread.load(), [&] { crate.module().forceBusOff(); });
}
