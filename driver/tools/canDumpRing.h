/* canDumpRing.h: the bounded ring between the threads that see a bus's
 * frames and the thread that writes a dump of them.
 *
 * Producers are the receive thread (received frames) and the writer that
 * holds the transmit buffer (sent frames): push never waits, never
 * allocates and fails when the ring is full, so a slow output costs
 * frames of the dump, never time on the receive path. One consumer, the
 * dump's own thread, pops.
 *
 * Every slot carries a sequence number (the classic bounded queue of
 * sequence-numbered cells): a producer claims position p when its slot
 * reads p, by moving the head from p to p + 1, fills the slot and
 * publishes it as p + 1; the consumer takes position p once the slot reads
 * p + 1 and gives the slot back for p + Capacity. Positions are 32-bit
 * words that wrap (the target has no 64-bit atomics); the capacity is a
 * power of two, so the slot of a position stays the same across the wrap,
 * and differences are taken as signed.
 *
 * Private to the driver (and to white-box tests).
 */
#ifndef INC_canDumpRing_H
#define INC_canDumpRing_H

#include <epicsTime.h>
#include <epicsTypes.h>

#include "canBus.h"
#include "t810Atomic.h"

namespace t810 {

/* What a dump line is: a frame the controller received, one this IOC
 * loaded for sending, or a bus event written as an error frame (its class
 * bits in the frame's identifier, the detail in its 8 data bytes). */
enum class DumpKind : epicsUInt8 { received, sent, error };

/* One frame of the dump, with the time it was seen. */
struct DumpEntry {
    epicsTimeStamp stamp;
    canFrame frame;
    DumpKind kind;
};

template <unsigned Capacity>
class DumpRing {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0,
                  "the capacity is a power of two");

public:
    /* Empty; the first position is start (tests start near the wrap). */
    explicit DumpRing(epicsUInt32 start = 0) : head_(start), tail_(start)
    {
        for (epicsUInt32 i = 0; i < Capacity; ++i) {
            const epicsUInt32 position = start + i;
            slots_[position & mask].sequence = position;
        }
    }
    DumpRing(const DumpRing &) = delete;
    DumpRing &operator=(const DumpRing &) = delete;

    /* false (nothing stored) when the ring is full */
    bool push(const DumpEntry &entry)
    {
        epicsUInt32 position = loadRelaxed(head_);
        for (;;) {
            Slot &slot = slots_[position & mask];
            const epicsUInt32 sequence = loadAcquire(slot.sequence);
            const epicsInt32 ahead = static_cast<epicsInt32>(sequence - position);
            if (ahead == 0) {
                /* free for this position: claim it (a failed claim reloads
                 * the head into position) */
                if (compareExchangeRelaxed(head_, position, position + 1)) {
                    slot.entry = entry;
                    storeRelease(slot.sequence, position + 1);
                    return true;
                }
            } else if (ahead < 0) {
                return false;    /* still holds the entry of a lap ago: full */
            } else {
                /* another producer claimed it: take the head again */
                position = loadRelaxed(head_);
            }
        }
    }

    /* The oldest entry; false when the ring is empty. One consumer only. */
    bool pop(DumpEntry &entry)
    {
        Slot &slot = slots_[tail_ & mask];
        const epicsUInt32 sequence = loadAcquire(slot.sequence);
        if (static_cast<epicsInt32>(sequence - (tail_ + 1)) < 0)
            return false;
        entry = slot.entry;
        storeRelease(slot.sequence, tail_ + Capacity);
        ++tail_;
        return true;
    }

    static constexpr unsigned capacity = Capacity;

private:
    static constexpr epicsUInt32 mask = Capacity - 1;
    struct Slot {
        epicsUInt32 sequence;
        DumpEntry entry;
    };
    epicsUInt32 head_;      /* next position to claim; the producers' */
    epicsUInt32 tail_;      /* next position to take; the consumer's alone */
    Slot slots_[Capacity]{};
};

} // namespace t810

#endif /* INC_canDumpRing_H */
