// The interrupt routine, driven through the simulated controller: real
// frames from a node on the wire, and the back door for interrupt flags
// and status bits that the wire cannot produce on demand.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipmCarrier.h"
#include "pca82c200.h"
#include "support/crate.h"

namespace {

using cantest::Crate;
using cantest::FrameRecorder;
using cantest::patience;
using cantest::SignalRecorder;
using cantest::Write;

/* Bus-status handler that notes how many transmit interrupts its bus had
 * counted when it was called (interrupt context: no lock). */
struct SentAtSignal {
    t810Device *bus;
    std::atomic<int> sent{-1};
};
void noteSentCount(void *user, epicsInt32)
{
    SentAtSignal *s = static_cast<SentAtSignal *>(user);
    s->sent = cantest::counterOf(s->bus->messagesSent);
}

/* Hold the slot's interrupt while the controller is set up, then let one
 * interrupt through and wait for the routine to finish it. */
class HeldInterrupt {
public:
    HeldInterrupt(Crate &crate, size_t i) : crate_(crate), i_(i)
    {
        ipmIrqCmd(crate.carrier(), crate.slot(i), 0, ipmIrqDisable);
    }
    void release()
    {
        sim::Module &m = crate_.module(i_);
        unsigned before = m.interruptsDelivered();
        m.recordAccesses();
        ipmIrqCmd(crate_.carrier(), crate_.slot(i_), 0, ipmIrqEnable);
        ASSERT_TRUE(m.waitInterrupts(before + 1, patience));
    }

private:
    Crate &crate_;
    size_t i_;
};

void expectNoMessages(cantest::OutputCapture &out)
{
    EXPECT_EQ(out.text(), "");
}

/* What was said, once the message expected is there: the framework prints
 * interrupt-context messages from its logging thread, after the routine. */
std::string said(cantest::OutputCapture &out, const std::string &expected)
{
    if (!expected.empty()) out.waitFor(expected);
    return out.text();
}

// ---- error interrupt ----------------------------------------------------

struct ErrorCase {
    const char *what;
    epicsUInt8 statusBits;
    epicsInt32 signal;
    const char *message;
    int errorInterrupts, busOffEvents;
};
const ErrorCase errorCases[] = {
    {"busOkay", 0x00, canBusOk, "t810ISR: CANbus OK\n", 0, 0},
    {"errorStatus", 0x40, canBusError, "t810ISR: CANbus error event\n", 1, 0},
    {"busOff", 0x80, canBusOff, "t810ISR: CANbus off event\n", 0, 1},
    {"busOffAndError", 0xC0, canBusOff, "t810ISR: CANbus off event\n", 0, 1},
};

void PrintTo(const ErrorCase &c, std::ostream *out) { *out << c.what; }

class ErrorInterrupt : public testing::TestWithParam<std::tuple<ErrorCase, bool>> {};

TEST_P(ErrorInterrupt, CountsSignalsAndReports)
{
    const ErrorCase &c = std::get<0>(GetParam());
    const bool silenced = std::get<1>(GetParam());
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    sim::Module &m = crate.module();

    HeldInterrupt held(crate, 0);
    ASSERT_EQ(canBusStop(crate.name()), 0);   // reset request set, enables kept: 0x1F
    /* registered after the stop, which the handlers would be told of */
    SignalRecorder signals;
    SignalRecorder::Tap first{&signals, 1}, second{&signals, 2};
    ASSERT_EQ(canSignal(bus, SignalRecorder::tagged, &first), 0);
    ASSERT_EQ(canSignal(bus, SignalRecorder::tagged, &second), 0);
    __atomic_store_n(&canSilenceErrors, silenced ? 1 : 0, __ATOMIC_RELAXED);
    m.clearStatusBits(pca::SR_BUS_BITS);
    m.setStatusBits(c.statusBits);
    m.setInterruptFlags(pca::IR_EI);
    ASSERT_EQ(epicsEventTryWait(bus->txReady), epicsEventWaitOK);   // take the token
    cantest::OutputCapture out;
    held.release();

    std::vector<Write> expected;
    if (c.signal == canBusOff) expected.push_back({pca::CONTROL, 0x1E});   // reset request cleared
    EXPECT_EQ(cantest::writesOf(m.accessLog()), expected);
    EXPECT_EQ(cantest::readsOf(m.accessLog(), pca::STATUS), 1u);
    EXPECT_EQ(bus->errorInterrupts, c.errorInterrupts);
    EXPECT_EQ(bus->busOffEvents, c.busOffEvents);
    EXPECT_EQ(bus->messagesSent + bus->messageOverruns + bus->messagesReceived, 0);
    EXPECT_EQ(epicsEventTryWait(bus->txReady),
              c.signal == canBusOff ? epicsEventWaitOK : epicsEventWaitTimeout);
    EXPECT_EQ(signals.seen(), (std::vector<SignalRecorder::Signal>{{1, c.signal}, {2, c.signal}}));
    EXPECT_EQ(said(out, silenced ? "" : c.message), silenced ? "" : c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Status, ErrorInterrupt,
    testing::Combine(testing::ValuesIn(errorCases), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<ErrorCase, bool>> &info) {
        return std::string(std::get<0>(info.param).what) +
               (std::get<1>(info.param) ? "Silenced" : "");
    });

// ---- transmit, wake-up, overrun ----------------------------------------

TEST(Interrupt, TransmitCountsAndGivesTheTokenBack)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    ASSERT_EQ(epicsEventTryWait(bus->txReady), epicsEventWaitOK);
    HeldInterrupt held(crate, 0);
    crate.module().setInterruptFlags(pca::IR_TI);
    cantest::OutputCapture out;
    held.release();
    const std::vector<sim::Access> log = crate.module().accessLog();
    ASSERT_EQ(log.size(), 1u) << "only the interrupt register is read";
    EXPECT_EQ(log[0], (sim::Access{pca::INTERRUPT, 8, false, pca::IR_TI}));
    EXPECT_EQ(bus->messagesSent, 1);
    EXPECT_EQ(epicsEventTryWait(bus->txReady), epicsEventWaitOK);
    expectNoMessages(out);
}

class WakeUp : public testing::TestWithParam<bool> {};

TEST_P(WakeUp, OnlyReports)
{
    const bool silenced = GetParam();
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    __atomic_store_n(&canSilenceErrors, silenced ? 1 : 0, __ATOMIC_RELAXED);
    ASSERT_EQ(epicsEventTryWait(bus->txReady), epicsEventWaitOK);
    HeldInterrupt held(crate, 0);
    // the bits the routine ignores come along
    crate.module().setInterruptFlags(pca::IR_WUI | 0xE0);
    cantest::OutputCapture out;
    held.release();
    EXPECT_EQ(crate.module().accessLog().size(), 1u);
    EXPECT_EQ(bus->messagesSent + bus->messagesReceived + bus->messageOverruns +
                  bus->errorInterrupts + bus->busOffEvents,
              0);
    EXPECT_EQ(epicsEventTryWait(bus->txReady), epicsEventWaitTimeout);
    EXPECT_EQ(said(out, silenced ? "" : "Wake-up Interrupt from CANbus\n"),
              silenced ? "" : "Wake-up Interrupt from CANbus\n");
}
INSTANTIATE_TEST_SUITE_P(Messages, WakeUp, testing::Bool());

// Overrun: counted, the bus stopped and restarted, the interrupt register
// read again; the second value (here empty) decides the rest, so the
// receive flag of the first is not acted on.
TEST(Interrupt, OverrunRestartsAndRereadsTheInterruptRegister)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    ASSERT_EQ(epicsEventTryWait(bus->txReady), epicsEventWaitOK);
    HeldInterrupt held(crate, 0);
    crate.module().setInterruptFlags(pca::IR_DOI | pca::IR_RI);
    cantest::OutputCapture out;
    held.release();

