/* t810Report, canTest and the shell commands: console output byte for
 * byte. */
#include <gtest/gtest.h>

#include <drvSup.h>
#include <iocsh.h>

#include "pca82c200.h"
#include "support/crate.h"
#include "support/frameworkText.h"

using cantest::counterOf;
using cantest::Crate;
using cantest::CrateOptions;
using cantest::DispatchWatch;
using cantest::OutputCapture;
using cantest::patience;

namespace {

// Runs one t810Report call under its own console capture and returns the text, so what an earlier
// call printed can't leak into a comparison. The driver's return value goes out through status
// when the caller passes a pointer.
std::string reportOf(int interest, epicsInt32 *status = nullptr)
{
    OutputCapture out;
    epicsInt32 s = t810Report(interest);
    if (status) *status = s;
    return out.text();
}

// Expected line for the bus that a Crate with default options puts in slot 0. It must stay in step
// with those defaults, since several tests compare whole reports against it.
const char *const busLine = "  'CAN1' : IP Carrier 0 Slot 0, Bus rate 500 Kbits/sec\n";

} // namespace

TEST(Report, WithoutBusesOnlyTheQueueLineAboveLevelZero)
{
    // Starts at -1 so that the 0 checked below has to come from the call itself.
    epicsInt32 status = -1;
    EXPECT_EQ(reportOf(0, &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reportOf(1, &status), "  Receive queue holds 1000 messages, max 0 = 0 % used.\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reportOf(-3), "");
}

// The percentage is cut, not rounded: 5 of 1000 is 0.5 and prints 0, 999 of 1000 is 99.9 and
// prints 99, so 100 appears when the mark reaches the full capacity.
TEST(Report, QueueUseIsAWholePercentageOfTheCapacity)
{
    const struct {
        epicsInt32 maxQueued;
        const char *line;
    } cases[] = {
        {5, "  Receive queue holds 1000 messages, max 5 = 0 % used.\n"},
        {999, "  Receive queue holds 1000 messages, max 999 = 99 % used.\n"},
        {1000, "  Receive queue holds 1000 messages, max 1000 = 100 % used.\n"},
    };
    for (const auto &c : cases) {
        // The high-water mark is a driver global, so the test can set it directly without queueing
        // any receipts. Level 4 is used because it prints the queue line but no per-bus detail.
        t810maxQueued = c.maxQueued;
        EXPECT_EQ(reportOf(4), c.line) << c.maxQueued;
    }
    // The mark outlives this test, and other tests here expect "max 0". The checks in the loop are
    // EXPECT, not ASSERT, so a mismatch still reaches this line.
    t810maxQueued = 0;
}

// Levels select parts and do not add up: 1 gives the counters, 2 the callbacks, 3 the chip status,
// and 4 nothing beyond the queue and bus lines. Level 0 drops the queue line as well.
TEST(Report, EachLevelShowsItsOwnPart)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    const std::string queue = "  Receive queue holds 1000 messages, max 0 = 0 % used.\n";

    EXPECT_EQ(reportOf(0), busLine);
    EXPECT_EQ(reportOf(4), queue + busLine);
    EXPECT_EQ(reportOf(1), queue + busLine +
                               "\tMessages Sent       :     0\n"
                               "\tMessages Received   :     0\n"
                               "\tMessage Overruns    :     0\n"
                               "\tDiscarded Messages  :     0\n"
                               "\tError Interrupts    :     0\n"
                               "\tBus Off Events      :     0\n");
    EXPECT_EQ(reportOf(2), queue + busLine +
                               "\tCallbacks registered: None.\n"
                               "\tcanRead Status : Idle\n");
    /* running and idle: transmission complete, buffer released */
    EXPECT_EQ(reportOf(3), queue + busLine +
                               "    pca82c200 Chip Status:\n"
                               "\tBus Status             : Bus-On\n"
                               "\tError Status           : Ok\n"
                               "\tData Overrun           : Ok\n"
                               "\tReceive Status         : Idle\n"
                               "\tReceive Buffer Status  : Empty\n"
                               "\tTransmit Status        : Idle\n"
                               "\tTransmission Complete  : Complete\n"
                               "\tTransmit Buffer Access : Released\n");

    /* off the bus and, after the recovery (quick in fast mode), on again:
     * both interrupt routines over, nothing changes the bits set below */
    cantest::SignalRecorder signals;
    ASSERT_EQ(canSignal(bus, cantest::SignalRecorder::handler, &signals), 0);
    // Read before the bus is forced off, so that the wait for delivered + 2 counts the bus-off
    // interrupt and the recovery interrupt and nothing earlier.
    const unsigned delivered = crate.module().interruptsDelivered();
    crate.module().forceBusOff();
    ASSERT_TRUE(crate.module().waitInterrupts(delivered + 2, patience));
    EXPECT_EQ(signals.statuses(), (std::vector<epicsInt32>{canBusOff, canBusOk}));
    // Going off the bus counts as one event; the recovery reaches the signal handler as canBusOk
    // but adds nothing here.
    EXPECT_EQ(counterOf(bus->busOffEvents), 1);
    // Together with the two bits cleared next, this turns round the bus, error, overrun, receive
    // buffer, transmission and transmit buffer lines of the idle report above. The Receive Status
    // and Transmit Status bits are not touched, so the searches below skip those two lines.
    crate.module().setStatusBits(pca::SR_BS | pca::SR_ES | pca::SR_DOS | pca::SR_RBS);
    crate.module().clearStatusBits(pca::SR_TBS | pca::SR_TCS);
    const std::string chip = reportOf(3);
    sim::simulation().resume();
    EXPECT_NE(chip.find("\tBus Status             : Bus-Off\n"
                        "\tError Status           : Error\n"
                        "\tData Overrun           : Overrun\n"),
              std::string::npos) << chip;
    EXPECT_NE(chip.find("\tReceive Buffer Status  : Full\n"), std::string::npos) << chip;
    EXPECT_NE(chip.find("\tTransmission Complete  : Incomplete\n"
                        "\tTransmit Buffer Access : Locked\n"),
              std::string::npos) << chip;
}

TEST(Report, CountersWithDiscardedFramesShowTheLastIdentifier)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    {
        // Watches for the later of the two frames: once 0x7 has been dispatched, 0x123 ahead of it
        // has been handled too, and both counts can be read. The block ends the watch before the
        // report is taken.
        DispatchWatch second(bus, 0x7);
        crate.node().send(sim::dataFrame(0x123, {1}));
        crate.node().send(sim::dataFrame(0x7, {2}));
        ASSERT_TRUE(second.wait());
    }
    const std::string text = reportOf(1);
    // The Last Discarded ID line shows up once something has been discarded; the report with zero
    // counters in EachLevelShowsItsOwnPart has no such line. Of 0x123 and 0x7 it names the later.
    EXPECT_NE(text.find("\tMessages Received   :     2\n"
                        "\tMessage Overruns    :     0\n"
                        "\tDiscarded Messages  :     2\n"
                        "\tLast Discarded ID   :   0x7\n"
                        "\tError Interrupts    :     0\n"),
              std::string::npos) << text;
}

