// hostRing.h: a bounded queue of fixed-size messages whose try-send is
// lock-free and never waits, for message queues and the callback queues.
//
// Slots form a ring with a sequence number each (the classic bounded
// multi-producer multi-consumer design): a producer claims the slot at the
// enqueue position when its sequence says it is free, copies the message
// in and publishes it by advancing the sequence; consumers do the same on
// the other side. Positions are 32-bit and wrap; the ring has room for the
// capacity plus a margin, a power of two in all, so that a consumer still
// copying a slot out never makes a producer refuse while the queue holds
// fewer than capacity messages. Occupancy is held to the capacity by the
// distance between the two positions.
//
// The producers' position, the consumers' position and each side's
// sleeper count live on cache lines of their own, and every slot fills
// whole lines, so that a producer and a consumer working at once do not
// take lines from each other. A side that finds nothing to do spins a
// little (on a machine with more than one processor) and then sleeps on a
// futex; the other side makes the wake-up call only when somebody sleeps.
#ifndef INC_hostRing_H
#define INC_hostRing_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace host {

class Ring {
public:
    // Check ok() after construction: allocation may fail.
    Ring(unsigned int capacity, unsigned int maxMessageSize);
    ~Ring();
    Ring(const Ring &) = delete;
    Ring &operator=(const Ring &) = delete;

    bool ok() const { return ok_; }
    unsigned int maxMessageSize() const { return maxSize_; }

    // Never waits, takes no lock; false when full (or the message is too
    // long). From interrupt context the wake-up of a sleeping consumer is
    // made when the interrupt routine returns.
    bool trySend(const void *message, unsigned int size);
    // timeout < 0 waits for ever, 0 does not wait. False on time-out.
    bool send(const void *message, unsigned int size, double timeout);
    // Bytes of the message taken, -1 on time-out or when it is longer than
    // size (it is then dropped). timeout as for send().
    int receive(void *buffer, unsigned int size, double timeout);
    int pending() const;

private:
    struct Slot;
    static constexpr std::size_t line = 64;
    enum class Claim { claimed, full };

    Slot *slotAt(std::uint32_t pos) const;
    Claim claimForWrite(std::uint32_t &pos);
    void publish(std::uint32_t pos, const void *message, unsigned int size);
    // -2: empty; otherwise as receive()
    int tryReceive(void *buffer, unsigned int size);
    bool empty() const;
    bool full() const;

    // written by producers
    alignas(line) std::atomic<std::uint32_t> enqueuePos_{0};
    std::atomic<std::uint32_t> dequeueSeen_{0};    // a recent dequeuePos_
    // written by consumers
    alignas(line) std::atomic<std::uint32_t> dequeuePos_{0};
    // consumers asleep, and the word they sleep on
    alignas(line) std::atomic<std::uint32_t> receivers_{0};
    std::atomic<std::uint32_t> receiveWake_{0};
    // producers asleep in send(), and their word
    alignas(line) std::atomic<std::uint32_t> senders_{0};
    std::atomic<std::uint32_t> sendWake_{0};
    // read only after construction
    alignas(line) unsigned int capacity_ = 0;
    unsigned int maxSize_;
    std::uint32_t mask_ = 0;
    std::size_t slotBytes_ = 0;
    std::unique_ptr<unsigned char[]> storage_;
    bool ok_ = false;
};

}  // namespace host

#endif  // INC_hostRing_H
