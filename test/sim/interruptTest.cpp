/* The carrier calls and the level-triggered interrupt line. */
#include "simTestUtil.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace simtest;

namespace {

/* The marks the carrier sets around every routine it runs (as the test
 * seams do, to tell interrupt context), kept per thread and counted. */
thread_local int interruptDepth = 0;
// The delivering thread counts while the test thread reads, hence the atomics; the depth needs
// none because each thread has its own copy. Nothing here sets the totals back to zero, so they
// add up over the process, and a test that compares them with an exact number counts on no earlier
// delivery with the marks set.
std::atomic<int> marksEntered{0}, marksLeft{0};
void markEnter()
{
    ++interruptDepth;
    ++marksEntered;
}
void markExit()
{
    --interruptDepth;
    ++marksLeft;
}

// Three slots that differ: slot 0 is empty, slot 1 holds the TIP810 and SetUp puts a module of
// another model into slot 2. The expected statuses below depend on this layout.
class Carrier : public SimTest {
protected:
    sim::Crate crate = sim::makeCrate(3, {1});
    void SetUp() override { simu.seatModule(crate.carrier, 2, 0xB3, 0x02); }
};

struct CarrierCase {
    int carrier, slot, manufacturer, model;
    int status;
};

TEST_F(Carrier, ValidateReportsWhatIsInTheSlot)
{
    // Slot 3 is the first one past the end of the three, and carrier 1 the first past the only
    // carrier, so both limits are tested right at their edge as well as with -1.
    const CarrierCase cases[] = {
        {0, 1, 0xB3, 0x01, 0},
        {0, 2, 0xB3, 0x01, S_ipm_badModule},   /* another model */
        {0, 1, 0xB3, 0x02, S_ipm_badModule},
        {0, 0, 0xB3, 0x01, S_ipm_noModule},
        {0, 3, 0xB3, 0x01, S_ipm_badSlot},
        {0, -1, 0xB3, 0x01, S_ipm_badSlot},
        {1, 0, 0xB3, 0x01, S_ipm_badCarrier},
        {-1, 0, 0xB3, 0x01, S_ipm_badCarrier},
    };
    for (const CarrierCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.carrier << "/" << c.slot);
        EXPECT_EQ(ipmValidate(c.carrier, c.slot, c.manufacturer, c.model), c.status);
        // This call is given no manufacturer or model, so it cannot object to the kind of module:
        // where validation reports a bad module it still returns 0, while an empty slot or a bad
        // number gives the same status as before.
        EXPECT_EQ(ipmIrqCmd(c.carrier, c.slot, 0, ipmIrqClear),
                  c.status == S_ipm_badModule ? 0 : c.status);
        // An address is expected whenever the slot holds a module, of whatever model; for the
        // remaining statuses the pointer is null.
        EXPECT_EQ(ipmBaseAddr(c.carrier, c.slot, 1) != nullptr,
                  c.status == 0 || c.status == S_ipm_badModule);
    }
    EXPECT_EQ(S_ipm_badModule >> 16, 520);
}

TEST_F(Carrier, BaseAddressIsTheModuleWindowInSpaceOneOnly)
{
    EXPECT_EQ(ipmBaseAddr(0, 1, 1), crate[0].window());
    EXPECT_EQ(ipmBaseAddr(0, 1, 0), nullptr);
    EXPECT_EQ(ipmBaseAddr(0, 1, 2), nullptr);
}

TEST_F(Carrier, UnknownInterruptCommandsAreRefused)
{
    // Command 3 is refused for slot 1 although the slot holds a module.
    EXPECT_EQ(ipmIrqCmd(0, 1, 0, 3), S_ipm_badCommand);
    // Here the command is a valid one and only the third argument differs from the accepted call
    // below, so a nonzero value there is refused with the same status. The check that follows
    // shows that the refused enable had no effect.
    EXPECT_EQ(ipmIrqCmd(0, 1, 1, ipmIrqEnable), S_ipm_badCommand);
    EXPECT_FALSE(crate[0].interruptEnabled());
    EXPECT_EQ(ipmIrqCmd(0, 1, 0, ipmIrqEnable), 0);
    EXPECT_TRUE(crate[0].interruptEnabled());
    EXPECT_EQ(ipmIntConnect(0, 0, 0x60, nullptr, nullptr), S_ipm_noModule);
}

