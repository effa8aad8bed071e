/* The frame account: every frame another participant completed is stored,
 * lost, filtered or missed with its reason; every stored frame is read,
 * flushed, released unread or held; every transmission request is sent or
 * aborted. Also taking a node's frames and waiting for the interrupt
 * routines. */
#include "simTestUtil.h"

#include <condition_variable>
#include <mutex>

using namespace simtest;

namespace {

// Declaration order matters: m refers into crate, chip drives m, and both nodes join the bus that
// crate owns.
class Account : public SimTest {
protected:
    sim::Crate crate = sim::makeCrate(1, {0}, "can0", 500);
    sim::Module &m = crate[0];
    Chip chip{m};
    sim::Node &peer = crate.bus->addNode("peer");
    sim::Node &other = crate.bus->addNode("other");   /* acknowledges while the chip cannot */

    // Identifiers start at 0x100 again on each call: deliver(3) sends 0x100, 0x101 and 0x102 with
    // data 0, 1 and 2. Waiting for the idle bus lets the caller read settled counts.
    void deliver(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            peer.send(sim::dataFrame(0x100 + i, {static_cast<std::uint8_t>(i)}));
        ASSERT_TRUE(crate.bus->waitIdle(patience));
    }
    /* what the account says became of the peer's frames */
    static unsigned accounted(const sim::FrameAccount &a)
    {
        // What later happens to a stored frame (read, flushed, held) is left out, since those
        // counts divide up stored and would count it twice.
        return a.stored + a.lost + a.filtered + a.busOff + a.offBus;
    }
};

TEST_F(Account, EveryFrameOfAnotherIsStoredLostFilteredOrMissedWithItsReason)
{
    deliver(3);                                 /* still in reset from power-up */
    sim::FrameAccount a = m.frameAccount();
    EXPECT_EQ(a.offBus, 3u);

    // The code 0x40 is compared with the upper eight of the eleven identifier bits, and 0x40 << 3
    // is 0x200. Frames 0x100 and 0x101 have 0x20 there, so both are filtered.
    chip.start(CR_RIE, 0x40, 0x00);             /* takes identifiers 0x200..0x207 only */
    deliver(2);
    EXPECT_EQ(m.frameAccount().filtered, 2u);
    chip.start(CR_RIE);
    // Nothing is read or released here, so the first two frames fill the receive FIFO and the
    // other three are lost.
    deliver(5);
    a = m.frameAccount();
    EXPECT_EQ(a.stored, 2u);
    EXPECT_EQ(a.lost, 3u);
    EXPECT_EQ(a.held, 2u);

    m.forceBusOff();
    deliver(4);
    a = m.frameAccount();
    EXPECT_EQ(a.busOff, 4u);
    EXPECT_EQ(a.flushed + a.leftUnread, 2u) << "the bus-off's reset emptied the FIFO";
    EXPECT_EQ(a.held, 0u);
    // 2 stored + 3 lost + 2 filtered + 4 busOff + 3 offBus make the 14 frames the peer sent.
    EXPECT_EQ(accounted(a), peer.framesSent());
    EXPECT_EQ(peer.framesSent(), 14u);
}

TEST_F(Account, StoredFramesAreReadFlushedReleasedUnreadOrHeld)
{
    chip.start(CR_RIE);
    deliver(2);
    EXPECT_EQ(m.frameAccount().held, 2u);
    chip.receive();
    // Reading does not release the head, so the second call sees the same frame and the read count
    // stays at one for it.
    chip.receive();                             /* read once, however often */
    EXPECT_EQ(m.frameAccount().held, 1u) << "the head was read";
    // This first release drops the frame already read, so it does not count as releasedUnread; the
    // next one does.
    chip.wr(COMMAND, CMD_RRB);
    chip.wr(COMMAND, CMD_RRB);                  /* the second frame, unread */
    chip.wr(COMMAND, CMD_RRB);                  /* empty: nothing more */
    deliver(2);
    chip.receive();
    chip.wr(CONTROL, CR_RR);                    /* the second of these two, unread */
    sim::FrameAccount a = m.frameAccount();
    // The four stored frames split into 2 read, 1 released unread and 1 flushed.
    EXPECT_EQ(a.stored, 4u);
    EXPECT_EQ(a.read, 2u);
    EXPECT_EQ(a.releasedUnread, 1u);
    EXPECT_EQ(a.flushed, 1u);
    EXPECT_EQ(a.held, 0u);

    /* a frame a reset emptied out can still be read from the buffer */
    chip.start(CR_RIE);
    deliver(1);
    // The reset takes the lone frame out of the FIFO but its bytes stay in the buffer, so it
    // counts as leftUnread and flushed stays at 1. Reading it afterwards moves it to read.
    chip.wr(CONTROL, CR_RR);
    a = m.frameAccount();
    EXPECT_EQ(a.flushed, 1u);
    EXPECT_EQ(a.leftUnread, 1u);
    EXPECT_EQ(chip.receive(), sim::dataFrame(0x100, {0}));
    a = m.frameAccount();
    EXPECT_EQ(a.leftUnread, 0u);
    EXPECT_EQ(a.read, 3u);
    EXPECT_EQ(a.stored, a.read + a.flushed + a.releasedUnread + a.leftUnread + a.held);

    /* one left unread and replaced counts as what made it leave */
    chip.start(CR_RIE);
    deliver(1);
    chip.wr(CONTROL, CR_RR);
    chip.start(CR_RIE);
    // The new frame takes the place of the one left unread, which can no longer be read and so
    // moves from leftUnread to flushed. The balance is now 7 stored = 3 read + 2 flushed + 1
    // released unread + 1 held.
    deliver(1);
    a = m.frameAccount();
    EXPECT_EQ(a.flushed, 2u);
    EXPECT_EQ(a.leftUnread, 0u);
    EXPECT_EQ(a.held, 1u);
    EXPECT_EQ(a.stored, a.read + a.flushed + a.releasedUnread + a.leftUnread + a.held);
}

TEST_F(Account, EveryRequestIsSentOrAbortedWithItsFrame)
{
    const sim::Frame cut = sim::dataFrame(0x11, {1});
    const sim::Frame inReset = sim::dataFrame(0x22, {2});
    const sim::Frame byBusOff = sim::dataFrame(0x33, {3});
    const sim::Frame byCommand = sim::dataFrame(0x44, {4});
    const sim::Frame sent = sim::dataFrame(0x55, {5});

    chip.start();
    // While the transmitter is stalled a request stays waiting, so the reset, the bus-off and the
    // abort command each find one to cut.
    m.stallTransmitter();
    chip.send(cut);
    chip.wr(CONTROL, CR_RR);                    /* a reset cuts the waiting request */
    chip.send(inReset);                         /* taken in reset, and gone */
    chip.start();
    chip.send(byBusOff);
    m.forceBusOff();
    chip.wr(CONTROL, 0x1E);
    // Recovery has to be over before the next request, so that the abort command is what ends
    // byCommand and not the bus-off.
    ASSERT_TRUE(sim::waitUntil([&] { return !m.busOff(); }, patience));
    chip.send(byCommand);
    chip.wr(COMMAND, CMD_AT);
    sim::FrameAccount a = m.frameAccount();
    // Checked before the transmitter resumes: a request still waiting would go out then and reach
    // the peer ahead of sent.
    EXPECT_FALSE(a.pending);
    m.resumeTransmitter();
    chip.send(sent);
    ASSERT_TRUE(peer.waitReceived(1, patience));
    // The peer has the frame shortly before its last bit, while the sender counts it as sent at
    // the end, so waitReceived alone would be too early for the counts.
    ASSERT_TRUE(crate.bus->waitIdle(patience));

    a = m.frameAccount();
    EXPECT_EQ(a.requested, 5u);
    EXPECT_EQ(a.sent, 1u);
    EXPECT_EQ(a.aborted, 4u);
    EXPECT_FALSE(a.pending);
    EXPECT_EQ(m.takeAborted(), (std::vector<sim::Frame>{cut, inReset, byBusOff, byCommand}));
    EXPECT_TRUE(m.takeAborted().empty()) << "taken once";
    EXPECT_EQ(peer.received(), std::vector<sim::Frame>{sent});
}

TEST_F(Account, AFrameCutOffAfterItsReceivePointWentOutUnconfirmed)
{
    chip.start();
    // At 500 kbit/s a bit takes 2 us, and 2 us / 0.0001 is 20 ms of real time. The three bits left
    // after the receive point give about 60 ms in which to pause.
    simu.setTimeMode(sim::TimeMode::scaled, 0.0001);   /* a bit lasts 20 ms */
    chip.send(sim::dataFrame(0x22, {2}));
    ASSERT_TRUE(peer.waitReceived(1, patience));
    simu.pause();
    ASSERT_TRUE(m.frameAccount().pending) << "caught before its end, three bits on";
    chip.wr(CONTROL, CR_RR);
    simu.resume();
    // The peer holds the frame but the chip never saw it end, so the request is neither sent nor
    // aborted, and takeAborted does not offer it as a frame that stayed off the bus.
    const sim::FrameAccount a = m.frameAccount();
    EXPECT_EQ(a.requested, 1u);
    EXPECT_EQ(a.sentUnconfirmed, 1u);
    EXPECT_EQ(a.sent, 0u);
    EXPECT_EQ(a.aborted, 0u);
    EXPECT_FALSE(a.pending);
    EXPECT_TRUE(m.takeAborted().empty());
    EXPECT_EQ(peer.received(), std::vector<sim::Frame>{sim::dataFrame(0x22, {2})});
}

TEST_F(Account, TakeReceivedHandsOverTheFramesOnce)
{
    chip.start();
    deliver(3);
    // Taking empties the node's list but not its count: after 3 frames and then 1 more, the second
    // take yields a single frame while receivedCount is 4.
    const auto first = other.takeReceived();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[2], sim::dataFrame(0x102, {2}));
    deliver(1);
    EXPECT_EQ(other.takeReceived(), std::vector<sim::Frame>{sim::dataFrame(0x100, {0})});
    EXPECT_EQ(other.receivedCount(), 4u) << "the count goes on";
    EXPECT_TRUE(other.received().empty());
}