namespace {
// Does nothing, because the report needs registered callbacks and no frame is sent to them.
void ignoreFrame(void *, const canFrame *) {}
} // namespace

// The eleven identifiers are registered out of order and must come out ascending: 0x7FF goes in
// first and is printed last, alone on the second row. Each identifier is padded to seven columns,
// so "0x0" is followed by four spaces and "0x100" by two.
TEST(Report, RegisteredIdentifiersTenToARow)
{
    Crate crate({"CAN1"});
    crate.start();
    t810Device *bus = crate.bus();
    const unsigned ids[] = {0x7FF, 0x000, 0x010, 0x011, 0x012, 0x100, 0x101, 0x1A0, 0x200, 0x300, 0x555};
    for (unsigned id : ids) ASSERT_EQ(canMessage(bus, id, ignoreFrame, nullptr), 0);
    ASSERT_EQ(canMessage(bus, 0x100, ignoreFrame, &crate), 0);   /* listed once */
    EXPECT_EQ(reportOf(2), std::string("  Receive queue holds 1000 messages, max 0 = 0 % used.\n") +
                               busLine +
                               "\tCallbacks registered: "
                               "\n\t    0x0    0x10   0x11   0x12   0x100  0x101  0x1a0  0x200  0x300  0x555  "
                               "\n\t    0x7ff  "
                               "\n\tcanRead Status : Idle\n");
}

TEST(Report, CorruptListEndsTheReport)
{
    Crate crate({"CAN1", "CAN2"});
    // Spoils the second bus, so the walk prints CAN1, stops at the record whose magic does not
    // match and returns the error.
    crate.bus(1)->magic = 0;
    epicsInt32 status = 0;
    EXPECT_EQ(reportOf(0, &status), std::string(busLine) + "t810 device list is corrupt\n");
    EXPECT_EQ(status, t810ErrNotDevice);
    // Put back before the crate goes out of scope, so that its teardown finds an intact list.
    crate.bus(1)->magic = t810Magic;
}

