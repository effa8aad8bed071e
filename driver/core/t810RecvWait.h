/* t810RecvWait.h: how the receive thread takes its next receipt.
 *
 * With t810recvCoalesceUs at 0 (or below) it asks how many receipts are
 * waiting, raises t810maxQueued to that, and blocks on the queue: each
 * frame that finds the thread asleep wakes it, across processors, while
 * the interrupt routine holds the queue's mutex.
 *
 * With a value d > 0 (microseconds) the thread coalesces when traffic is
 * dense: if its last blocking wait ended sooner than d after it began,
 * finding the queue empty it sleeps d instead of blocking, then takes
 * what queued meanwhile without waiting; it blocks only when the queue
 * is still empty after such a sleep. The interrupt routines then queue
 * into a queue nobody waits on (no wake-up, no mutex held across one),
 * and the thread takes a batch per wake-up. Sparse traffic (waits longer
 * than d) never sleeps, so a quiet bus pays nothing. What it trades is
 * up to d of latency for processor time.
 *
 * Either way the count of waiting receipts is taken before every receipt
 * is taken, and the receipts come out in queue order. The policy is a
 * template over the queue so that its choices can be tested on their own. */
#ifndef INC_t810RecvWait_H
#define INC_t810RecvWait_H

#include <epicsTypes.h>

#include "t810Atomic.h"

namespace t810 {

/* Queue is a type with
 *   int pending();                       receipts waiting
 *   bool receive(Receipt &);             blocks until one is taken
 *   bool tryReceive(Receipt &);          takes one if there is one
 *   void sleepMicros(epicsInt32 d);      sleeps d microseconds
 *   Time now();                          a monotonic clock
 *   static long microsBetween(Time, Time);
 * and Receipt what it holds. */
template <class Queue>
class ReceiptTaker {
public:
    template <class Receipt>
    bool take(Queue &queue, Receipt &receipt, const epicsInt32 &coalesceUs, epicsInt32 &maxQueued)
    {
        const epicsInt32 d = loadRelaxed(coalesceUs);
        bool slept = false;
        for (;;) {
            const epicsInt32 waiting = queue.pending();
            if (waiting > loadRelaxed(maxQueued)) storeRelaxed(maxQueued, waiting);
            if (d <= 0) {
                lastWaitShort_ = false;
                return queue.receive(receipt);
            }
            if (waiting > 0 && queue.tryReceive(receipt)) return true;
            if (lastWaitShort_ && !slept) {
                queue.sleepMicros(d);
                slept = true;
                continue;
            }
            const auto begin = queue.now();
            const bool taken = queue.receive(receipt);
            lastWaitShort_ = Queue::microsBetween(begin, queue.now()) < d;
            return taken;
        }
    }

private:
    bool lastWaitShort_ = false;
};

} // namespace t810

#endif /* INC_t810RecvWait_H */