    const std::vector<sim::Access> log = crate.module().accessLog();
    const std::vector<sim::Access> expected = {
        {pca::INTERRUPT, 8, false, 0x09},
        {pca::CONTROL, 8, false, 0x1E},   // stop: read-modify-write
        {pca::CONTROL, 8, true, 0x1F},
        {pca::CONTROL, 8, true, 0x1E},    // restart
        {pca::INTERRUPT, 8, false, 0x00},
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(bus->messageOverruns, 1);
    EXPECT_EQ(bus->messagesSent, 0);
    EXPECT_EQ(epicsEventTryWait(bus->txReady), epicsEventWaitOK) << "restart gives the token";
    expectNoMessages(out);
}

// Overrun together with other causes: reading the interrupt register
// cleared them all, so the error, transmit and wake-up causes of the first
// read are handled as well; only the receive decision is the second read's.
struct OverrunWithCase {
    const char *what;
    epicsUInt8 flags;        /* besides the overrun */
    epicsUInt8 statusBits;   /* shown while the routine runs */
    int signalled;           /* bus status handed to the handler, -1 none */
    epicsInt32 errors, busOffs, sent;
    const char *message;
};
const OverrunWithCase overrunWithCases[] = {
    {"error", pca::IR_EI, pca::SR_ES, canBusError, 1, 0, 0, "t810ISR: CANbus error event\n"},
    {"busOff", pca::IR_EI, pca::SR_BS, canBusOff, 0, 1, 0, "t810ISR: CANbus off event\n"},
    {"transmit", pca::IR_TI, 0, -1, 0, 0, 1, ""},
    {"wakeUp", pca::IR_WUI, 0, -1, 0, 0, 0, "Wake-up Interrupt from CANbus\n"},
    {"errorAndTransmit", pca::IR_EI | pca::IR_TI, pca::SR_ES, canBusError, 1, 0, 1,
     "t810ISR: CANbus error event\n"},
};
void PrintTo(const OverrunWithCase &c, std::ostream *out) { *out << c.what; }
class OverrunWith : public testing::TestWithParam<OverrunWithCase> {};

TEST_P(OverrunWith, CausesOfTheFirstReadAreHandled)
{
    const OverrunWithCase &c = GetParam();
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    SignalRecorder signals;
    ASSERT_EQ(canSignal(bus, SignalRecorder::handler, &signals), 0);

    HeldInterrupt held(crate, 0);
    crate.module().setStatusBits(c.statusBits);
    crate.module().setInterruptFlags(pca::IR_DOI | c.flags);
    cantest::OutputCapture out;
    held.release();

    EXPECT_EQ(bus->messageOverruns, 1);
    EXPECT_EQ(bus->errorInterrupts, c.errors);
    EXPECT_EQ(bus->busOffEvents, c.busOffs);
    EXPECT_EQ(bus->messagesSent, c.sent);
    if (c.signalled < 0)
        EXPECT_EQ(signals.statuses(), std::vector<epicsInt32>{}) << "no bus-status change was pending";
    else
        EXPECT_EQ(signals.statuses(), std::vector<epicsInt32>{c.signalled})
            << "the bus-status change handed on once";
    EXPECT_EQ(said(out, c.message), c.message);
}
INSTANTIATE_TEST_SUITE_P(Causes, OverrunWith, testing::ValuesIn(overrunWithCases),
                         [](const testing::TestParamInfo<OverrunWithCase> &info) {
                             return std::string(info.param.what);
                         });

// A real overrun: frames arrive while the routine cannot run, so the
// controller's buffer overflows; the routine restarts the bus and the
// bus keeps working.
TEST(Interrupt, OverrunOnTheWireIsCountedAndTheBusGoesOn)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    FrameRecorder frames;
    ASSERT_EQ(canMessage(bus, 0x321, FrameRecorder::handler, &frames), 0);
    sim::Node &peer = crate.node();

