/* simNode.cpp: simulated nodes on a virtual bus. */
#include "simCore.h"

#include <cmath>
#include <stdexcept>

namespace sim {
namespace detail {

// Queues, sends and records frames for simulated nodes, in two layers over one shared NodeState.
// The NodeState methods follow the bus's events: enqueue asks for arbitration, transmitted removes
// the frame that went out, and deliver records a frame and may queue an answer to a remote one.
// The Node methods are the callers' side: apart from the two name getters they take the bus lock,
// then work on the same queue, answers and records. A periodic send is an event that queues its
// frame and schedules itself again.
NodeState::NodeState(BusState *b, const std::string &n) : name(n)
{
    bus = b;
}

// The ready time is taken only when the queue goes from empty to filled; a frame that joins others
// leaves it alone. Without a bus the frame is just queued.
void NodeState::enqueue(const WireFrame &frame)
{
    if (queue.empty() && bus)
        readySince = bus->domain->now();
    queue.push_back(frame);
    if (bus)
        bus->requestArbitration();
}

void NodeState::transmitted(bool ok)
{
    if (!ok)
        return;                      /* retried until it goes */
    queue.pop_front();
    ++sent;
}

// The oldest records go first to make room, while receivedSinceClear goes on counting dropped
// frames. Only a remote frame gets as far as the answers, where a function wins over fixed bytes.
void NodeState::deliver(const Frame &frame)
{
    while (received.size() >= kept)
        received.pop_front();
    received.push_back(frame);
    ++receivedSinceClear;
    if (!frame.remote)
        return;
    auto it = answers.find(frame.id);
    if (it == answers.end())
        return;
    if (it->second.function)
        enqueue(WireFrame(dataFrame(frame.id, it->second.function(frame))));
    else
        enqueue(it->second.fixed);
}

// The node goes off when tec passes 255, so at 256. The flag keeps further errors from scheduling
// a second return.
void NodeState::countersChanged()
{
    if (busOffState || tec <= reg::busOffLimit)
        return;
    busOffState = true;              /* off the bus, back by itself */
    bus->domain->schedule(bus->bitsAfter(bus->domain->now(), recoveryBits), EventKind::nodeBack,
                          this);
}

void NodeState::backOnBus()
{
    busOffState = false;
    tec = rec = 0;
    if (bus)
        bus->requestArbitration();
}

// A counted send of 3 finds remaining at 3, 2 and 1, and the call that finds 1 schedules nothing
// more; 0 repeats until the generation changes. The generation is tested first because stopSending
// has already zeroed scheduled.
void NodeState::periodic(PeriodicSend &p)
{
    if (p.gen != sendGen)
        return;
    if (p.remaining)
        --scheduled;
    enqueue(p.frame);
    if (p.remaining == 1)
        return;
    if (p.remaining)
        --p.remaining;
    bus->domain->schedule(bus->domain->now() + p.period, EventKind::periodic, &p);
}

} // namespace detail

using detail::core;

const std::string &Node::name() const { return s_->name; }
const std::string &Node::busName() const { return s_->bus->name; }

void Node::answerRemote(unsigned id, std::vector<std::uint8_t> bytes)
{
    detail::BusLock lock(s_->bus);
    detail::Answer &a = s_->answers[id & 0x7FF];
    a.fixed = detail::WireFrame(dataFrame(id & 0x7FF, std::move(bytes)));
    // deliver prefers a function, so one set earlier would hide these bytes if it stayed.
    a.function = nullptr;
}

void Node::answerRemote(unsigned id, RemoteAnswer value)
{
    detail::BusLock lock(s_->bus);
    detail::Answer &a = s_->answers[id & 0x7FF];
    a.function = std::move(value);
}

void Node::stopAnswering(unsigned id)
{
    detail::BusLock lock(s_->bus);
    s_->answers.erase(id & 0x7FF);
}

void Node::send(const Frame &frame, unsigned times)
{
    const detail::WireFrame wire(frame);
    detail::BusLock lock(s_->bus);
    if (s_->queue.empty() && times)
        s_->readySince = s_->bus->domain->now();
    for (unsigned i = 0; i < times; ++i)
        s_->queue.push_back(wire);
    s_->bus->requestArbitration();
}

void Node::sendPeriodic(const Frame &frame, double periodSeconds, unsigned times)
{
    /* also refuses NaN; the period is taken to the clock's nearest step */
    if (!(periodSeconds > 0 && periodSeconds <= longestSpan))
        throw std::invalid_argument("period out of range");
    const detail::Nanos period = static_cast<detail::Nanos>(std::llround(periodSeconds * 1e9));
    if (period < std::llround(shortestPeriod * 1e9))
        throw std::invalid_argument("period out of range");
    auto p = std::make_unique<detail::PeriodicSend>(
        detail::PeriodicSend{s_, detail::WireFrame(frame), period, times, 0});
    detail::BusLock lock(s_->bus);
    p->gen = s_->sendGen;
    s_->scheduled += times;          /* a counted send keeps the bus from idle */
    // The scheduled event points at this entry, which keeps its address as the list grows because
    // it is allocated on its own.
    s_->periodics.push_back(std::move(p));
    s_->periodic(*s_->periodics.back());
}

void Node::stopSending()
{
    detail::BusLock lock(s_->bus);
    ++s_->sendGen;
    s_->scheduled = 0;
    // The frame on the wire is the front one and transmitted pops it later, so it must stay: of 3
    // queued frames the last 2 go.
    bool onWire = s_->bus->busy && s_->bus->sender == s_;
    while (s_->queue.size() > (onWire ? 1u : 0u))
        s_->queue.pop_back();
    core().notifyChanged();
}

void Node::setAcknowledge(bool on)
{
    detail::BusLock lock(s_->bus);
    s_->ack = on;
}

std::vector<Frame> Node::received() const
{
    detail::BusLock lock(s_->bus);
    return s_->received.all();
}

std::size_t Node::receivedCount() const
{
    detail::BusLock lock(s_->bus);
    return s_->receivedSinceClear;
}

bool Node::waitReceived(std::size_t count, double timeoutSeconds) const
{
    // The condition takes the bus lock itself at each test, so this method must not hold it across
    // the wait.
    return detail::waitChanged(timeoutSeconds, [&] {
        detail::BusLock lock(s_->bus);
        return s_->receivedSinceClear >= count;
    });
}

void Node::keepReceived(std::size_t count)
{
    detail::BusLock lock(s_->bus);
    s_->kept = count < 1 ? 1 : count > detail::maxRecorded ? detail::maxRecorded : count;
    while (s_->received.size() > s_->kept)
        s_->received.pop_front();
}

void Node::clearReceived()
{
    detail::BusLock lock(s_->bus);
    s_->received.clear();
    s_->receivedSinceClear = 0;
}

std::vector<Frame> Node::takeReceived()
{
    detail::BusLock lock(s_->bus);
    std::vector<Frame> frames = s_->received.all();
    s_->received.clear();
    return frames;
}

unsigned Node::framesSent() const
{
    detail::BusLock lock(s_->bus);
    return s_->sent;
}

ErrorCounters Node::errorCounters() const
{
    detail::BusLock lock(s_->bus);
    return {s_->tec, s_->rec};
}

} // namespace sim