/* An interrupt routine that leaves the line alone for its first calls. */
struct Routine {
    sim::Module *module = nullptr;
    int ignoreFirst = 0;
    // Written on the delivering thread and read by the test thread without the mutex, which guards
    // only the vector of register values.
    std::atomic<int> calls{0}, inFlight{0}, maxInFlight{0}, outsideInterruptContext{0};
    std::mutex mu;
    std::vector<std::uint8_t> read;

    // The connect call takes a plain function and one pointer, so the routine is static and gets
    // its object back from the argument. The module pointer must be set before the routine is
    // connected, since it is used here unchecked.
    static void isr(void *arg)
    {
        auto *r = static_cast<Routine *>(arg);
        // If a second call started before the first had returned, it would get 2 here, and the
        // maximum would keep that for the test to see.
        int now = ++r->inFlight;
        if (now > r->maxInFlight)
            r->maxInFlight = now;
        if (interruptDepth != 1)
            ++r->outsideInterruptContext;
        // With ignoreFirst at 3, calls 1 to 3 leave the register unread and the line asserted;
        // call 4 is the first to read it, which clears the flag and drops the line.
        if (++r->calls > r->ignoreFirst) {
            std::uint8_t ir = t810WindowRead8(r->module->window(), offsetOf(INTERRUPT));
            std::lock_guard<std::mutex> lock(r->mu);
            r->read.push_back(ir);
        }
        --r->inFlight;
    }
    // Returns a copy made under the lock, so a test can compare it while further calls add values.
    std::vector<std::uint8_t> seen()
    {
        std::lock_guard<std::mutex> lock(mu);
        return read;
    }
};

// The order of the members matters: the module, the chip and the peer are all taken from the
// crate, so it has to be built first. The routine comes last and is therefore destroyed first,
// while the crate still exists.
class Line : public SimTest {
protected:
    sim::Crate crate = sim::makeCrate(2, {0});
    sim::Module &m = crate[0];
    Chip chip{m};
    sim::Node &peer = crate.bus->addNode("peer");
    Routine routine;

    void SetUp() override
    {
        sim::setInterruptMarks(markEnter, markExit);
        // Has to precede the connect call, as the routine reads the register through this pointer.
        routine.module = &m;
        chip.start();
        ASSERT_EQ(ipmIntConnect(0, 0, 0x60, Routine::isr, &routine), 0);
    }
    /* stop interrupt delivery before the routine's state goes */
    void TearDown() override
    {
        // The reset also comes before the marks are taken away, so that a call which entered
        // through one mark leaves through the other.
        simu.reset();
        sim::setInterruptMarks(nullptr, nullptr);
    }
    void frame() { peer.send(sim::dataFrame(0x10, {1})); }
};

TEST_F(Line, LevelTriggeredUntilTheFlagIsCleared)
{
    // Three ignored calls and the one that reads the register make the four deliveries expected
    // below, from a single frame.
    routine.ignoreFirst = 3;
    ASSERT_EQ(ipmIrqCmd(0, 0, 0, ipmIrqEnable), 0);
    frame();
    ASSERT_TRUE(m.waitInterrupts(4, patience));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_EQ(routine.calls.load(), 4) << "called while asserted, not again after";
    EXPECT_EQ(routine.seen(), std::vector<std::uint8_t>{IR_RI});
    EXPECT_FALSE(m.interruptLine());
    EXPECT_EQ(routine.outsideInterruptContext.load(), 0) << "each call inside one pair of marks";
    EXPECT_EQ(marksEntered.load(), 4);
    EXPECT_EQ(marksLeft.load(), 4);
    // This is the test thread's own copy of the depth; it would be nonzero only if the marks had
    // run on this thread.
    EXPECT_EQ(interruptDepth, 0) << "the marks stay on the bus's thread";
}