    {
        HeldInterrupt held(crate, 0);
        peer.send(sim::dataFrame(0x321, {1}), 4);
        ASSERT_TRUE(crate.wire().waitIdle(patience));
        ASSERT_GE(crate.module().framesLost(), 1u);
        held.release();
    }
    ASSERT_TRUE(sim::waitUntil([&] { return cantest::counterOf(bus->messageOverruns) == 1; }, patience));
    EXPECT_EQ(crate.module().peek(pca::CONTROL), 0x1E);

    size_t before = frames.size();
    peer.send(sim::dataFrame(0x321, {2}));
    ASSERT_TRUE(frames.waitFor(before + 1));
    EXPECT_EQ(frames.frames().back().data[0], 2);
}

// ---- receive ------------------------------------------------------------

struct ReceiveCase {
    const char *what;
    sim::Frame wire;
    canFrame expected;
    unsigned dataReads;
};
const ReceiveCase receiveCases[] = {
    {"data3", sim::dataFrame(0x092, {0xA1, 0xB2, 0xC3}), {0x092, canDataFrame, 3, {0xA1, 0xB2, 0xC3}}, 3},
    {"remote8", sim::remoteFrame(0x092, 8), {0x092, canRemoteRequest, 8, {}}, 0},
    {"remote3", sim::remoteFrame(0x7FF, 3), {0x7FF, canRemoteRequest, 3, {}}, 0},
    {"empty", sim::dataFrame(0x000, {}), {0x000, canDataFrame, 0, {}}, 0},
    {"full", sim::dataFrame(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}), {0x7FF, canDataFrame, 8, {1, 2, 3, 4, 5, 6, 7, 8}}, 8},
    {"code12", sim::Frame{0x155, false, 12, {9, 8, 7, 6, 5, 4, 3, 2}}, {0x155, canDataFrame, 12, {9, 8, 7, 6, 5, 4, 3, 2}}, 8},
};

