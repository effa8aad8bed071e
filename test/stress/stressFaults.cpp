/* stressFaults.cpp: the fault injector, and what must follow each fault.
 *
 * Every few milliseconds one bus gets one of: bus-off, a data overrun, a
 * burst of bit errors, no node acknowledging for a while, or canBusReset,
 * canBusStop (canBusRestart a while later) or a lone canBusRestart through
 * the shell. After each fault (once undone, for the lasting ones) the bus
 * must come back within 10 s: a node's frame reaches the receive thread,
 * a canWrite begun after the fault returns 0, and every record on the bus
 * completes a processing (without an alarm, if it has a time-out).
 *
 * A bus-off is checked exactly, with bus time paused so that its recovery
 * (and its canBusOk) cannot come before the records have been processed:
 * one bus event, and alarm 9 exactly once on every CAN record of that bus
 * and on none of the other buses. After a bus-off, an overrun and every
 * bus-control command but a stop, also with bus time paused, the transmit
 * token must be free or held by a pending frame. */
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include <callback.h>

#include "simulation.h"
#include "stress.h"
#include "support/patience.h"
#include "t810Device.h"

namespace stress {

namespace {

using Clock = std::chrono::steady_clock;

enum FaultKind { busOffFault, overrunFault, bitErrorFault, noAckFault, resetFault, stopFault,
                 restartFault };
static_assert(restartFault + 1 == faultKindCount, "one name per kind");

/* A fault that lasts until undone. */
struct Lasting {
    Clock::time_point due;
    int bus;
    FaultKind kind;
};

/* After fault k on a bus: what must come back, and by when. */
struct Expectation {
    std::uint64_t epoch;
    Clock::time_point deadline;
    FaultKind kind;
};

const char *const kindNames[faultKindCount] = {"bus-off", "overrun", "bit errors", "no acknowledge",
                                               "canBusReset", "canBusStop", "canBusRestart"};

std::atomic<bool> running{false};
std::thread injectorThread;
double slowness = 1;
std::mutex expectationLock;
std::deque<Expectation> expectations[busCount];

double patience()
{
    return cantest::patience * slowness;
}

void shell(const char *command, int b)
{
    char line[64];
    std::snprintf(line, sizeof line, "%s %s", command, busName(b));
    if (!shellLine(line))
        violation("shell line \"%s\" failed", line);
}

/* The fault is in: bump the bus's epoch and expect it back. */
void faultDone(int b, FaultKind kind)
{
    const std::uint64_t epoch = bus(b).faultEpoch.fetch_add(1) + 1;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(10.0 * slowness));
    std::lock_guard<std::mutex> hold(expectationLock);
    expectations[b].push_back({epoch, deadline, kind});
}

void setAcknowledge(Bus &b, bool on)
{
    for (sim::Node *n : {b.flood, b.answerer, b.requester, b.recorder})
        n->setAcknowledge(on);
}

/* With bus time paused (nothing is sent, nothing completes): once the
 * interrupt routines are done, the transmit token is free or a request is
 * pending, whose end gives it back. Anything else lost it. */
void checkToken(int b, const char *after)
{
    sim::Simulation &s = sim::simulation();
    s.waitInterruptsServed(patience());
    Bus &target = bus(b);
    const auto consistent = [&] {
        return __atomic_load_n(&target.device->txTokenFree, __ATOMIC_ACQUIRE) == 1 ||
               target.module->frameAccount().pending;
    };
    if (!sim::waitUntil(consistent, 2.0 * slowness))
        violation("%s: after %s the transmit token is taken and no frame is pending", busName(b),
                  after);
}

/* A bus-control command through the shell, and the token checked after it. */
void control(const char *command, int b)
{
    sim::Simulation &s = sim::simulation();
    s.pause();
    shell(command, b);
    checkToken(b, command);
    s.resume();
}

void undo(const Lasting &l)
{
    Bus &b = bus(l.bus);
    if (l.kind == noAckFault) {
        setAcknowledge(b, true);
    } else {
        control("canBusRestart", l.bus);
        b.stopSpells++;
    }
    faultDone(l.bus, l.kind);
}

/* ---- the exact bus-off check ---- */

struct Snapshot {
    std::vector<unsigned long> alarms[busCount];
    unsigned long events[busCount];
};

Snapshot snapshot()
{
    Snapshot s;
    for (int b = 0; b < busCount; ++b) {
        s.alarms[b] = alarm9Counts(b);
        s.events[b] = bus(b).busEvents.load();
    }
    return s;
}

bool recordsAlarmed(int b, const Snapshot &before)
{
    const std::vector<unsigned long> now = alarm9Counts(b);
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i] <= before.alarms[b][i])
            return false;
    return bus(b).busEvents.load() > before.events[b];
}

