/* stressAccount.cpp: counters that only grow, and the account of every
 * frame once everything is at rest.
 *
 * Per controller, from the simulator's frame account and the receive hook
 * (each frame the receive thread takes from its queue): every frame the
 * nodes sent was stored in the FIFO, lost to a data overrun, or went by
 * while the controller was bus-off or in reset; every stored frame was
 * read by the interrupt routine, or left the FIFO unread through a reset
 * (flushed, or released by a routine that a reset had overtaken); every
 * frame read reached the receive thread or was refused by the full
 * receive queue (which all buses share); every flood frame the receive
 * thread took reached the flood's lasting handler. */
#include <cstdio>

#include <epicsMessageQueue.h>

#include "testSeams.h"
#include "simulation.h"
#include "stress.h"
#include "support/patience.h"
#include "t810Atomic.h"
#include "t810Device.h"

namespace stress {

namespace {

/* Receipts the interrupt routines could not queue. The receive thread's
 * wake-ups go to the same queue, but only when it is empty. */
unsigned long queueOverflows()
{
    return seamMessageQueueRefused(t810::receiptQueue);
}

struct DriverCounters {
    epicsInt32 values[6];
};
const char *const counterNames[6] = {"messagesSent", "messagesReceived", "messageOverruns",
                                     "discardedMessages", "errorInterrupts", "busOffEvents"};

DriverCounters driverCounters(const t810Device *d)
{
    return {{counterGet(d->messagesSent), counterGet(d->messagesReceived),
             counterGet(d->messageOverruns), counterGet(d->discardedMessages),
             counterGet(d->errorInterrupts), counterGet(d->busOffEvents)}};
}

/* Counts that never go back: the simulator's and the nodes'. */
std::vector<unsigned long> simCounts(const Bus &b)
{
    const sim::FrameAccount a = b.module->frameAccount();
    return {a.stored,    a.lost,           a.filtered, a.busOff,
            a.offBus,    a.read,           a.flushed,  a.releasedUnread,
            a.requested, a.sent,           a.sentUnconfirmed, a.aborted,
            b.flood->framesSent(), b.answerer->framesSent(), b.requester->framesSent()};
}

struct Previous {
    bool valid = false;
    unsigned resetEpoch = 0;
    DriverCounters driver{};
    std::vector<unsigned long> sim;
};
Previous previous[busCount];
epicsInt32 previousMaxQueued = 0;

} // namespace

void checkCounters()
{
    for (int i = 0; i < busCount; ++i) {
        Bus &b = bus(i);
        Previous &p = previous[i];
        const unsigned epochBefore = b.resetEpoch.load();
        const DriverCounters now = driverCounters(b.device);
        const unsigned epochAfter = b.resetEpoch.load();
        const bool comparable = epochBefore == epochAfter && !(epochBefore & 1);
        if (comparable && p.valid && p.resetEpoch == epochBefore) {
            for (int k = 0; k < 6; ++k)
                if (now.values[k] < p.driver.values[k])
                    violation("%s: %s went down from %d to %d without canBusReset", busName(i),
                              counterNames[k], p.driver.values[k], now.values[k]);
        }
        p.valid = comparable;
        p.resetEpoch = epochBefore;
        p.driver = now;

        std::vector<unsigned long> counts = simCounts(b);
        for (size_t k = 0; k < counts.size() && k < p.sim.size(); ++k)
            if (counts[k] < p.sim[k])
                violation("%s: simulator count %zu went down", busName(i), k);
        p.sim = std::move(counts);
    }
    const epicsInt32 maxQueued = counterGet(t810maxQueued);
    if (maxQueued < previousMaxQueued)
        violation("t810maxQueued went down from %d to %d", previousMaxQueued, maxQueued);
    previousMaxQueued = maxQueued;
}

Account settleAndAccount(double slow)
{
    sim::Simulation &s = sim::simulation();
    Account total;
    /* no bus time passes from here, nothing more arrives; and no frame is
     * left between its receive point, where the controller counts it, and
     * its sender's end, where the node does */
    const bool atRest = cantest::eventually(
        [&] {
            s.pause();
            for (int i = 0; i < busCount; ++i)
                if (bus(i).wire->busy()) {
                    s.resume();
                    return false;
                }
            return true;
        },
        cantest::patience * slow);
    if (!atRest) {
        violation("the buses did not come to rest");
        s.pause();
    }
    if (!s.waitInterruptsServed(cantest::patience * slow))
        violation("interrupt routines still busy at rest");
    unsigned long read = 0, delivered = 0;
    bool floodDispatched = false;
    const bool settled = cantest::eventually(
        [&] {
            read = delivered = 0;
            floodDispatched = true;
            for (int i = 0; i < busCount; ++i) {
                read += bus(i).module->frameAccount().read;
                delivered += bus(i).delivered.load();
                floodDispatched = floodDispatched &&
                                  bus(i).floodDispatched.load() == bus(i).floodDelivered.load();
            }
            return epicsMessageQueuePending(t810::receiptQueue) == 0 &&
                   read == delivered + queueOverflows() && floodDispatched;
        },
        cantest::patience * slow);
    drainRecorders();
    total.queueFull = queueOverflows();
    if (!settled && read != delivered + total.queueFull)
        violation("the interrupt routines read %lu frames; %lu reached the receive thread and "
                  "%lu were refused by the receive queue",
                  read, delivered, total.queueFull);
    if (!settled && epicsMessageQueuePending(t810::receiptQueue) != 0)
        violation("%d receipts left in the receive queue at rest",
                  epicsMessageQueuePending(t810::receiptQueue));
    for (int i = 0; i < busCount && !settled; ++i)
        if (bus(i).floodDispatched.load() != bus(i).floodDelivered.load())
            violation("%s: the receive thread took %lu flood frames; their handlers were called "
                      "%lu times",
                      busName(i), bus(i).floodDelivered.load(), bus(i).floodDispatched.load());

    for (int i = 0; i < busCount; ++i) {
        Bus &b = bus(i);
        const sim::FrameAccount a = b.module->frameAccount();
        const unsigned long offered = b.flood->framesSent() + b.answerer->framesSent() +
                                      b.requester->framesSent() + b.recorder->framesSent();
        const unsigned long forced = b.forcedOverruns.load();
        const unsigned long overrun = a.lost - forced;
        const unsigned long accounted = a.stored + overrun + a.filtered + a.busOff + a.offBus;
        if (offered != accounted)
            violation("%s: the nodes sent %lu frames; the controller stored %u, lost %lu to "
                      "overruns, filtered %u, missed %u bus-off and %u in reset",
                      busName(i), offered, a.stored, overrun, a.filtered, a.busOff, a.offBus);
        const unsigned unread = a.flushed + a.releasedUnread + a.leftUnread;
        if (a.stored != a.read + unread + a.held || a.held != 0)
            violation("%s: %u frames stored, %u read, %u flushed by a reset or released unread, "
                      "%u still held",
                      busName(i), a.stored, a.read, unread, a.held);
        if (b.delivered.load() > a.read)
            violation("%s: %lu frames reached the receive thread, only %u were read",
                      busName(i), b.delivered.load(), a.read);
        if (a.requested != a.sent + a.sentUnconfirmed + a.aborted + (a.pending ? 1u : 0u))
            violation("%s: %u transmission requests, %u sent, %u sent and cut off, %u aborted",
                      busName(i), a.requested, a.sent, a.sentUnconfirmed, a.aborted);
        if (b.recorded.load() != b.recorder->receivedCount())
            violation("%s: the recorder heard %zu frames, %lu were taken", busName(i),
                      b.recorder->receivedCount(), b.recorded.load());
        total.offered += offered;
        total.delivered += b.delivered.load();
        total.overrun += overrun;
        total.busOff += a.busOff;
        total.cutByReset += a.offBus + unread;
        total.aborted += a.aborted;
    }
    s.resume();
    return total;
}

void reportBuses()
{
    for (int i = 0; i < busCount; ++i) {
        Bus &b = bus(i);
        const sim::FrameAccount a = b.module->frameAccount();
        std::printf("stress: %s: nodes sent %u (flood %u), delivered %lu, bus events %lu; controller "
                    "stored %u, lost %u, missed %u bus-off and %u in reset, read %u, flushed %u, "
                    "released unread %u; sent %u, aborted %u\n",
                    busName(i), b.flood->framesSent() + b.answerer->framesSent() + b.requester->framesSent(),
                    b.flood->framesSent(), b.delivered.load(), b.busEvents.load(), a.stored, a.lost,
                    a.busOff, a.offBus, a.read, a.flushed, a.releasedUnread, a.sent, a.aborted);
    }
}


} // namespace stress
