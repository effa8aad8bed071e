/* canBusStats.cpp: the figures of a bus, their sampler and canStats
 * (canBusStats.h). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include <epicsMutex.h>
#include <epicsTimer.h>

#include "canBus.h"
#include "canBusState.h"
#include "canBusStats.h"
#include "canObserver.h"
#include "canSay.h"
#include "t810BusTable.h"

namespace {

using Clock = std::chrono::steady_clock;

/* start of frame, identifier, RTR, IDE, r0, length code, CRC and its
 * delimiter, ACK slot and delimiter, end of frame, intermission */
constexpr double frameBits = 47.0;
// Bits per data byte: a frame with 8 bytes counts as 47 + 64 = 111 bits. Stuff bits are not
// counted.
constexpr double byteBits = 8.0;
// The delay asked of the timer; rates are divided by the time really elapsed.
constexpr double samplePeriod = 1.0;   /* seconds */
/* A count that went down by more than a second can carry was cleared
 * (canBusReset), not wrapped: it counts from 0 again. */
constexpr epicsUInt32 clearedAbove = 1u << 24;

t810::BusTable<t810::BusStats> busStats;

// Null until startSampling succeeds, which also makes it the guard against a second timer.
epicsTimerId sampleTimer = nullptr;
Clock::time_point lastSample;   /* the sampler thread's */

epicsUInt32 counted(const epicsInt32 &counter)
{
    return static_cast<epicsUInt32>(counterGet(counter));
}

/* frames counted since the sample before */
epicsUInt32 since(epicsUInt32 now, epicsUInt32 before)
{
    // Unsigned subtraction survives a wrap: from 4294967290 to 4 gives 10. After a clear, from
    // 5000 to 20 gives 4294962316, which is above clearedAbove, so the 20 frames since the clear
    // are returned.
    const epicsUInt32 delta = now - before;
    return delta > clearedAbove ? now : delta;
}

epicsUInt32 rounded(double value)
{
    // Written as a negation so that NaN gives 0 too, along with zero and negative values.
    if (!(value > 0)) return 0;
    return value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<epicsUInt32>(lround(value));
}

void sampleAll(void *)
{
    // Measured on a steady clock, so neither a late timer nor a change of the system time distorts
    // the rates.
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - lastSample).count();
    lastSample = now;
    if (seconds > 0) {
        for (t810Device *bus = linkLoad(t810::pt810First); bus; bus = linkLoad(bus->next))
            t810::sampleBus(bus, seconds);
    }
    // An EPICS timer expires once per start, so the callback must start it again, even when the
    // pass was skipped because no time had elapsed.
    epicsTimerStartDelay(sampleTimer, samplePeriod);
}

/* The sampler, once a second from the driver's start (canTimerQ exists). */
void startSampling(t810::Observer *)
{
    // Without a timer queue nothing is sampled, and the rates and load stay marked as not sampled.
    if (sampleTimer || !canTimerQ) return;
    sampleTimer = epicsTimerQueueCreateTimer(canTimerQ, sampleAll, nullptr);
    if (!sampleTimer) {
        printf("t810Initialise: no bus rates or load: the sampler's timer was not created\n");
        fflush(stdout);
        return;
    }
    // Must be set before the timer starts: the first pass would otherwise measure from the clock's
    // epoch and divide by a far too long interval.
    lastSample = Clock::now();
    epicsTimerStartDelay(sampleTimer, samplePeriod);
}

/* ---- the statistics as an observer of the core -------------------------- */

bool makeStats(t810::Observer *, t810Device *bus)
{
    return busStats.make(bus->number);
}

t810::Observer statsObserver = {
    makeStats, startSampling, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
};
/* attached when the library is loaded, before any bus is created */
const bool statsAttached = t810::attachObserver(&statsObserver);

/* a listener's place taken while its user is stored */
void (*const claimed)(void *) = [](void *) {};

void printFigure(const t810Device *bus, const t810::FigureName &f)
{
    // A figure from the sampler has no meaning before the first sample; a printed number could be
    // taken for a silent bus.
    if (f.sampled && !t810::sampled(bus)) {
        printf("\t%-18s : not sampled yet (once a second after iocInit)\n", f.name);
        return;
    }
    printf("\t%-18s : %10.*f%s%s\n", f.name, f.decimals, t810::figureOf(bus, f.figure),
           *f.unit ? " " : "", f.unit);
}

void printBus(const t810Device *bus)
{
    printf("  '%s' : Bus rate %d Kbits/sec\n", bus->busName, bus->busRate);
    /* all the controller tells: its status register has the warning limit
     * and bus-off, no error counters and no error-passive flag */
    printf("\t%-18s : %s (no error counters, no error-passive flag: the controller has neither)\n",
           "STATE", t810::busStateName(t810::busState(bus)));
    for (const t810::FigureName *f = t810::figureNames; f->name; ++f) printFigure(bus, *f);
}

} // namespace

// The row with the null name ends the table for printBus and figureNamed. The third column marks
// figures that need a sample, the fourth gives the decimals printed. A new name has to be added to
// figureNameList as well.
const t810::FigureName t810::figureNames[] = {
    {"MESSAGES_SENT", Figure::messagesSent, false, 0, ""},
    {"MESSAGES_RECEIVED", Figure::messagesReceived, false, 0, ""},
    {"MESSAGE_OVERRUNS", Figure::messageOverruns, false, 0, ""},
    {"DISCARDED_MESSAGES", Figure::discardedMessages, false, 0, ""},
    {"ERROR_INTERRUPTS", Figure::errorInterrupts, false, 0, ""},
    {"BUS_OFF_EVENTS", Figure::busOffEvents, false, 0, ""},
    {"RX_RATE", Figure::rxRate, true, 1, "frames/s"},
    {"TX_RATE", Figure::txRate, true, 1, "frames/s"},
    {"BUS_LOAD", Figure::busLoad, true, 2, "%"},
    {nullptr, Figure::messagesSent, false, 0, nullptr},
};

