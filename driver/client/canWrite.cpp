/* canWrite: send one frame through the controller's single transmit buffer.
 *
 * The buffer is guarded by a token (Device: txTokenFree), given back by the
 * transmit interrupt, bus-off, a restart or reset, or a writer that found
 * the buffer locked or the controller stopped. The event txReady only wakes waiting writers: the
 * framework's event may let more than one waiter through on one signal,
 * so a writer that wakes takes the token itself, and goes back to waiting
 * (within its own time-out) when another writer took it first. A restart
 * or reset may hand out a token while a writer still holds one, so the
 * check of the buffer and its loading are made under txLock: two writers
 * never load the buffer at once. */
#include <chrono>

#include "canBus.h"
#include "canBusState.h"
#include "canObserver.h"
#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Device.h"
#include "t810Guard.h"

namespace {

using Clock = std::chrono::steady_clock;

bool frameSendable(const canFrame &frame)
{
    return frame.identifier <= pca::ID_MASK &&
           frame.length <= pca::DESC_DLC_MASK &&
           static_cast<epicsUInt32>(frame.rtr) <= canRemoteRequest;
}

bool takeToken(t810Device *bus)
{
    epicsInt32 free = 1;
    return compareExchangeAcquire(bus->txTokenFree, free, 0);
}

/* Waits for the token; the whole wait is bounded by timeout (0 or less:
 * no wait at all). */
bool obtainToken(t810Device *bus, double timeout)
{
    /* a day stands for "for ever" */
    const double bounded = timeout > 0 ? (timeout < 86400.0 ? timeout : 86400.0) : 0.0;
    const Clock::time_point deadline = Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
    double remaining = timeout;
    for (;;) {
        if (epicsEventWaitWithTimeout(bus->txReady, remaining) != epicsEventWaitOK)
            return false;
        if (takeToken(bus))
            return true;
        /* woken, but another writer took the token: its give-back will
         * signal again */
        if (!(timeout > 0))
            return false;
        remaining = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (remaining <= 0)
            return false;
    }
}

/* Data bytes first, then identifier and descriptor, then the request:
 * the controller starts sending on the command write. */
void loadTransmitBuffer(volatile void *chip, const canFrame &frame)
{
    const bool remote = frame.rtr == canRemoteRequest;
    if (!remote) {
        /* a length code above 8 carries 8 bytes */
        const unsigned carried = frame.length < pca::DATA_BYTES ? frame.length : pca::DATA_BYTES;
        for (unsigned i = 0; i < carried; i++)
            t810DataWrite(chip, pca::txDataWord(i), frame.data[i]);
    }
    t810RegWrite(chip, pca::TX_ID, pca::idRegister(frame.identifier));
    t810RegWrite(chip, pca::TX_DESC,
                 pca::descriptor(frame.identifier, remote, frame.length));
    t810RegWrite(chip, pca::COMMAND, pca::CMR_TR);
}

/* Held in reset by canBusStop, or never started: not the interrupt
 * routine's restart after an overrun, which is over in a moment. */
bool stoppedByUser(const t810Device *bus)
{
    return !loadAcquire(bus->operating) &&
           t810::busState(bus) == t810::stateStopped;
}

} // namespace

void t810::t810GiveToken(t810Device *bus)
{
    storeRelease(bus->txTokenFree, 1);
    epicsEventSignal(bus->txReady);
}

void t810::t810SetOperating(t810Device *bus, bool operating)
{
    storeRelease(bus->operating, operating ? 1 : 0);
}

extern "C" epicsInt32 canWrite(t810Device *bus, const canFrame *frame,
                               double timeout)
{
    if (!t810Valid(bus))
        return t810ErrNotDevice;
    if (frame == nullptr || !frameSendable(*frame))
        return canErrFrame;

    /* a stopped bus is said at once, not after the wait for a token that
     * a frame cut off by the stop may still hold */
    if (stoppedByUser(bus))
        return t810ErrBusStopped;
    if (!obtainToken(bus, timeout))
        return stoppedByUser(bus) ? t810ErrBusStopped : t810ErrTimeout;

    MutexGuard loading(bus->txLock);
    if (!loading.locked()) {
        t810::t810GiveToken(bus);
        return t810ErrNotDevice;
    }
    /* Stopped, or not started yet: a controller in reset would ignore the
     * request, the frame would be lost and no transmit interrupt would
     * return the token. Said before the buffer's state, which in reset
     * may read locked. */
    if (!loadAcquire(bus->operating)) {
        t810::t810GiveToken(bus);
        return stoppedByUser(bus) ? t810ErrBusStopped : t810ErrTxBusy;
    }
    if (!(t810RegRead(bus->chip, pca::STATUS) & pca::SR_TBS)) {
        /* No transmit interrupt will follow: hand the token on. */
        t810::t810GiveToken(bus);
        return t810ErrTxBusy;
    }
    /* Counted and told before the command write that starts the
     * transmission: its interrupt finds the bytes, and a reply to a remote
     * request reaches the observers after the request. */
    storeRelaxed(bus->bytesLoaded, t810DataBytesOf(*frame));
    t810::tellFrameLoaded(bus, *frame);
    /* The token stays taken until the transmit interrupt (or a bus-off,
     * restart or reset) gives it back. */
    loadTransmitBuffer(bus->chip, *frame);
    return 0;
}
