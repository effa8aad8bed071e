// hostRing.cpp: see hostRing.h.
#include "hostRing.h"

#include <chrono>
#include <cstring>
#include <new>

#include "hostInternal.h"
#include "hostWake.h"

namespace host {

struct Ring::Slot {
    std::atomic<std::uint32_t> sequence;
    unsigned int length;
    // message bytes follow
    unsigned char *data() { return reinterpret_cast<unsigned char *>(this + 1); }
};

namespace {

// Consumers that may be copying a slot out at once without a producer
// ever finding that slot still taken below the capacity.
constexpr std::uint32_t margin = 64;

// Signed distance between wrapping positions.
std::int32_t distance(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::int32_t>(a - b);
}

using Clock = std::chrono::steady_clock;

// Seconds left until deadline; a timeout < 0 has none (-1).
double remaining(double timeout, Clock::time_point deadline)
{
    if (timeout < 0)
        return -1;
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    return left > 0 ? left : 0;
}

Clock::time_point deadlineOf(double timeout)
{
    // a day stands for "for ever" wherever a time-out is given
    double bounded = timeout > 0 ? (timeout < 86400.0 ? timeout : 86400.0) : 0;
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

void wakeOne(void *word)
{
    auto *w = static_cast<std::atomic<std::uint32_t> *>(word);
    w->fetch_add(1, std::memory_order_release);
    futexWake(*w, 1);
}

}  // namespace

Ring::Ring(unsigned int capacity, unsigned int maxMessageSize)
    : maxSize_(maxMessageSize)
{
    if (capacity == 0 || capacity > (1u << 30) || maxMessageSize > (1u << 30))
        return;
    capacity_ = capacity;
    std::uint32_t size = 1;
    while (size < capacity + margin)
        size <<= 1;
    mask_ = size - 1;
    // whole cache lines per slot: neighbours belong to different threads
    slotBytes_ = (sizeof(Slot) + maxMessageSize + line - 1) / line * line;
    // The product may not fit a 32-bit size_t: refuse rather than wrap.
    if (slotBytes_ > (SIZE_MAX - line) / size)
        return;
    storage_.reset(new (std::nothrow) unsigned char[slotBytes_ * size + line]);
    if (!storage_)
        return;
    for (std::uint32_t i = 0; i < size; i++) {
        Slot *slot = new (slotAt(i)) Slot;
        slot->sequence.store(i, std::memory_order_relaxed);
        slot->length = 0;
    }
    ok_ = true;
}

Ring::~Ring()
{
    if (!storage_)
        return;
    for (std::uint32_t i = 0; i <= mask_; i++)
        slotAt(i)->~Slot();
}

Ring::Slot *Ring::slotAt(std::uint32_t pos) const
{
    unsigned char *base = storage_.get();
    std::size_t offset = reinterpret_cast<std::uintptr_t>(base) % line;
    if (offset)
        base += line - offset;
    return reinterpret_cast<Slot *>(base + slotBytes_ * (pos & mask_));
}

// Both looks pair with the other side's sequentially consistent update of
// the slot (and of the consumers' position) before it looks for sleepers:
// either the update is seen here, or the sleeper is seen there.
bool Ring::full() const
{
    std::uint32_t pos = enqueuePos_.load(std::memory_order_seq_cst);
    if (distance(slotAt(pos)->sequence.load(std::memory_order_seq_cst), pos) < 0)
        return true;                    // still being copied out
    return distance(pos, dequeuePos_.load(std::memory_order_seq_cst)) >=
           static_cast<std::int32_t>(capacity_);
}

bool Ring::empty() const
{
    std::uint32_t pos = dequeuePos_.load(std::memory_order_seq_cst);
    return distance(slotAt(pos)->sequence.load(std::memory_order_seq_cst), pos + 1) < 0;
}

// Claims the slot at the enqueue position unless the queue holds its
// capacity. Never waits: the capacity test uses the consumers' position
// as last seen and looks again only when that says full.
Ring::Claim Ring::claimForWrite(std::uint32_t &pos)
{
    pos = enqueuePos_.load(std::memory_order_relaxed);
    for (;;) {
        std::uint32_t head = dequeueSeen_.load(std::memory_order_relaxed);
        if (distance(pos, head) >= static_cast<std::int32_t>(capacity_)) {
            head = dequeuePos_.load(std::memory_order_acquire);
            dequeueSeen_.store(head, std::memory_order_relaxed);
            if (distance(pos, head) >= static_cast<std::int32_t>(capacity_)) {
                std::uint32_t now = enqueuePos_.load(std::memory_order_relaxed);
                if (now == pos)
                    return Claim::full;
                pos = now;
                continue;
            }
        }
        Slot *slot = slotAt(pos);
        std::int32_t d = distance(slot->sequence.load(std::memory_order_acquire), pos);
        if (d == 0) {
            if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
                return Claim::claimed;
        } else if (d < 0) {
            // Still being copied out by a consumer: only with more than
            // the margin of consumers at work, or a stale look at the
            // consumers' position; look at that again.
            std::uint32_t fresh = dequeuePos_.load(std::memory_order_acquire);
            dequeueSeen_.store(fresh, std::memory_order_relaxed);
            if (distance(pos, fresh) >= static_cast<std::int32_t>(capacity_))
                continue;
            if (distance(slot->sequence.load(std::memory_order_acquire), pos) < 0)
                return Claim::full;
        } else {
            pos = enqueuePos_.load(std::memory_order_relaxed);
        }
    }
}

void Ring::publish(std::uint32_t pos, const void *message, unsigned int size)
{
    Slot *slot = slotAt(pos);
    if (size)
        std::memcpy(slot->data(), message, size);
    slot->length = size;
    // Either a consumer going to sleep sees this message, or we see it
    // asleep (both sides sequentially consistent).
    slot->sequence.store(pos + 1, std::memory_order_seq_cst);
    if (receivers_.load(std::memory_order_seq_cst) != 0)
        afterInterrupt(wakeOne, &receiveWake_);
}

bool Ring::trySend(const void *message, unsigned int size)
{
    if (!ok_ || size > maxSize_)
        return false;
    std::uint32_t pos;
    if (claimForWrite(pos) != Claim::claimed)
        return false;
    publish(pos, message, size);
    return true;
}

bool Ring::send(const void *message, unsigned int size, double timeout)
{
    if (!ok_ || size > maxSize_)
        return false;
    std::uint32_t pos;
    if (claimForWrite(pos) == Claim::claimed) {
        publish(pos, message, size);
        return true;
    }
    if (timeout == 0)
        return false;
    // the clock is read only when there is a wait
    Clock::time_point deadline = deadlineOf(timeout);
    for (;;) {
        if (claimForWrite(pos) == Claim::claimed) {
            publish(pos, message, size);
            return true;
        }
        if (spinUntil([this] { return !full(); }))
            continue;
        std::uint32_t seen = sendWake_.load(std::memory_order_acquire);
        senders_.fetch_add(1, std::memory_order_seq_cst);
        if (full()) {
            double left = remaining(timeout, deadline);
            if (left == 0) {
                senders_.fetch_sub(1, std::memory_order_relaxed);
                return false;
            }
            futexWait(sendWake_, seen, left);
        }
        senders_.fetch_sub(1, std::memory_order_relaxed);
    }
}

int Ring::tryReceive(void *buffer, unsigned int size)
{
    std::uint32_t pos = dequeuePos_.load(std::memory_order_relaxed);
    Slot *slot;
    for (;;) {
        slot = slotAt(pos);
        std::int32_t d = distance(slot->sequence.load(std::memory_order_acquire), pos + 1);
        if (d == 0) {
            if (dequeuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_seq_cst,
                                                  std::memory_order_relaxed))
                break;
        } else if (d < 0) {
            return -2;                  // nothing published at the head
        } else {
            pos = dequeuePos_.load(std::memory_order_relaxed);
        }
    }
    int result = -1;
    if (slot->length <= size) {
        if (slot->length)
            std::memcpy(buffer, slot->data(), slot->length);
        result = static_cast<int>(slot->length);
    }
    slot->sequence.store(pos + mask_ + 1, std::memory_order_seq_cst);
    if (senders_.load(std::memory_order_seq_cst) != 0)
        afterInterrupt(wakeOne, &sendWake_);
    return result;
}

int Ring::receive(void *buffer, unsigned int size, double timeout)
{
    if (!ok_)
        return -1;
    int got = tryReceive(buffer, size);
    if (got != -2 || timeout == 0)
        return got == -2 ? -1 : got;
    // the clock is read only when there is a wait
    Clock::time_point deadline = deadlineOf(timeout);
    for (;;) {
        got = tryReceive(buffer, size);
        if (got != -2)
            return got;
        if (spinUntil([this] { return !empty(); }))
            continue;
        std::uint32_t seen = receiveWake_.load(std::memory_order_acquire);
        receivers_.fetch_add(1, std::memory_order_seq_cst);
        if (empty()) {
            double left = remaining(timeout, deadline);
            if (left == 0) {
                receivers_.fetch_sub(1, std::memory_order_relaxed);
                return -1;
            }
            futexWait(receiveWake_, seen, left);
        }
        receivers_.fetch_sub(1, std::memory_order_relaxed);
    }
}

int Ring::pending() const
{
    if (!ok_)
        return 0;
    const std::uint32_t head = dequeuePos_.load(std::memory_order_relaxed);
    std::int32_t n = distance(enqueuePos_.load(std::memory_order_relaxed), head);
    // A consumer asks just before it takes the head (the receive thread
    // does for every frame): with more waiting behind it, the slot after
    // is fetched meanwhile, so that its miss is off the next frame's path.
    if (n > 1)
        __builtin_prefetch(slotAt(head + 1), 1);
    if (n < 0)
        return 0;
    return n > static_cast<std::int32_t>(capacity_) ? static_cast<int>(capacity_) : n;
}

}  // namespace host