const char t810::figureNameList[] =
    "MESSAGES_SENT, MESSAGES_RECEIVED, MESSAGE_OVERRUNS, DISCARDED_MESSAGES, "
    "ERROR_INTERRUPTS, BUS_OFF_EVENTS, RX_RATE, TX_RATE, BUS_LOAD";

// The match is exact, case included; a null or unknown name gives null.
const t810::FigureName *t810::figureNamed(const char *name)
{
    if (!name) return nullptr;
    for (const FigureName *f = figureNames; f->name; ++f)
        if (strcmp(f->name, name) == 0) return f;
    return nullptr;
}

double t810::figureOf(const t810Device *bus, Figure figure)
{
    switch (figure) {
    case Figure::messagesSent: return counterGet(bus->messagesSent);
    case Figure::messagesReceived: return counterGet(bus->messagesReceived);
    case Figure::messageOverruns: return counterGet(bus->messageOverruns);
    case Figure::discardedMessages: return counterGet(bus->discardedMessages);
    case Figure::errorInterrupts: return counterGet(bus->errorInterrupts);
    case Figure::busOffEvents: return counterGet(bus->busOffEvents);
    // Rates are held as thousandths and the load as parts per million, so that each fits one
    // 32-bit word: 12345 reads as 12.345 frames/s, and a load of 222000 as 22.2 %.
    case Figure::rxRate: return counterGet(statsOf(bus).sample.rxMilliRate) / 1000.0;
    case Figure::txRate: return counterGet(statsOf(bus).sample.txMilliRate) / 1000.0;
    case Figure::busLoad: return counterGet(statsOf(bus).sample.loadPpm) / 10000.0;
    }
    return 0;
}

t810::BusStats &t810::statsOf(const t810Device *bus)
{
    return busStats.entry(bus);
}

bool t810::sampled(const t810Device *bus)
{
    // Pairs with the release store at the end of sampleBus: a caller that sees a nonzero count
    // also sees the figures stored before it.
    return loadAcquire(statsOf(bus).sample.taken) != 0;
}

// One listener per bus, and it stays: a second call returns false. The place is first taken with
// claimed, which sampleBus skips, then the user is stored, and the release store of the listener
// comes last, so the sampler cannot call it with a user not yet set.
bool t810::listenToSamples(t810Device *bus, void (*listener)(void *), void *user)
{
    BusSample &s = statsOf(bus).sample;
    void (*none)(void *) = nullptr;
    if (!compareExchangeAcqRel(s.listener, none, claimed))
        return false;
    storeRelaxed(s.listenerUser, user);
    storeRelease(s.listener, listener);
    return true;
}

// Needs seconds above 0, which sampleAll checks, because the rates divide by it.
void t810::sampleBus(t810Device *bus, double seconds)
{
    BusStats &stats = statsOf(bus);
    BusSample &s = stats.sample;
    // Each counter is read once, and the same value serves the difference and the next baseline; a
    // frame counted in between falls into the next sample instead of being lost.
    const epicsUInt32 received = counted(bus->messagesReceived);
    const epicsUInt32 sent = counted(bus->messagesSent);
    const epicsUInt32 bytesReceived = counterGet(bus->bytesReceived);
    const epicsUInt32 bytesSent = counterGet(bus->bytesSent);
    const double framesIn = since(received, s.received);
    const double framesOut = since(sent, s.sent);
    // The differences are taken in 32 bits before the conversion to double, so a wrapped byte
    // counter still gives the right count.
    const double bytes = static_cast<double>(bytesReceived - s.bytesReceived) +
                         static_cast<double>(bytesSent - s.bytesSent);
    s.received = received;
    s.sent = sent;
    s.bytesReceived = bytesReceived;
    s.bytesSent = bytesSent;

    // The magnitude of the rate is used, in bits per second; a rate of 0 gives a load of 0 below
    // instead of a division by zero.
    const double bitRate = 1000.0 * abs(bus->busRate);
    const double bits = frameBits * (framesIn + framesOut) + byteBits * bytes;
    counterSet(s.rxMilliRate, rounded(1000.0 * framesIn / seconds));
    counterSet(s.txMilliRate, rounded(1000.0 * framesOut / seconds));
    // At 500 Kbits/sec, 1000 frames of 8 bytes in one second make 47000 + 64000 = 111000 bits,
    // stored as 222000 ppm.
    counterSet(s.loadPpm, bitRate > 0 ? rounded(1e6 * bits / seconds / bitRate) : 0u);
    // Comes after the figures and before the listener call, so a listener that checks sampled()
    // finds this sample complete.
    storeRelease(s.taken, s.taken + 1);

    // The listener runs on the sampler's thread, within the walk over the buses, so a slow one
    // delays the buses after it and the next timer start.
    void (*listener)(void *) = loadAcquire(s.listener);
    if (listener && listener != claimed)
        listener(loadRelaxed(s.listenerUser));
}

extern "C" epicsInt32 canStats(const char *busName)
{
    // A null or empty name means every bus; a named one must open, or canOpen's status is
    // returned.
    if (busName && *busName) {
        t810Device *bus = nullptr;
        const epicsInt32 status = canOpen(busName, &bus);
        if (status != 0) {
            t810::sayStatus("canStats", status, "no bus '%s'", busName);
            return status;
        }
        printBus(bus);
        return 0;
    }
    t810Device *bus = linkLoad(t810::pt810First);
    if (!bus) printf("canStats: no bus configured\n");
    for (; bus; bus = linkLoad(bus->next)) printBus(bus);
    return 0;
}
