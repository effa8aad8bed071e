/* simBus.cpp: the virtual CAN bus: arbitration, frame timing, acknowledge
 * and the fault-confinement counters. Every function runs with the bus's
 * domain locked, in its engine thread or in a call from outside.
 *
 * A frame of B bits (start of frame to the end of the intermission) that
 * starts at s runs through these points, each an event:
 *   s + (B - 11) bits  end of the acknowledge slot: acknowledged, or the
 *                      attempt fails and an error frame follows (error
 *                      flag 6, delimiter 8, intermission 3 bits), the bus
 *                      free again 19 bits after the CRC;
 *   s + (B - 4) bits   end of the sixth bit of end of frame: receivers
 *                      take the frame (the receive interrupt);
 *   s + (B - 3) bits   end of end of frame: the transmitter is done (the
 *                      transmit interrupt);
 *   s + B bits         end of the intermission: the bus is free and the
 *                      next frame is arbitrated.
 * Times are simulated times, each point reckoned from the frame's start,
 * whenever the event itself runs. */
#include "simCore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {
namespace detail {

namespace {

constexpr unsigned afterCrc = 13;         /* CRC delimiter to end of intermission */
constexpr unsigned errorTail = 6 + 8 + 3; /* error flag, delimiter, intermission */
constexpr unsigned stuffError = 6;        /* recessive bits until receivers object */
constexpr unsigned integration = 11;      /* recessive bits a joining controller waits */

} // namespace

void transmitError(Participant &p, bool passiveAckError)
{
    /* an error-passive transmitter that only misses the acknowledge keeps
     * its count, so a lone node settles at error passive, not bus-off */
    if (!(passiveAckError && p.errorPassive()))
        p.tec += 8;
}

void transmitSuccess(Participant &p)
{
    if (p.tec > 0)
        --p.tec;
}

void receiveError(Participant &p, unsigned step)
{
    p.rec = p.rec + step > 255 ? 255 : p.rec + step;
}

void receiveSuccess(Participant &p)
{
    if (p.rec > 127)
        p.rec = 119;                 /* back to error active */
    else if (p.rec > 0)
        --p.rec;
}

BusState::BusState(Core *c, const std::string &n, int rate)
    : core(c), ownDomain(std::make_unique<Domain>(c, this)), domain(ownDomain.get()), name(n),
      kbit(rate)
{
    listeners.reserve(8);
}

BusState::~BusState()
{
    nodes.clear();
}

Nanos BusState::bitsAfter(Nanos from, double bits) const
{
    /* rounded half away from zero, as llround, without the call */
    double ns = bits * bitNanosExact();
    return from + (ns >= 0 ? static_cast<Nanos>(ns + 0.5) : -static_cast<Nanos>(0.5 - ns));
}

void BusState::attach(Participant *p)
{
    p->bus = this;
    p->order = nextOrder++;
    participants.push_back(p);
    if (p->controller) {
        controllers.push_back(p->controller);
        p->controller->updateRate();
    }
    requestArbitration();
}

void BusState::detach(Participant *p)
{
    if (sender == p)
        cutOff(p);
    participants.erase(std::remove(participants.begin(), participants.end(), p),
                       participants.end());
    if (p->controller)
        controllers.erase(std::remove(controllers.begin(), controllers.end(), p->controller),
                          controllers.end());
    listeners.erase(std::remove(listeners.begin(), listeners.end(), p), listeners.end());
    p->bus = nullptr;
}

void BusState::setRate(int rate)
{
    kbit = rate;
    for (Controller *c : controllers)
        c->updateRate();
}

void BusState::requestArbitration()
{
    if (busy || arbitrationScheduled)
        return;
    if (domain->nextInLine()) {
        arbitrate();                    /* as an event scheduled now would */
        return;
    }
    arbitrationScheduled = true;
    domain->schedule(domain->now(), EventKind::arbitrate, this);
}

namespace {

bool before(const Frame &a, unsigned orderA, const Frame &b, unsigned orderB)
{
    /* lower identifier wins; at equal identifiers the data frame's
     * dominant RTR bit beats the remote request */
    if (a.id != b.id)
        return a.id < b.id;
    if (a.remote != b.remote)
        return !a.remote;
    return orderA < orderB;
}

} // namespace

void BusState::arbitrate()
{
    arbitrationScheduled = false;
    if (busy)
        return;
    Nanos now = domain->now();
    Participant *best = nullptr, *mismatched = nullptr;
    Nanos nextReady = -1;
    for (Participant *p : participants) {
        if (!p->hasFrame())
            continue;
        Nanos ready = p->readyAt();
        if (ready > now) {
            if (ready != Controller::waitForFree && (nextReady < 0 || ready < nextReady))
                nextReady = ready;
            continue;
        }
        if (!p->matched()) {
            /* cannot take part in arbitration; garbles an idle bus */
            if (!mismatched)
                mismatched = p;
            continue;
        }
        if (!best || before(p->frame().frame, p->order, best->frame().frame, best->order))
            best = p;
    }
    if (!best)
        best = mismatched;
    if (best) {
        start(best);
    } else if (nextReady >= 0) {
        arbitrationScheduled = true;
        domain->schedule(nextReady, EventKind::arbitrate, this);
    }
}

void BusState::start(Participant *p)
{
    busy = true;
    phase = FramePhase::sending;
    sender = p;
    wire = p->frame();
    frameStart = domain->now();
    freeAt = bitsAfter(frameStart, wire.bits);
    for (Controller *c : controllers) {
        c->recoveryFrameStarts(frameStart);
        if (c->integratedAt > frameStart)
            c->integratedAt = Controller::waitForFree;   /* its count starts over */
    }
    listeners.clear();
    for (Participant *q : participants)
        if (q != p && q->onBus())
            listeners.push_back(q);
    for (Participant *q : participants)
        q->busActivity();            /* wakes sleepers; they miss this frame */
    p->setSending(true);
    for (Participant *q : listeners)
        if (q->matched())
            q->setReceiving(true);
    std::uint64_t gen = ++frameGen;
    domain->schedule(bitsAfter(frameStart, wire.bits - 11.0), EventKind::acknowledgeSlot, this, gen);
    for (Controller *c : controllers)
        c->module->lineChanged();
}

void BusState::endSignals()
{
    for (Participant *q : participants) {
        q->setSending(false);
        q->setReceiving(false);
    }
}

void BusState::acknowledgeSlot(std::uint64_t gen)
{
    if (gen != frameGen || phase != FramePhase::sending)
        return;
    Participant *tx = sender;
    /* a controller at the wrong rate that is still error active answers
     * what it cannot decode with an active error flag, destroying the
     * frame for everybody */
    bool destroyedByWrongRate = false;
    for (Participant *q : listeners)
        if (q->onBus() && !q->matched() && !q->errorPassive())
            destroyedByWrongRate = true;
    bool ackError = false;
    bool ok;
    if (bitErrors > 0) {
        --bitErrors;
        ok = false;
    } else if (!tx->matched()) {
        ok = false;                  /* nobody decodes it */
    } else if (destroyedByWrongRate) {
        ok = false;
    } else {
        ok = std::any_of(listeners.begin(), listeners.end(),
                         [](Participant *q) { return q->onBus() && q->acknowledges(); });
        ackError = !ok;
    }
    if (ok) {
        phase = FramePhase::acknowledged;
        domain->schedule(bitsAfter(frameStart, wire.bits - 4.0), EventKind::receivePoint, this, gen);
        return;
    }

    /* from here an error frame runs: a bus-off reset of the transmitter
     * below cuts nothing more */
    phase = FramePhase::errorFrame;
    /* CRC delimiter and acknowledge slot, then the error frame */
    freeAt = bitsAfter(frameStart, wire.bits - afterCrc + 2.0 + errorTail);
    ++errors;
    bool wasPassive = tx->errorPassive();
    tx->transmitted(false);
    transmitError(*tx, ackError);
    for (Participant *q : listeners) {
        if (!q->onBus())
            continue;
        if (!q->matched()) {
            /* the wrong-rate controller: the error it saw, and 8 more when
             * its own active flag meets the others' flags */
            receiveError(*q, destroyedByWrongRate && !q->errorPassive() ? 9 : 1);
        } else if (!(ackError && wasPassive)) {
            /* a passive transmitter's error flag is recessive: receivers
             * that decoded the frame see no error */
            receiveError(*q);
        }
    }
    tx->countersChanged();
    for (Participant *q : listeners)
        if (q->onBus())
            q->countersChanged();
    endSignals();
    if (tx->bus == this && tx->errorPassive())
        tx->suspendUntil = bitsAfter(freeAt, 8);
    domain->schedule(freeAt, EventKind::busFree, this, gen);
    for (Controller *c : controllers)
        c->module->lineChanged();
}

void BusState::receivePoint(std::uint64_t gen)
{
    if (gen != frameGen || phase != FramePhase::acknowledged)
        return;
    for (Participant *q : listeners) {
        if (!q->onBus())
            continue;
        if (q->matched()) {
            receiveSuccess(*q);
            q->deliver(wire.frame);
            if (q->controller)
                q->controller->tookFrame = gen;
        } else {
            receiveError(*q);
        }
        q->countersChanged();
    }
    /* the controllers that did not take it say why */
    for (Controller *c : controllers)
        if (c != sender && c->tookFrame != gen)
            c->missed();
    if (observer)
        observer(observerUser, wire.frame, static_cast<double>(domain->now()) * 1e-9);
    phase = FramePhase::received;
    domain->schedule(bitsAfter(frameStart, wire.bits - 3.0), EventKind::transmitPoint, this, gen);
    for (Controller *c : controllers)
        c->module->lineChanged();
}

void BusState::transmitPoint(std::uint64_t gen)
{
    if (gen != frameGen || phase != FramePhase::received)
        return;
    phase = FramePhase::ending;
    if (Participant *tx = sender) {
        ++completed;
        traceFrame(wire.frame, frameStart);
        tx->transmitted(true);
        transmitSuccess(*tx);
        tx->countersChanged();
    }
    endSignals();
    domain->schedule(freeAt, EventKind::busFree, this, gen);
    for (Controller *c : controllers)
        c->module->lineChanged();
}

void BusState::cutOff(Participant *p)
{
    if (sender != p)
        return;
    sender = nullptr;
    if (phase != FramePhase::sending && phase != FramePhase::acknowledged)
        return;                      /* the receivers have it already, or an error frame runs */
    /* the rest of the frame is recessive: the receivers find a stuff
     * error and send their error frame */
    std::uint64_t gen = ++frameGen;
    domain->cancelFrameEvents(this);     /* time does not go on to them */
    phase = FramePhase::cutOff;
    Nanos now = domain->now();
    p->setSending(false);
    ++errors;
    domain->schedule(bitsAfter(now, stuffError), EventKind::cutError, this, gen);
    freeAt = bitsAfter(now, stuffError + errorTail);
    domain->schedule(freeAt, EventKind::busFree, this, gen);
}

void BusState::cutError(std::uint64_t gen)
{
    if (gen != frameGen || phase != FramePhase::cutOff)
        return;
    for (Participant *q : listeners)
        if (q->onBus()) {
            receiveError(*q);
            q->countersChanged();
        }
    endSignals();
    phase = FramePhase::errorFrame;
    for (Controller *c : controllers)
        c->module->lineChanged();
}

void BusState::busFree(std::uint64_t gen)
{
    if (gen != frameGen || !busy)
        return;
    busy = false;
    phase = FramePhase::idle;
    sender = nullptr;
    listeners.clear();
    Nanos now = domain->now();
    for (Controller *c : controllers) {
        /* the frame's last 11 bits are recessive */
        if (c->integratedAt == Controller::waitForFree)
            c->integratedAt = now;
        c->recoveryFrameEnds(now);
        c->module->lineChanged();
    }
    requestArbitration();
}

void BusState::traceFrame(const Frame &f, Nanos at)
{
    if (!tracing)
        return;
    std::int64_t us = core->epochMicros + at / 1000;
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "(%lld.%06lld) ",
                  static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    std::string line = stamp + name + " " + formatFrame(f);
    if (traceFile) {
        if (traceError) {
            ++traceLost;
            return;
        }
        errno = 0;
        *traceFile << line << '\n';
        traceFile->flush();
        if (*traceFile) {
            ++traceWritten;
            return;
        }
        /* said once, when it happens; the trace goes on counting */
        traceError = errno ? errno : EIO;
        ++traceLost;
        std::printf("simTrace %s: writing '%s' failed: %s; the frames from here on are lost\n",
                    name.c_str(), tracePath.c_str(), std::strerror(traceError));
        std::fflush(stdout);
    } else {
        if (trace.size() >= maxRecorded)
            trace.pop_front();
        trace.push_back(line);
    }
}

bool BusState::idle() const
{
    if (busy)
        return false;
    for (Participant *p : participants)
        if (p->queued())
            return false;
    return true;
}

NodeState &BusState::node(const std::string &n)
{
    for (auto &node : nodes)
        if (node->name == n)
            return *node;
    nodes.push_back(std::make_unique<NodeState>(this, n));
    attach(nodes.back().get());
    return *nodes.back();
}

/* the integration rule, for the controller */
Nanos integrationEnd(const BusState &bus, Nanos now)
{
    if (!bus.busy)
        return bus.bitsAfter(now, integration);
    /* the frame's last 11 bits are recessive: joining before them, the
     * controller is ready when the bus is free; within them, 11 bits on */
    if (bus.phase == FramePhase::sending || bus.phase == FramePhase::cutOff ||
        now < bus.bitsAfter(bus.freeAt, -static_cast<double>(integration)))
        return Controller::waitForFree;
    return bus.bitsAfter(now, integration);
}

} // namespace detail
} // namespace sim
