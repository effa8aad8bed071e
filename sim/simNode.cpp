/* simNode.cpp: simulated nodes on a virtual bus. */
#include "simCore.h"

#include <cmath>

namespace sim {
namespace detail {

NodeState::NodeState(BusState *b, const std::string &n) : name(n)
{
    bus = b;
}

void NodeState::enqueue(const Frame &frame)
{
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

void NodeState::deliver(const Frame &frame)
{
    if (received.size() >= maxRecorded)
        received.pop_front();
    received.push_back(frame);
    ++receivedSinceClear;
    if (!frame.remote)
        return;
    auto it = answers.find(frame.id);
    if (it != answers.end())
        enqueue(dataFrame(frame.id, it->second(frame)));
}

void NodeState::countersChanged()
{
    if (busOffState || tec <= reg::busOffLimit)
        return;
    busOffState = true;              /* off the bus, back by itself */
    NodeState *self = this;
    Nanos at = bus->core->now() +
               static_cast<Nanos>(std::llround(recoveryBits * bus->bitNanosExact()));
    bus->core->schedule(at, [self] {
        self->busOffState = false;
        self->tec = self->rec = 0;
        if (self->bus)
            self->bus->requestArbitration();
    });
}

void NodeState::periodic(Frame frame, Nanos period, unsigned remaining, std::uint64_t gen)
{
    if (gen != sendGen)
        return;
    if (remaining)
        --scheduled;
    enqueue(frame);
    if (remaining == 1)
        return;
    unsigned left = remaining == 0 ? 0 : remaining - 1;
    NodeState *self = this;
    bus->core->schedule(bus->core->now() + period, [self, frame, period, left, gen] {
        self->periodic(frame, period, left, gen);
    });
}

} // namespace detail

using detail::core;

const std::string &Node::name() const { return s_->name; }
const std::string &Node::busName() const { return s_->bus->name; }

void Node::answerRemote(unsigned id, std::vector<std::uint8_t> bytes)
{
    answerRemote(id, [bytes](const Frame &) { return bytes; });
}

void Node::answerRemote(unsigned id, RemoteAnswer value)
{
    detail::ApiLock lock;
    s_->answers[id & 0x7FF] = std::move(value);
}

void Node::stopAnswering(unsigned id)
{
    detail::ApiLock lock;
    s_->answers.erase(id & 0x7FF);
}

void Node::send(const Frame &frame, unsigned times)
{
    detail::ApiLock lock;
    for (unsigned i = 0; i < times; ++i)
        s_->queue.push_back(frame);
    s_->bus->requestArbitration();
}

void Node::sendPeriodic(const Frame &frame, double periodSeconds, unsigned times)
{
    detail::ApiLock lock;
    detail::Nanos period = static_cast<detail::Nanos>(std::llround(periodSeconds * 1e9));
    if (period < 1)
        period = 1;
    s_->scheduled += times;          /* a counted send keeps the bus from idle */
    s_->periodic(frame, period, times, s_->sendGen);
}

void Node::stopSending()
{
    detail::ApiLock lock;
    ++s_->sendGen;
    s_->scheduled = 0;
    bool onWire = s_->bus->busy && s_->bus->sender == s_;
    while (s_->queue.size() > (onWire ? 1u : 0u))
        s_->queue.pop_back();
    core().notifyChanged();
}

void Node::setAcknowledge(bool on)
{
    detail::ApiLock lock;
    s_->ack = on;
}

std::vector<Frame> Node::received() const
{
    detail::ApiLock lock;
    return std::vector<Frame>(s_->received.begin(), s_->received.end());
}

std::size_t Node::receivedCount() const
{
    detail::ApiLock lock;
    return s_->receivedSinceClear;
}

bool Node::waitReceived(std::size_t count, double timeoutSeconds) const
{
    return detail::waitChanged(timeoutSeconds,
                               [&] { return s_->receivedSinceClear >= count; });
}

void Node::clearReceived()
{
    detail::ApiLock lock;
    s_->received.clear();
    s_->receivedSinceClear = 0;
}

std::vector<Frame> Node::takeReceived()
{
    detail::ApiLock lock;
    std::vector<Frame> frames(s_->received.begin(), s_->received.end());
    s_->received.clear();
    return frames;
}

unsigned Node::framesSent() const
{
    detail::ApiLock lock;
    return s_->sent;
}

ErrorCounters Node::errorCounters() const
{
    detail::ApiLock lock;
    return {s_->tec, s_->rec};
}

} // namespace sim