TEST_F(Line, AssertedOnlyByEnabledFlags)
{
    chip.start(CR_TIE);                        /* receive interrupt off */
    ASSERT_EQ(ipmIrqCmd(0, 0, 0, ipmIrqEnable), 0);
    frame();
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    // The frame did arrive and sits in the receive buffer; only the interrupt for it is off.
    EXPECT_TRUE(statusHas(m, SR_RBS));
    EXPECT_FALSE(m.interruptLine());
    chip.send(sim::dataFrame(0x20, {}));
    ASSERT_TRUE(m.waitInterrupts(1, patience));
    // The register shows the transmit flag alone, so the frame received earlier left no receive
    // flag behind.
    EXPECT_EQ(routine.seen(), std::vector<std::uint8_t>{IR_TI});
}

TEST_F(Line, NeverDeliveredWhileTheSlotIsDisabled)
{
    frame();
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_TRUE(m.interruptLine());
    // The asserted line alone delivers nothing. Enabling the slot then does, without a new frame,
    // because the line is still asserted: the count goes 0, 1, stays at 1 while disabled, then 2.
    EXPECT_EQ(m.interruptsDelivered(), 0u);

    ASSERT_EQ(ipmIrqCmd(0, 0, 0, ipmIrqEnable), 0);
    ASSERT_TRUE(m.waitInterrupts(1, patience));
    chip.wr(COMMAND, CMD_RRB);

    ASSERT_EQ(ipmIrqCmd(0, 0, 0, ipmIrqDisable), 0);
    frame();
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_TRUE(m.interruptLine());
    EXPECT_EQ(m.interruptsDelivered(), 1u);
    ASSERT_EQ(ipmIrqCmd(0, 0, 0, ipmIrqEnable), 0);
    ASSERT_TRUE(m.waitInterrupts(2, patience));
    EXPECT_EQ(routine.seen(), (std::vector<std::uint8_t>{IR_RI, IR_RI}));
}

// Without the clear, enabling the slot delivers the stored request although the line has dropped:
// the routine reads 0, then IR_RI for the second frame, two deliveries in all. With the clear only
// the second frame is delivered.
TEST_F(Line, ARequestLatchedWhileDisabledIsDeliveredUnlessCleared)
{
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "cleared with 16" : "not cleared");
        ASSERT_EQ(ipmIrqCmd(0, 0, 0, ipmIrqDisable), 0);
        // Both counts run on over the two rounds, so each round measures from where it began.
        unsigned before = m.interruptsDelivered();
        std::size_t seenBefore = routine.seen().size();
        frame();
        ASSERT_TRUE(crate.bus->waitIdle(patience));
        chip.rd(INTERRUPT);                    /* the line drops again */
        chip.wr(COMMAND, CMD_RRB);
        EXPECT_FALSE(m.interruptLine());
        if (clear) {
            ASSERT_EQ(ipmIrqCmd(0, 0, 0, ipmIrqClear), 0);
        }
        ASSERT_EQ(ipmIrqCmd(0, 0, 0, ipmIrqEnable), 0);
        frame();
        ASSERT_TRUE(crate.bus->waitIdle(patience));
        // The line drops when the routine reads the register for the second frame, so this waits
        // for that read.
        ASSERT_TRUE(sim::waitUntil([&] { return !m.interruptLine(); }, patience));
        /* every call of this round has returned, so none is left over for
         * the next (in fast mode the frame waits for the latched call) */
        ASSERT_TRUE(m.waitInterrupts(before + (clear ? 1u : 2u), patience));
        std::vector<std::uint8_t> seen = routine.seen();
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(seenBefore));
        if (clear) {
            EXPECT_EQ(seen, std::vector<std::uint8_t>{IR_RI}) << "only the new request";
        } else {
            EXPECT_EQ(seen, (std::vector<std::uint8_t>{0, IR_RI}))
                << "the latched request came first";
        }
        // Frees the buffer of the second frame, so that the next round starts with an empty one.
        chip.wr(COMMAND, CMD_RRB);
    }
}

