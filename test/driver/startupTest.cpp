// Driver start-up: t810Initialise.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "epicsEvent.h"
#include "epicsExit.h"
#include "epicsTimer.h"
#include "ipmCarrier.h"
#include "pca82c200.h"
#include "support/crate.h"

namespace {

using cantest::Crate;
using cantest::CrateOptions;
using cantest::expectCounters;
using cantest::patience;
using cantest::setCounters;
using cantest::Write;

TEST(Startup, StartsEveryBusInCreationOrder)
{
    CrateOptions options;
    options.firstVector = 0x1C4;   // only the low 8 bits reach the module
    Crate crate({"CAN1", "CAN2"}, options);
    for (size_t i = 0; i < crate.size(); ++i) {
        setCounters(crate.bus(i), 5);
        crate.bus(i)->lastDiscardedId = 0x123;
        crate.module(i).recordAccesses();
    }
    EXPECT_EQ(canTimerQ, nullptr);
    EXPECT_EQ(t810::receiptQueue, nullptr);

    cantest::OutputCapture out;
    ASSERT_EQ(t810Initialise(), 0);

    for (size_t i = 0; i < crate.size(); ++i) {
        SCOPED_TRACE(crate.name(i));
        sim::Module &m = crate.module(i);
        // these two writes and no read (a read of the interrupt register
        // would lose what it held)
        EXPECT_EQ(m.accessLog(),
                  (std::vector<sim::Access>{{pca::VECTOR, 8, true, static_cast<unsigned>(0xC4 + i)},
                                            {pca::CONTROL, 8, true, 0x1E}}));
        EXPECT_TRUE(m.interruptEnabled());
        expectCounters(crate.bus(i), 0);
        EXPECT_EQ(crate.bus(i)->lastDiscardedId, 0x123);
    }
    EXPECT_NE(canTimerQ, nullptr);
    EXPECT_NE(t810::receiptQueue, nullptr);
    EXPECT_EQ(seamObjectsCreated(seamObjThread), 1);
    EXPECT_TRUE(out.waitFor("CANbus receive task started\n"));

    // each interrupt reaches the routine with its own bus
    crate.module(1).setInterruptFlags(pca::IR_TI);
    ASSERT_TRUE(crate.module(1).waitInterrupts(1, patience));
    EXPECT_EQ(crate.bus(1)->messagesSent, 1);
    EXPECT_EQ(crate.bus(0)->messagesSent, 0);
}

TEST(Startup, WithoutBusesStartsTheReceiveThread)
{
    sim::SimReset reset;
    seamFaultReset();
    cantest::OutputCapture out;
    EXPECT_EQ(t810Initialise(), 0);
    EXPECT_NE(canTimerQ, nullptr);
    EXPECT_EQ(seamObjectsCreated(seamObjThread), 1);
    EXPECT_TRUE(out.waitFor("CANbus receive task started\n"));
}

// The shared timer queue that device support puts its time-outs on runs
// its callbacks at priority 10.
struct TimerProbe {
    epicsEventId fired;
    std::atomic<unsigned> priority{0};
};
void probeTimer(void *user)
{
    TimerProbe *probe = static_cast<TimerProbe *>(user);
    probe->priority = epicsThreadGetPrioritySelf();
    epicsEventSignal(probe->fired);
}

TEST(Startup, TimerQueueRunsAtPriority10)
{
    Crate crate({"CAN1"});
    crate.start();
    ASSERT_NE(canTimerQ, nullptr);
    TimerProbe probe;
    probe.fired = epicsEventCreate(epicsEventEmpty);
    epicsTimerId timer = epicsTimerQueueCreateTimer(canTimerQ, probeTimer, &probe);
    ASSERT_NE(timer, nullptr);
    epicsTimerStartDelay(timer, 0.0);
    ASSERT_EQ(epicsEventWaitWithTimeout(probe.fired, patience), epicsEventWaitOK);
    EXPECT_EQ(probe.priority.load(), 10u);
    epicsTimerQueueDestroyTimer(canTimerQ, timer);
    epicsEventDestroy(probe.fired);
}

// A missing queue: 12, no thread, no interrupt, controllers stay in reset.
struct QueueFailure {
    const char *what;
    seamObjKind kind;
    bool timerQueueMade;   // canTimerQ is stored whatever the receive queue did
};
void PrintTo(const QueueFailure &c, std::ostream *out) { *out << c.what; }

class StartupQueueFailure : public testing::TestWithParam<QueueFailure> {};

TEST_P(StartupQueueFailure, LeavesControllersInReset)
{
    const QueueFailure &c = GetParam();
    Crate crate({"CAN1", "CAN2"});
    crate.module(0).recordAccesses();
    crate.module(1).recordAccesses();
    seamFailCreate(c.kind, 1);
    EXPECT_EQ(t810Initialise(), ENOMEM);
    EXPECT_EQ(canTimerQ != nullptr, c.timerQueueMade);
    EXPECT_EQ(seamObjectsCreated(seamObjThread), 0);
    for (size_t i = 0; i < crate.size(); ++i) {
        EXPECT_TRUE(crate.module(i).accessLog().empty());
        EXPECT_EQ(crate.module(i).peek(pca::CONTROL), pca::CR_RR);
        EXPECT_FALSE(crate.module(i).interruptEnabled());
    }
}

INSTANTIATE_TEST_SUITE_P(Queues, StartupQueueFailure,
                         testing::Values(QueueFailure{"receiveQueue", seamObjMessageQueue, true},
                                         QueueFailure{"timerQueue", seamObjTimerQueue, false}),
                         [](const testing::TestParamInfo<QueueFailure> &info) {
                             return std::string(info.param.what);
                         });

TEST(Startup, ThreadFailureLeavesControllersInReset)
{
    Crate crate({"CAN1", "CAN2"});
    crate.module(0).recordAccesses();
    crate.module(1).recordAccesses();
    seamFailCreate(seamObjThread, 1);
    EXPECT_EQ(t810Initialise(), -1);
    EXPECT_EQ(seamObjectsLive(seamObjThread), 0);
    for (size_t i = 0; i < crate.size(); ++i) {
        EXPECT_TRUE(crate.module(i).accessLog().empty());
        EXPECT_EQ(crate.module(i).peek(pca::CONTROL), pca::CR_RR);
        EXPECT_FALSE(crate.module(i).interruptEnabled());
    }
}

// A refused interrupt connection stops nothing: every bus is started. Each
// refusal is said with the bus's name and the status, and the result is
// the first refusal's status. The carrier refuses a carrier or a slot it
// does not have, so the record is pointed at one.
struct ConnectCase {
    const char *what;
    int missingCarrierBus;   // -1: none
    int missingSlotBus;      // -1: none
    int result;
};
void PrintTo(const ConnectCase &c, std::ostream *out) { *out << c.what; }

class StartupConnection : public testing::TestWithParam<ConnectCase> {};

TEST_P(StartupConnection, StartsEveryBusSaysEachRefusalAndReturnsTheFirst)
{
    const ConnectCase &c = GetParam();
    Crate crate({"CAN1", "CAN2"});
    if (c.missingCarrierBus >= 0) crate.bus(c.missingCarrierBus)->carrier = 99;
    if (c.missingSlotBus >= 0) crate.bus(c.missingSlotBus)->slot = 99;
    for (size_t i = 0; i < crate.size(); ++i) crate.module(i).recordAccesses();

    cantest::OutputCapture out;
    EXPECT_EQ(t810Initialise(), c.result);
    ASSERT_TRUE(out.waitFor("CANbus receive task started\n"));
    std::string said;
    for (size_t i = 0; i < crate.size(); ++i) {
        SCOPED_TRACE(crate.name(i));
        EXPECT_EQ(cantest::writesOf(crate.module(i).accessLog()),
                  (std::vector<Write>{{pca::VECTOR, static_cast<unsigned>(0x60 + i)}, {pca::CONTROL, 0x1E}}));
        const int refused = static_cast<int>(i) == c.missingCarrierBus ? S_ipm_badCarrier
                            : static_cast<int>(i) == c.missingSlotBus  ? S_ipm_badSlot
                                                                       : 0;
        EXPECT_EQ(crate.module(i).interruptEnabled(), refused == 0);
        if (refused != 0)
            said += "t810Initialise: bus '" + std::string(crate.name(i)) +
                    "': interrupt not connected, status " + std::to_string(refused) + "\n";
    }
    // the receive thread's line comes whenever that thread runs
    std::string text = out.text();
    const std::string started = "CANbus receive task started\n";
    text.erase(text.find(started), started.size());
    EXPECT_EQ(text, said);
}

INSTANTIATE_TEST_SUITE_P(Refusals, StartupConnection,
                         testing::Values(ConnectCase{"none", -1, -1, 0},
                                         ConnectCase{"first", -1, 0, S_ipm_badSlot},
                                         ConnectCase{"last", -1, 1, S_ipm_badSlot},
                                         ConnectCase{"both", 0, 1, S_ipm_badCarrier}),
                         [](const testing::TestParamInfo<ConnectCase> &info) {
                             return std::string(info.param.what);
                         });

// The exit hook is registered before anything can fail. Checked in a
// child process: a hook registered before start-up runs after the
// driver's (hooks run newest first) and looks at what it did.
sim::Module *exitModule = nullptr;
void checkExitReset(void *)
{
    const std::vector<Write> writes = cantest::writesOf(exitModule->accessLog());
    bool reset = !writes.empty() && writes.back() == Write{pca::CONTROL, pca::CR_RR};
    fprintf(stderr, reset ? "controller reset at exit\n" : "controller not reset at exit\n");
}

TEST(Startup, ExitHookIsRegisteredFirst)
{
    // forked, not re-executed (the cross build runs under an emulator);
    // nothing has started a thread in this process yet
    EXPECT_EXIT(
        {
            Crate crate({"CAN1"});
            exitModule = &crate.module(0);
            epicsAtExit(checkExitReset, nullptr);
            seamFailCreate(seamObjMessageQueue, 1);
            if (t810Initialise() == ENOMEM) {
                exitModule->recordAccesses();
                exit(0);
            }
            exit(1);
        },
        testing::ExitedWithCode(0), "controller reset at exit");
}

}  // namespace
