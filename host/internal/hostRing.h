// hostRing.h: a bounded queue of fixed-size messages whose try-send is
// lock-free, for message queues and the callback queues.
//
// Slots form a ring with a sequence number each (the classic bounded
// multi-producer multi-consumer design): a producer claims the slot at the
// enqueue position when its sequence says it is free, copies the message
// in and publishes it by advancing the sequence; consumers do the same on
// the other side. Two POSIX semaphores count free slots and published
// messages for the sides that block. Positions are 32-bit and wrap; the
// ring size is a power of two so that wrapping keeps slot indices
// continuous, while the semaphore holds the occupancy to the capacity.
#ifndef INC_hostRing_H
#define INC_hostRing_H

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace host {

class Ring {
public:
    // Check ok() after construction: allocation or semaphores may fail.
    Ring(unsigned int capacity, unsigned int maxMessageSize);
    ~Ring();
    Ring(const Ring &) = delete;
    Ring &operator=(const Ring &) = delete;

    bool ok() const { return ok_; }
    unsigned int maxMessageSize() const { return maxSize_; }

    // Never waits; false when full (or the message is too long).
    bool trySend(const void *message, unsigned int size);
    // timeout < 0 waits for ever, 0 does not wait. False on time-out.
    bool send(const void *message, unsigned int size, double timeout);
    // Bytes of the message taken, -1 on time-out or when it is longer than
    // size (it is then dropped). timeout as for send().
    int receive(void *buffer, unsigned int size, double timeout);
    int pending();

private:
    struct Slot;

    Slot *slotAt(std::uint32_t pos);
    bool claimForWrite(std::uint32_t &pos, bool spin);
    void write(std::uint32_t pos, const void *message, unsigned int size);

    unsigned int maxSize_;
    std::uint32_t mask_ = 0;
    std::size_t slotBytes_ = 0;
    std::unique_ptr<unsigned char[]> storage_;
    std::atomic<std::uint32_t> enqueuePos_{0};
    std::atomic<std::uint32_t> dequeuePos_{0};
    sem_t spaces_;
    sem_t items_;
    bool ok_ = false;
};

}  // namespace host

#endif  // INC_hostRing_H
