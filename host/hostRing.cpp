// hostRing.cpp: see hostRing.h.
#include "hostRing.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "hostInternal.h"

namespace host {

struct Ring::Slot {
    std::atomic<std::uint32_t> sequence;
    unsigned int length;
    // message bytes follow
    unsigned char *data() { return reinterpret_cast<unsigned char *>(this + 1); }
};

namespace {

// Signed distance between wrapping positions.
std::int32_t distance(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::int32_t>(a - b);
}

// Waits for a semaphore token: timeout < 0 for ever, 0 not at all.
bool acquire(sem_t *sem, double timeout)
{
    if (timeout == 0)
        return sem_trywait(sem) == 0;
    if (timeout < 0) {
        while (sem_wait(sem) != 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    }
    timespec deadline = deadlineAfter(timeout);
    while (sem_timedwait(sem, &deadline) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

}  // namespace

Ring::Ring(unsigned int capacity, unsigned int maxMessageSize)
    : maxSize_(maxMessageSize)
{
    if (capacity == 0 || capacity > (1u << 30) || maxMessageSize > (1u << 30))
        return;
    std::uint32_t size = 1;
    while (size < capacity)
        size <<= 1;
    mask_ = size - 1;
    // Slots stay aligned for their sequence word.
    std::size_t align = alignof(Slot);
    slotBytes_ = (sizeof(Slot) + maxMessageSize + align - 1) / align * align;
    // The product may not fit a 32-bit size_t: refuse rather than wrap.
    if (slotBytes_ > (SIZE_MAX - align) / size)
        return;
    storage_.reset(new (std::nothrow) unsigned char[slotBytes_ * size + align]);
    if (!storage_)
        return;
    for (std::uint32_t i = 0; i < size; i++) {
        Slot *slot = new (slotAt(i)) Slot;
        slot->sequence.store(i, std::memory_order_relaxed);
        slot->length = 0;
    }
    if (sem_init(&spaces_, 0, capacity) != 0)
        return;
    if (sem_init(&items_, 0, 0) != 0) {
        sem_destroy(&spaces_);
        return;
    }
    ok_ = true;
}

Ring::~Ring()
{
    if (!ok_)
        return;
    sem_destroy(&items_);
    sem_destroy(&spaces_);
    for (std::uint32_t i = 0; i <= mask_; i++)
        slotAt(i)->~Slot();
}

Ring::Slot *Ring::slotAt(std::uint32_t pos)
{
    unsigned char *base = storage_.get();
    std::size_t offset = reinterpret_cast<std::uintptr_t>(base) % alignof(Slot);
    if (offset)
        base += alignof(Slot) - offset;
    return reinterpret_cast<Slot *>(base + slotBytes_ * (pos & mask_));
}

// Claims the slot at the enqueue position. The caller holds a space token,
// so the slot is free or about to be freed by a consumer that is copying
// it out; spin says whether to wait for that (threads) or give up
// (try-send, which must never wait).
bool Ring::claimForWrite(std::uint32_t &pos, bool spin)
{
    pos = enqueuePos_.load(std::memory_order_relaxed);
    for (;;) {
        Slot *slot = slotAt(pos);
        std::int32_t d = distance(slot->sequence.load(std::memory_order_acquire), pos);
        if (d == 0) {
            if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
                return true;
        } else if (d < 0) {
            if (!spin)
                return false;
            std::this_thread::yield();
            pos = enqueuePos_.load(std::memory_order_relaxed);
        } else {
            pos = enqueuePos_.load(std::memory_order_relaxed);
        }
    }
}

void Ring::write(std::uint32_t pos, const void *message, unsigned int size)
{
    Slot *slot = slotAt(pos);
    if (size)
        std::memcpy(slot->data(), message, size);
    slot->length = size;
    slot->sequence.store(pos + 1, std::memory_order_release);
    sem_post(&items_);
}

bool Ring::trySend(const void *message, unsigned int size)
{
    if (!ok_ || size > maxSize_)
        return false;
    if (sem_trywait(&spaces_) != 0)
        return false;
    std::uint32_t pos;
    if (!claimForWrite(pos, false)) {
        sem_post(&spaces_);
        return false;
    }
    write(pos, message, size);
    return true;
}

bool Ring::send(const void *message, unsigned int size, double timeout)
{
    if (!ok_ || size > maxSize_)
        return false;
    if (!acquire(&spaces_, timeout))
        return false;
    std::uint32_t pos;
    claimForWrite(pos, true);
    write(pos, message, size);
    return true;
}

int Ring::receive(void *buffer, unsigned int size, double timeout)
{
    if (!ok_ || !acquire(&items_, timeout))
        return -1;
    // The item token means the slot at the dequeue position is published
    // or being published by a producer that has claimed it.
    std::uint32_t pos = dequeuePos_.load(std::memory_order_relaxed);
    Slot *slot;
    for (;;) {
        slot = slotAt(pos);
        std::int32_t d = distance(slot->sequence.load(std::memory_order_acquire), pos + 1);
        if (d == 0) {
            if (dequeuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
                break;
        } else if (d < 0) {
            std::this_thread::yield();
            pos = dequeuePos_.load(std::memory_order_relaxed);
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
    slot->sequence.store(pos + mask_ + 1, std::memory_order_release);
    sem_post(&spaces_);
    return result;
}

int Ring::pending()
{
    if (!ok_)
        return 0;
    int value = 0;
    sem_getvalue(&items_, &value);
    return value < 0 ? 0 : value;
}

}  // namespace host
