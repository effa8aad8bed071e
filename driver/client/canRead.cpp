/* canRead: send a remote request and wait for the reply frame.
 *
 * The receive thread copies the first frame with the request's identifier
 * into readBuffer and signals readDone. readBuffer is set and cleared only
 * under the bus's hand-off lock, so once it is cleared here the receive
 * thread no longer writes into the caller's frame.
 */

#include "canBus.h"
#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Device.h"
#include "t810Guard.h"

namespace {

/* Publish or withdraw the caller's frame as the reply buffer. */
void setReadBuffer(t810Device *bus, canFrame *frame)
{
    MutexGuard handoff(bus->handoffLock);
    /* stored even without the lock, so that a reader never returns with
     * its frame still published (the receive thread hands nothing off
     * without the lock); an atomic store: the report reads it unlocked */
    counterSet(bus->readBuffer, frame);
}

/* After a failed wait: no reader, and no stale reply signal left over. */
void endRead(t810Device *bus)
{
    setReadBuffer(bus, nullptr);
    epicsEventTryWait(bus->readDone);
}

} // namespace

extern "C" epicsInt32 canRead(t810Device *bus, canFrame *frame, double timeout)
{
    if (!t810Valid(bus))
        return t810ErrNotDevice;
    if (frame == nullptr || frame->identifier > pca::ID_MASK ||
        frame->length > pca::DATA_BYTES)
        return canErrFrame;

    MutexGuard reader(bus->readLock);
    if (!reader.locked())
        return t810ErrNotDevice;

    /* The request is sent from a copy: once readBuffer is published the
     * receive thread may write the reply into the caller's frame. */
    frame->rtr = canRemoteRequest;
    const canFrame request = *frame;
    setReadBuffer(bus, frame);

    epicsInt32 status = canWrite(bus, &request, timeout);
    if (status != 0) {
        endRead(bus);
        return status;
    }

    switch (epicsEventWaitWithTimeout(bus->readDone, timeout)) {
    case epicsEventWaitOK:
        return 0;           /* receive thread filled the frame and cleared readBuffer */
    case epicsEventWaitTimeout:
        status = t810ErrTimeout;
        break;
    default:
        status = t810ErrNotDevice;
        break;
    }
    endRead(bus);
    return status;
}