void PrintTo(const ReceiveCase &c, std::ostream *out) { *out << c.what; }

class Receive : public testing::TestWithParam<ReceiveCase> {};

TEST_P(Receive, UnpacksReleasesAndQueues)
{
    const ReceiveCase &c = GetParam();
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    FrameRecorder frames;
    ASSERT_EQ(canMessage(bus, c.expected.identifier, FrameRecorder::handler, &frames), 0);

    crate.module().recordAccesses();
    crate.node().send(c.wire);
    ASSERT_TRUE(frames.waitFor(1));

    const canFrame got = frames.frames().front();
    EXPECT_EQ(got.identifier, c.expected.identifier);
    EXPECT_EQ(got.rtr, c.expected.rtr);
    EXPECT_EQ(got.length, c.expected.length);
    for (unsigned i = 0; i < c.dataReads; ++i) EXPECT_EQ(got.data[i], c.expected.data[i]) << i;

    // the routine's accesses: interrupt, identifier, descriptor, the data
    // words in order, then the release
    std::vector<sim::Access> log = crate.module().accessLog();
    ASSERT_GE(log.size(), 4u + c.dataReads);
    EXPECT_EQ(log[0].offset, pca::INTERRUPT);
    EXPECT_EQ(log[1].offset, pca::RX_ID);
    EXPECT_EQ(log[2].offset, pca::RX_DESC);
    for (unsigned i = 0; i < c.dataReads; ++i) {
        EXPECT_EQ(log[3 + i], (sim::Access{pca::rxDataWord(i), 16, false, c.expected.data[i]}));
    }
    EXPECT_EQ(log[3 + c.dataReads], (sim::Access{pca::COMMAND, 8, true, pca::CMR_RRB}));
    for (size_t i = 4 + c.dataReads; i < log.size(); ++i)
        EXPECT_NE(log[i].width, 16u) << "no further data register read";
    EXPECT_EQ(bus->messagesReceived, 1);
}

INSTANTIATE_TEST_SUITE_P(Frames, Receive, testing::ValuesIn(receiveCases),
                         [](const testing::TestParamInfo<ReceiveCase> &info) {
                             return std::string(info.param.what);
                         });