TEST(Report, NegativeRateAsGiven)
{
    CrateOptions options;
    options.configure = false;
    Crate crate({"CAN1", "CAN9"}, options);
    // With configure off, the crate's buses are not set up for it. Creating just the second name
    // leaves CAN9 in slot 1 as the one bus in the report.
    ASSERT_EQ(t810Create(crate.name(1), crate.carrier(), 1, 0x61, -500), 0);
    EXPECT_EQ(reportOf(0), "  'CAN9' : IP Carrier 0 Slot 1, Bus rate -500 Kbits/sec\n");
}

/* ---- canTest ------------------------------------------------------------ */

TEST(CanTest, RefusalsPrintWhatWentWrong)
{
    Crate crate({"CAN1"});
    crate.start();
    // Two rows would pass if the value were narrowed before the check: 0x10005 keeps 0x0005 in 16
    // bits, a valid identifier, and 258 keeps 2 in 8 bits, a valid length. The range checks
    // therefore have to work on the full int.
    const struct {
        const char *what;
        const char *bus;
        int id, rtr, len;
        const char *data;
        const char *output;
    } cases[] = {
        {"no bus name", nullptr, 0x100, 0, 1, "a", "Usage: canTest \"busname\", id, rtr, len, \"data\"\n"},
        {"unknown bus", "nope", 0x100, 0, 1, "a", "Error 53149699 opening CAN bus 'nope'\n"},
        {"identifier 0x800", "CAN1", 0x800, 0, 1, "a", "Error 53149697 writing message\n"},
        {"identifier that wraps to 16 bits", "CAN1", 0x10005, 0, 1, "a",
         "Error 53149697 writing message\n"},
        {"negative identifier", "CAN1", -1, 0, 1, "a", "Error 53149697 writing message\n"},
        {"length 9", "CAN1", 0x100, 0, 9, "abcdefghi", "Error 53149697 writing message\n"},
        {"length that wraps to 8 bits", "CAN1", 0x100, 0, 258, "ab", "Error 53149697 writing message\n"},
        {"negative length", "CAN1", 0x100, 1, -1, "", "Error 53149697 writing message\n"},
    };
    for (const auto &c : cases) {
        OutputCapture out;
        EXPECT_EQ(canTest(c.bus, c.id, c.rtr, c.len, c.data), -1) << c.what;
        EXPECT_EQ(out.text(), c.output) << c.what;
    }
    // A frame sent by mistake would take time to cross the wire, so the count means something once
    // the wire is idle.
    ASSERT_TRUE(crate.wire().waitIdle(patience));
    EXPECT_EQ(crate.wire().framesCompleted(), 0u) << "a refused frame was sent";
}

TEST(CanTest, SendsTheBytesAsGiven)
{
    Crate crate({"CAN1"});
    crate.start();
    sim::Node &peer = crate.node();
    const struct {
        int id, rtr, len;
        const char *data;
        sim::Frame wire;
    } cases[] = {
        {0x123, 0, 3, "abc", sim::dataFrame(0x123, {0x61, 0x62, 0x63})},
        {0x7FF, 0, 0, "ignored", sim::dataFrame(0x7FF, {})},
        /* a remote request ignores the data, len is the length asked for */
        {0x124, 1, 2, nullptr, sim::remoteFrame(0x124, 2)},
        /* never read past the text: bytes it does not supply are 0 */
        {0x125, 0, 4, "ab", sim::dataFrame(0x125, {0x61, 0x62, 0, 0})},
        {0x126, 0, 2, nullptr, sim::dataFrame(0x126, {0, 0})},
    };
    // Runs on across the cases because they share one crate: it is both the number of frames the
    // peer must hold and the expected messagesSent.
    size_t sent = 0;
    for (const auto &c : cases) {
        OutputCapture out;
        // Taken before the send; read afterwards, it might already include this frame's transmit
        // interrupt, and the wait for one more would time out.
        const unsigned delivered = crate.module().interruptsDelivered();
        ASSERT_EQ(canTest("CAN1", c.id, c.rtr, c.len, c.data), 0) << out.text();
        EXPECT_EQ(out.text(), "");
        ASSERT_TRUE(peer.waitReceived(++sent, patience));
        /* canTest does not wait for the transmitter: let the transmit
         * interrupt routine give the buffer back first */
        ASSERT_TRUE(crate.module().waitInterrupts(delivered + 1, patience));
        ASSERT_EQ(counterOf(crate.bus()->messagesSent), static_cast<int>(sent));
        EXPECT_EQ(peer.received().back(), c.wire) << sim::formatFrame(peer.received().back());
    }
}

