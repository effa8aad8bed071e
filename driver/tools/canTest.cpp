/* canTest: send one frame by hand, from other code or a debugger. */
#include <stdio.h>
#include <string.h>

#include "canBus.h"
#include "canShellError.h"
#include "pca82c200.h"

extern "C" int canTest(const char *busName, int id, int rtr, int len, const char *data)
{
    if (busName == nullptr) {
        printf("Usage: canTest \"busname\", id, rtr, len, \"data\"\n");
        canShellCommandFailed();
        return -1;
    }
    t810Device *bus = nullptr;
    epicsInt32 status = canOpen(busName, &bus);
    if (status != 0) {
        printf("Error %d opening CAN bus '%s'\n", status, busName);
        canShellCommandFailed();
        return -1;
    }

    /* Values the frame's 16-bit identifier or 8-bit length cannot hold
     * are refused as canWrite refuses what they would be out of range
     * for: never wrapped into a valid frame. */
    if (id < 0 || id > static_cast<int>(pca::ID_MASK) || len < 0 ||
        len > static_cast<int>(pca::DATA_BYTES)) {
        printf("Error %d writing message\n", canErrFrame);
        canShellCommandFailed();
        return -1;
    }
    canFrame frame = {};
    frame.identifier = static_cast<epicsUInt16>(id);
    frame.rtr = rtr ? canRemoteRequest : canDataFrame;
    frame.length = static_cast<epicsUInt8>(len);
    if (frame.rtr == canDataFrame && data != nullptr) {
        /* the text's bytes as they are; never read past its end: bytes
         * the text does not supply stay 0 */
        memcpy(frame.data, data, strnlen(data, static_cast<size_t>(len)));
    }

    status = canWrite(bus, &frame, 0.0);
    if (status != 0) {
        printf("Error %d writing message\n", status);
        canShellCommandFailed();
        return -1;
    }
    return 0;
}