TEST_F(Line, OneDeliveryAtATimeAndNoneAfterDisconnect)
{
    routine.ignoreFirst = 0;
    ASSERT_EQ(ipmIrqCmd(0, 0, 0, ipmIrqEnable), 0);
    for (int i = 0; i < 20; ++i) {
        frame();
        // Waiting for delivery i + 1 before the next frame keeps the frames from sharing one
        // interrupt: 20 frames give exactly 20 calls.
        ASSERT_TRUE(m.waitInterrupts(static_cast<unsigned>(i + 1), patience));
        chip.wr(COMMAND, CMD_RRB);
    }
    EXPECT_EQ(routine.maxInFlight.load(), 1);

    // A null routine disconnects while the slot stays enabled. The next frame asserts the line,
    // which nobody clears, and the calls must still stand at 20.
    ASSERT_EQ(ipmIntConnect(0, 0, 0x60, nullptr, nullptr), 0);
    frame();
    ASSERT_TRUE(crate.bus->waitIdle(patience));
    EXPECT_TRUE(m.interruptLine());
    EXPECT_EQ(routine.calls.load(), 20);
}

/* An interrupt routine that holds on until it is let go, then reads the
 * interrupt register. */
struct Gate {
    sim::Module *module = nullptr;
    std::mutex mu;
    std::condition_variable cv;
    // Both flags are guarded by the mutex, and the one condition variable serves both directions:
    // the routine reports its entry, the test opens the gate.
    bool entered = false, open = false;

    static void isr(void *arg)
    {
        auto *g = static_cast<Gate *>(arg);
        {
            std::unique_lock<std::mutex> lock(g->mu);
            g->entered = true;
            g->cv.notify_all();
            // The predicate covers spurious wake-ups and a gate opened before the routine got
            // here; in that case it does not wait at all.
            g->cv.wait(lock, [g] { return g->open; });
        }
        t810WindowRead8(g->module->window(), offsetOf(INTERRUPT));
    }
    // Gives up after the test's patience and returns false, so a routine that is never called
    // fails the test instead of hanging it.
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::duration<double>(patience),
                           [this] { return entered; });
    }
    // The gate stays open once opened, so later calls pass straight through and calling this twice
    // does no harm.
    void letGo()
    {
        std::lock_guard<std::mutex> lock(mu);
        open = true;
        cv.notify_all();
    }
};

// Never reads the interrupt register, so a flag set on its module keeps the line asserted.
void leaveTheLineAlone(void *) {}

TEST_F(SimTest, AModuleSeatedWhileTheBusWaitsForAnInterruptRoutine)
{
    /* in fast mode the bus waits for the routine of A; B comes in meanwhile,
     * with a line that stays asserted */
    auto crate = sim::makeCrate(2, {0});
    sim::Module &a = crate[0];
    Gate gate;
    gate.module = &a;
    struct LetGo {                             /* also when an assertion fails */
        Gate &gate;
        ~LetGo()
        {
            // Runs at the end of the test too, after the gate was opened there. The guard is
            // declared after the gate and so is destroyed before it.
            gate.letGo();
            sim::simulation().reset();         /* before the gate goes */
        }
    } letGo{gate};
    sim::startController(a);
    ASSERT_EQ(ipmIntConnect(0, 0, 0x60, Gate::isr, &gate), 0);
    ASSERT_EQ(ipmIrqCmd(0, 0, 0, ipmIrqEnable), 0);
    auto &peer = crate.bus->addNode("peer");
    auto &listener = crate.bus->addNode("listener");
    peer.send(sim::dataFrame(0x10, {1}), 2);
    ASSERT_TRUE(gate.waitEntered());
    // Two frames were queued, but the second cannot follow while the routine for the first is held
    // at the gate.
    EXPECT_EQ(listener.receivedCount(), 1u) << "the bus waits for the routine";

    sim::Module &b = simu.seatTip810(0, 1, "can0", 500);
    sim::startController(b);
    ASSERT_EQ(ipmIntConnect(0, 1, 0x61, leaveTheLineAlone, nullptr), 0);
    ASSERT_EQ(ipmIrqCmd(0, 1, 0, ipmIrqEnable), 0);
    // The flag is set while the bus is still held up, so it meets an asserted line when it goes
    // on. The second frame must reach the listener all the same, although B's routine never clears
    // that line.
    b.setInterruptFlags(IR_TI);
    gate.letGo();
    ASSERT_TRUE(listener.waitReceived(2, patience));
    ASSERT_TRUE(crate.bus->waitIdle(patience));
}

} // namespace