TEST(CanTest, BusyTransmitterIsNotWaitedFor)
{
    Crate crate({"CAN1"});
    crate.start();
    // The first frame then keeps the transmit buffer occupied, and the second call has to fail at
    // once instead of waiting for it.
    crate.module().stallTransmitter();
    ASSERT_EQ(canTest("CAN1", 0x100, 0, 0, ""), 0);
    OutputCapture out;
    EXPECT_EQ(canTest("CAN1", 0x101, 0, 0, ""), -1);
    EXPECT_EQ(out.text(), "Error 53084165 writing message\n");
    crate.module().resumeTransmitter();
}

/* ---- shell commands ------------------------------------------------------ */

TEST(Shell, CommandsReachTheDriverAndSayFailures)
{
    Crate crate({"CAN1"}, CrateOptions{500, 0x60, 4, "can0", sim::TimeMode::fast, false});
    // Registers the driver's commands with the shell; iocshCmd could not find them before this.
    drvTip810Registrar();
    {
        OutputCapture out;
        EXPECT_EQ(iocshCmd("t810Create \"CAN1\", 0, 0, 0x60, 500"), 0);
        EXPECT_EQ(iocshCmd("t810Report 0"), 0);
        EXPECT_EQ(out.text(), std::string(busLine));
    }
    t810Device *bus = nullptr;
    ASSERT_EQ(canOpen("CAN1", &bus), 0);
    // Has to follow t810Create, which is refused once the driver has started, as the end of this
    // test shows.
    crate.start();
    {
        OutputCapture out;
        EXPECT_EQ(iocshCmd("canBusStop CAN1"), 0);
        // Stop and restart differ in bit 0 alone: 0x1F has it set, 0x1E has it clear, and the
        // other control bits are kept.
        EXPECT_EQ(crate.module().peek(pca::CONTROL), 0x1F);
        EXPECT_EQ(iocshCmd("canBusRestart CAN1"), 0);
        EXPECT_EQ(crate.module().peek(pca::CONTROL), 0x1E);
        EXPECT_EQ(iocshCmd("canBusReset CAN1"), 0);
        EXPECT_EQ(out.text(), "");
    }
    OutputCapture out;
    // A failing command must also make the shell line fail, not just print. The messages of both
    // refused lines collect in one capture and are compared in order.
    EXPECT_EQ(iocshCmd("canBusStop CAN7"), cantest::refusedLineStatus);
    EXPECT_EQ(iocshCmd("t810Create \"CAN2\", 0, 0, 0x61, 500"), cantest::refusedLineStatus);
    EXPECT_EQ(out.text(),
              cantest::refusedLineText("canBusStop: error 53149699 (CAN: no such bus): no bus 'CAN7'; the "
                                       "buses are CAN1\n") +
                  cantest::refusedLineText("t810Create: error 53084167 (TIP810: the driver has started (iocInit): "
                                           "too late to configure a bus): bus 'CAN2' could never be started: the "
                                           "driver starts the buses at iocInit, which has run; configure every bus "
                                           "before iocInit\n"));
    /* refused before anything else: not even the slot is looked at */
    EXPECT_EQ(t810Create("CAN3", 0, 5, 0x62, 500), t810ErrStarted);
}


extern "C" drvet drvTip810;

/* The framework calls report(level) and init() through the table. */
TEST(Shell, DriverTableEntriesAreReportAndInit)
{
    Crate crate({"CAN1"});
    ASSERT_EQ(drvTip810.number, 2);
    {
        OutputCapture out;
        // A table entry has to be called through the routine's real type, here long (int). The
        // step through void (*)() is a neutral function type between the two casts.
        EXPECT_EQ(reinterpret_cast<long (*)(int)>(reinterpret_cast<void (*)()>(drvTip810.report))(0), 0);
        EXPECT_EQ(out.text(), busLine);
    }
    OutputCapture out;
    EXPECT_EQ(reinterpret_cast<long (*)()>(drvTip810.init)(), 0);
    // The receive thread prints this line in its own time, so the test waits for it. No
    // crate.start() was called: init alone must start the thread and bring the controller to 0x1E.
    ASSERT_TRUE(out.waitFor("CANbus receive task started\n"));
    EXPECT_EQ(crate.module().peek(pca::CONTROL), 0x1E);
}
