/* simBus.cpp: the virtual CAN bus: arbitration, frame timing, acknowledge
 * and the fault-confinement counters. Every function runs with Core::mu
 * held, in the engine thread or in a register access. */
#include "simCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {
namespace detail {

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

void receiveError(Participant &p)
{
    if (p.rec < 255)
        ++p.rec;
}

void receiveSuccess(Participant &p)
{
    if (p.rec > 127)
        p.rec = 119;                 /* back to error active */
    else if (p.rec > 0)
        --p.rec;
}

void BusState::attach(Participant *p)
{
    p->bus = this;
    p->order = nextOrder++;
    participants.push_back(p);
    requestArbitration();
}

void BusState::detach(Participant *p)
{
    participants.erase(std::remove(participants.begin(), participants.end(), p),
                       participants.end());
    listeners.erase(std::remove(listeners.begin(), listeners.end(), p), listeners.end());
    if (sender == p)
        sender = nullptr;            /* the attempt ends without effect */
    p->bus = nullptr;
}

void BusState::requestArbitration()
{
    if (busy || arbitrationScheduled)
        return;
    arbitrationScheduled = true;
    BusState *self = this;
    core->schedule(core->now(), [self] { self->arbitrate(); });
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
    Nanos now = core->now();
    Participant *best = nullptr, *mismatched = nullptr;
    Frame bestFrame;
    Nanos nextSuspended = -1;
    for (Participant *p : participants) {
        if (!p->hasFrame())
            continue;
        if (p->suspendUntil > now) {
            if (nextSuspended < 0 || p->suspendUntil < nextSuspended)
                nextSuspended = p->suspendUntil;
            continue;
        }
        if (!p->matched()) {
            /* cannot take part in arbitration; garbles an idle bus */
            if (!mismatched)
                mismatched = p;
            continue;
        }
        Frame f = p->frame();
        if (!best || before(f, p->order, bestFrame, best->order)) {
            best = p;
            bestFrame = f;
        }
    }
    if (!best)
        best = mismatched;
    if (best) {
        start(best);
    } else if (nextSuspended >= 0) {
        arbitrationScheduled = true;
        BusState *self = this;
        core->schedule(nextSuspended, [self] { self->arbitrate(); });
    }
}

void BusState::start(Participant *p)
{
    busy = true;
    sender = p;
    wire = p->frame();
    frameStart = core->now();
    for (Participant *q : participants)
        if (Controller *c = dynamic_cast<Controller *>(q))
            c->recoveryFrameStarts(frameStart);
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
    BusState *self = this;
    Nanos length = static_cast<Nanos>(std::llround(frameBits(wire) * bitNanosExact()));
    core->schedule(frameStart + length, [self, gen] { self->frameEnd(gen); });
    for (Participant *q : participants)
        if (Controller *c = dynamic_cast<Controller *>(q))
            c->module->lineChanged();
}

void BusState::frameEnd(std::uint64_t gen)
{
    if (gen != frameGen || !busy)
        return;
    busy = false;
    Participant *tx = sender;
    sender = nullptr;
    for (Participant *q : participants) {
        q->setSending(false);
        q->setReceiving(false);
    }
    std::vector<Participant *> heard;
    for (Participant *q : listeners)
        if (q->onBus())
            heard.push_back(q);
    listeners.clear();

    if (tx && tx->attemptValid()) {
        bool ackError = false;
        bool ok;
        if (bitErrors > 0) {
            --bitErrors;
            ok = false;
        } else if (!tx->matched()) {
            ok = false;              /* nobody decodes it */
        } else {
            ok = std::any_of(heard.begin(), heard.end(),
                             [](Participant *q) { return q->acknowledges(); });
            ackError = !ok;
        }
        bool wasPassive = tx->errorPassive();
        if (ok) {
            ++completed;
            traceFrame(wire, frameStart);
            tx->transmitted(true);
            transmitSuccess(*tx);
            for (Participant *q : heard) {
                if (q->matched()) {
                    receiveSuccess(*q);
                    q->deliver(wire);
                } else {
                    receiveError(*q);
                }
            }
            /* the controllers that did not take it say why */
            for (Participant *q : participants) {
                auto *c = dynamic_cast<Controller *>(q);
                if (!c || q == tx)
                    continue;
                if (!q->matched() || std::find(heard.begin(), heard.end(), q) == heard.end())
                    c->missed(wire);
            }
        } else {
            ++errors;
            tx->transmitted(false);
            transmitError(*tx, ackError);
            /* a passive transmitter's error flag is recessive: receivers
             * that decoded the frame see no error */
            for (Participant *q : heard)
                if (!(ackError && wasPassive && q->matched()))
                    receiveError(*q);
        }
        tx->countersChanged();
        for (Participant *q : heard)
            q->countersChanged();
        if (tx->bus == this && tx->errorPassive())
            tx->suspendUntil = core->now() + 8 * bitNanos();
    }
    for (Participant *q : participants)
        if (Controller *c = dynamic_cast<Controller *>(q)) {
            c->recoveryFrameEnds(core->now());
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
        *traceFile << line << '\n';
        traceFile->flush();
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

} // namespace detail
} // namespace sim