TEST_F(Account, BusyWhileAFrameIsOnTheBusAlsoWithTimePaused)
{
    // At 5 kbit/s a bit takes 200 us, stretched by 0.05 to 4 ms. A frame with eight data bytes has
    // over 100 bits and so lasts more than 0.4 s, long enough to be seen busy and paused midway.
    crate.bus->setRate(5);
    simu.setTimeMode(sim::TimeMode::scaled, 0.05);
    EXPECT_FALSE(crate.bus->busy());
    peer.send(sim::dataFrame(0x7F0, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(sim::waitUntil([&] { return crate.bus->busy(); }, patience));
    simu.pause();
    EXPECT_TRUE(crate.bus->busy()) << "stays while time stands still";
    simu.resume();
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_FALSE(crate.bus->busy());
}

/* An interrupt routine held until it is let go. */
struct HeldRoutine {
    sim::Module *module = nullptr;
    // Guards entered and open; the one condition variable serves both waits, so each tests its own
    // flag.
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, open = false;

    static void isr(void *arg)
    {
        auto *h = static_cast<HeldRoutine *>(arg);
        {
            std::unique_lock<std::mutex> lock(h->mu);
            h->entered = true;
            h->cv.notify_all();
            // The wait gives up mu, so waitEntered and letGo can take it meanwhile. If open is
            // already set, the routine passes straight through.
            h->cv.wait(lock, [h] { return h->open; });
        }
        // Reading the interrupt register clears the flags and drops the line, which the test
        // checks at its end.
        t810WindowRead8(h->module->window(), offsetOf(INTERRUPT));
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::duration<double>(patience), [this] { return entered; });
    }
    void letGo()
    {
        std::lock_guard<std::mutex> lock(mu);
        open = true;
        cv.notify_all();
    }
};

TEST_F(SimTest, WaitInterruptsServedWaitsForARunningRoutine)
{
    auto crate = sim::makeCrate(1, {0});
    sim::Module &m = crate[0];
    HeldRoutine routine;
    routine.module = &m;
    // Declared after routine and so destroyed before it. Without this, a failed assertion would
    // destroy the mutex and condition variable while isr still waits on them. After a normal run
    // the second letGo merely sets open again.
    struct LetGo {                              /* also when an assertion fails */
        HeldRoutine &routine;
        ~LetGo()
        {
            routine.letGo();
            sim::simulation().reset();          /* before the routine goes */
        }
    } letGo{routine};
    sim::startController(m);
    ASSERT_EQ(ipmIntConnect(0, 0, 0x60, HeldRoutine::isr, &routine), 0);
    ASSERT_EQ(ipmIrqCmd(0, 0, 0, ipmIrqEnable), 0);
    EXPECT_TRUE(simu.waitInterruptsServed(patience)) << "nothing due";

    m.setInterruptFlags(IR_TI);
    // Makes sure the routine is running before the short wait below, which is expected to time
    // out.
    ASSERT_TRUE(routine.waitEntered());
    EXPECT_FALSE(simu.waitInterruptsServed(0.05)) << "the routine still runs";
    routine.letGo();
    EXPECT_TRUE(simu.waitInterruptsServed(patience));
    EXPECT_FALSE(m.interruptLine());
}

} // namespace
