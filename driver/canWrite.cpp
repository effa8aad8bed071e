/* canWrite: send one frame through the controller's single transmit buffer. */

#include "canBus.h"
#include "pca82c200.h"
#include "t810Device.h"

namespace {

bool frameSendable(const canFrame &frame)
{
    return frame.identifier <= pca::ID_MASK &&
           frame.length <= pca::DATA_BYTES &&
           static_cast<epicsUInt32>(frame.rtr) <= canRemoteRequest;
}

/* Data bytes first, then identifier and descriptor, then the request:
 * the controller starts sending on the command write. */
void loadTransmitBuffer(volatile void *chip, const canFrame &frame)
{
    const bool remote = frame.rtr == canRemoteRequest;
    if (!remote) {
        for (unsigned i = 0; i < frame.length; i++)
            t810DataWrite(chip, pca::txDataWord(i), frame.data[i]);
    }
    t810RegWrite(chip, pca::TX_ID, pca::idRegister(frame.identifier));
    t810RegWrite(chip, pca::TX_DESC,
                 pca::descriptor(frame.identifier, remote, frame.length));
    t810RegWrite(chip, pca::COMMAND, pca::CMR_TR);
}

} // namespace

extern "C" epicsInt32 canWrite(t810Device *bus, const canFrame *frame,
                               double timeout)
{
    if (!t810Valid(bus))
        return t810ErrNotDevice;
    if (frame == nullptr || !frameSendable(*frame))
        return canErrFrame;

    /* The token stays taken until the transmit interrupt (or a bus-off,
     * restart or reset) gives it back. */
    if (epicsEventWaitWithTimeout(bus->txReady, timeout) != epicsEventWaitOK)
        return t810ErrTimeout;

    if (!(t810RegRead(bus->chip, pca::STATUS) & pca::SR_TBS)) {
        /* No transmit interrupt will follow: hand the token on. */
        epicsEventSignal(bus->txReady);
        return t810ErrTxBusy;
    }
    loadTransmitBuffer(bus->chip, *frame);
    return 0;
}