void compare(const Snapshot &before, const Snapshot &after, int target)
{
    for (int b = 0; b < busCount; ++b) {
        const unsigned long want = b == target ? 1 : 0;
        if (after.events[b] - before.events[b] != want)
            violation("bus-off of %s: %lu bus events on %s", busName(target),
                      after.events[b] - before.events[b], busName(b));
        const std::vector<std::string> names = recordNames(b);
        for (size_t i = 0; i < names.size(); ++i) {
            const unsigned long got = after.alarms[b][i] - before.alarms[b][i];
            if (got != want)
                violation("bus-off of %s: %s processed %lu times with alarm 9 (want %lu)",
                          busName(target), names[i].c_str(), got, want);
        }
    }
}

/* false when the bus was bus-off already: forcing it changes nothing */
bool busOffChecked(int b)
{
    /* no request refused in a stop still to end with its alarm */
    cantest::eventually([&] { return caughtUpWithStops(b); }, patience());
    sim::Simulation &s = sim::simulation();
    s.pause();
    if (!s.waitInterruptsServed(patience()))
        violation("interrupt routines still busy with bus time paused");
    drainCallbacks(priorityMedium);
    const Snapshot before = snapshot();
    if (bus(b).module->busOff()) {
        s.resume();
        return false;
    }
    bus(b).module->forceBusOff();
    if (!cantest::eventually([&] { return recordsAlarmed(b, before); }, patience()))
        violation("bus-off of %s: not every record was processed with alarm 9", busName(b));
    s.waitInterruptsServed(patience());
    drainCallbacks(priorityMedium);
    compare(before, snapshot(), b);
    checkToken(b, "a bus-off");
    s.resume();
    return true;
}

/* false if nothing was injected */
bool inject(FaultKind kind, int b, std::mt19937 &rng, std::vector<Lasting> &lasting)
{
    Bus &target = bus(b);
    const auto lasts = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(slowness * (0.002 + 0.001 * (rng() % 10))));
    switch (kind) {
    case busOffFault:
        if (!busOffChecked(b))
            return false;
        break;
    case overrunFault:
        sim::simulation().pause();
        target.forcedOverruns++;
        target.module->forceOverrun();
        checkToken(b, "a data overrun");
        sim::simulation().resume();
        break;
    case bitErrorFault:
        target.wire->injectBitErrors(1 + rng() % 64);
        break;
    case noAckFault:
        setAcknowledge(target, false);
        lasting.push_back({Clock::now() + lasts, b, kind});
        return true;
    case resetFault:
        target.resetEpoch++;
        control("canBusReset", b);
        target.resetEpoch++;
        break;
    case stopFault:
        target.stopSpells++;
        shell("canBusStop", b);
        lasting.push_back({Clock::now() + lasts, b, kind});
        return true;
    case restartFault:
        control("canBusRestart", b);
        break;
    default:
        return false;
    }
    faultDone(b, kind);
    return true;
}

bool lastingOn(const std::vector<Lasting> &lasting, int b)
{
    for (const Lasting &l : lasting)
        if (l.bus == b)
            return true;
    return false;
}