// Receive, error and transmit in one interrupt, handled in that order.
TEST(Interrupt, HandlesReceiveThenErrorThenTransmit)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    SentAtSignal sentAtSignal{bus};
    ASSERT_EQ(canSignal(bus, noteSentCount, &sentAtSignal), 0);
    FrameRecorder frames;
    ASSERT_EQ(canMessage(bus, 0x100, FrameRecorder::handler, &frames), 0);

    HeldInterrupt held(crate, 0);
    crate.node().send(sim::dataFrame(0x100, {0x55}));
    ASSERT_TRUE(sim::waitUntil([&] { return crate.module().framesStored() == 1; }, patience));
    crate.module().setStatusBits(pca::SR_ES);
    crate.module().setInterruptFlags(pca::IR_TI | pca::IR_EI);
    cantest::OutputCapture out;
    held.release();

    const std::vector<sim::Access> log = crate.module().accessLog();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[0], (sim::Access{pca::INTERRUPT, 8, false, 0x07}));
    EXPECT_EQ(log[1].offset, pca::RX_ID);
    EXPECT_EQ(log[2].offset, pca::RX_DESC);
    EXPECT_EQ(log[3].offset, pca::rxDataWord(0));
    EXPECT_EQ(log[4], (sim::Access{pca::COMMAND, 8, true, pca::CMR_RRB}));
    EXPECT_EQ(log[5].offset, pca::STATUS);
    EXPECT_EQ(sentAtSignal.sent.load(), 0) << "error handled before transmit";
    EXPECT_EQ(bus->messagesSent, 1);
    EXPECT_EQ(bus->errorInterrupts, 1);
    ASSERT_TRUE(frames.waitFor(1));
    EXPECT_EQ(said(out, "t810ISR: CANbus error event\n"), "t810ISR: CANbus error event\n");
}

// ---- receive queue full -------------------------------------------------

// With the receive thread held in a handler, 1000 receipts fill the queue;
// the next frame is read and released but lost, and counted nowhere.
TEST(Interrupt, FullQueueDropsTheFrameAfterReleasingTheBuffer)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    cantest::Gate gate;
    ASSERT_EQ(canMessage(bus, 0x010, cantest::Gate::handler, &gate), 0);
    sim::Node &peer = crate.node();

    peer.send(sim::dataFrame(0x010, {0}));
    ASSERT_TRUE(gate.waitEntered(1));
    peer.send(sim::dataFrame(0x010, {1}), t810QueueCapacity);
    // only the interrupt routine changes the queue while the thread is held
    ASSERT_TRUE(sim::waitUntil([&] { return epicsMessageQueuePending(t810::receiptQueue) == static_cast<int>(t810QueueCapacity); }, 4 * patience));
    ASSERT_TRUE(crate.wire().waitIdle(patience));

    cantest::OutputCapture out;
    crate.module().recordAccesses();
    peer.send(sim::dataFrame(0x010, {2}));
    ASSERT_TRUE(sim::waitUntil([&] { return crate.module().framesStored() == t810QueueCapacity + 2; }, patience));
    ASSERT_TRUE(out.waitFor("\n"));
    EXPECT_EQ(said(out, "Warning: CANbus receive queue overflow\n"), "Warning: CANbus receive queue overflow\n");
    std::vector<Write> writes = cantest::writesOf(crate.module().accessLog());
    EXPECT_EQ(writes, (std::vector<Write>{{pca::COMMAND, pca::CMR_RRB}}));

    gate.open();
    ASSERT_TRUE(gate.waitEntered(static_cast<int>(t810QueueCapacity) + 1, 4 * patience));
    // in the last handler: every receipt is out of the queue
    ASSERT_EQ(epicsMessageQueuePending(t810::receiptQueue), 0);
    EXPECT_EQ(cantest::counterOf(bus->messagesReceived), static_cast<int>(t810QueueCapacity) + 1);
    EXPECT_EQ(bus->discardedMessages, 0);
    EXPECT_EQ(crate.module().framesLost(), 0u) << "the controller's buffer never overflowed";
    // the high-water mark: the full queue, seen when the handler returned
    EXPECT_EQ(cantest::counterOf(t810maxQueued), static_cast<int>(t810QueueCapacity));
}

}  // namespace
