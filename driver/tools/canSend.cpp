/* canSend: one frame from the shell, in the text form of canFrameText.h,
 * handed to canWrite. */
#include <stdio.h>

#include "canBus.h"
#include "canCommandFailure.h"
#include "canFrameText.h"
#include "canSay.h"
#include "canShellError.h"

namespace {

/* How long canSend waits for the transmit buffer: a frame ahead of it
 * takes well under this even at 10 kbit/s. */
constexpr double bufferWait = 1.0;

void sayUsage()
{
    printf("Usage: canSend bus frame, the frame one of %s\n", t810::frameTextForms);
    canShellCommandFailed();
}

} // namespace

extern "C" epicsInt32 canSend(const char *busName, const char *text)
{
    if (busName == nullptr || *busName == '\0' || text == nullptr || *text == '\0') {
        sayUsage();
        return busName == nullptr || *busName == '\0' ? canErrNoBus : canErrFrame;
    }
    t810Device *bus = nullptr;
    epicsInt32 status = canOpen(busName, &bus);
    if (status != 0) {
        t810::sayBusCommandFailure("canSend", status, busName);
        return status;
    }
    canFrame frame = {};
    if (const char *why = t810::parseFrameText(text, frame)) {
        printf("canSend: '%s' refused: %s\n  the forms: %s\n", text, why, t810::frameTextForms);
        canShellCommandFailed();
        return canErrFrame;
    }
    status = canWrite(bus, &frame, bufferWait);
    if (status != 0)
        t810::sayStatus("canSend", status, "bus '%s' did not take %s", busName, text);
    return status;
}