void undoDue(std::vector<Lasting> &lasting, bool all)
{
    for (size_t i = 0; i < lasting.size();) {
        if (all || Clock::now() >= lasting[i].due) {
            undo(lasting[i]);
            lasting[i] = lasting.back();
            lasting.pop_back();
        } else {
            ++i;
        }
    }
}

/* Storms of faults every few milliseconds, each followed by a calm that
 * lasts until every bus has come back from every fault of the storm (or
 * the fault's patience ran out, which is a violation): a slow bus needs
 * 128 frames to recover from a bus-off, and could not between faults
 * this close. */
void injector(unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Lasting> lasting;
    const auto stormLength = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 * slowness));
    while (running.load()) {
        const auto stormEnd = Clock::now() + stormLength;
        while (running.load() && Clock::now() < stormEnd) {
            undoDue(lasting, false);
            const int b = static_cast<int>(rng() % busCount);
            const auto kind = static_cast<FaultKind>(rng() % faultKindCount);
            /* while a fault lasts on a bus, only those that cannot end it early */
            if ((!lastingOn(lasting, b) || kind == overrunFault || kind == bitErrorFault) &&
                inject(kind, b, rng, lasting)) {
                figures().faults++;
                figures().faultKinds[kind]++;
            }
            std::this_thread::sleep_for(
                std::chrono::duration<double>(slowness * (0.002 + 0.001 * (rng() % 7))));
        }
        undoDue(lasting, true);
        while (running.load() && recoveryPending())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

/* ---- draining the callback queues ---- */

struct Drain {
    CALLBACK callback{};
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
};

void drained(CALLBACK *request)
{
    Drain *d = static_cast<Drain *>(request->user);
    std::lock_guard<std::mutex> hold(d->lock);   /* notified under the lock: then d is free */
    d->done = true;
    d->changed.notify_all();
}

} // namespace

void drainCallbacks(int priority)
{
    static Drain *drains = new Drain[NUM_CALLBACK_PRIORITIES];   /* never destroyed */
    Drain &d = drains[priority];
    {
        std::lock_guard<std::mutex> hold(d.lock);
        d.done = false;
    }
    callbackSetCallback(drained, &d.callback);
    callbackSetPriority(priority, &d.callback);
    callbackSetUser(&d, &d.callback);
    callbackRequest(&d.callback);
    std::unique_lock<std::mutex> hold(d.lock);
    if (!d.changed.wait_for(hold, std::chrono::duration<double>(patience()), [&] { return d.done; }))
        violation("callbacks of priority %d did not drain", priority);
}

const char *faultName(int kind)
{
    return kind < faultKindCount ? kindNames[kind] : "?";
}

void startFaults(unsigned seed, double slow)
{
    slowness = slow;
    running = true;
    injectorThread = std::thread(injector, seed);
}

void stopFaults()
{
    running = false;
    injectorThread.join();
}

bool recoveryPending()
{
    std::lock_guard<std::mutex> hold(expectationLock);
    for (const auto &queue : expectations)
        if (!queue.empty())
            return true;
    return false;
}

void checkRecovery()
{
    std::lock_guard<std::mutex> hold(expectationLock);
    const auto now = Clock::now();
    for (int b = 0; b < busCount; ++b) {
        std::deque<Expectation> &queue = expectations[b];
        while (!queue.empty()) {
            const Expectation &e = queue.front();
            Bus &target = bus(b);
            std::string lagging;
            const bool frames = target.deliveredEpoch.load() >= e.epoch;
            const bool writes = target.writtenEpoch.load() >= e.epoch;
            const bool records = recordsClean(b, e.epoch, &lagging);
            if (frames && writes && records) {
                queue.pop_front();
                continue;
            }
            if (now < e.deadline)
                break;
            violation("%s did not come back after %s (fault %llu): %s", busName(b), kindNames[e.kind],
                      static_cast<unsigned long long>(e.epoch),
                      !frames ? "no frame reached the receive thread"
                      : !writes ? "no canWrite succeeded"
                                : ("record " + lagging + " did not process").c_str());
            queue.pop_front();
        }
    }
}

} // namespace stress
