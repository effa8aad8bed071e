// The driver's and the CAN layer's status codes have their text in the
// framework's error-symbol table as soon as the library is loaded, so that
// the framework's own messages (a record's error, errMessage) and the
// driver's commands show it; codes beside them stay unknown.
#include <string>

#include <gtest/gtest.h>

/* errSymLookup: declared in errMdef.h by 3.14, in errlog.h by 7.0 */
#include <errMdef.h>
#include <errlog.h>

#include "canBus.h"
#include "support/frameworkText.h"

namespace {

std::string lookedUp(long status)
{
    char text[256] = {};
    errSymLookup(status, text, sizeof text);
    return text;
}

TEST(StatusText, EveryCodeOfTheLibraryHasItsText)
{
    const struct {
        long status;
        const char *text;
    } codes[] = {
        {t810ErrDuplicateBus, "TIP810: a bus of that name, or on that carrier and slot, already exists"},
        {t810ErrBusRate, "TIP810: bus rate not supported"},
        {t810ErrNotDevice, "TIP810: not a valid bus, or its read failed"},
        {t810ErrTxBusy, "TIP810: transmit buffer not free"},
        {t810ErrTimeout, "TIP810: timed out"},
        {t810ErrBusStopped, "TIP810: bus stopped"},
        {t810ErrStarted, "TIP810: the driver has started (iocInit): too late to configure a bus"},
        {canErrFrame, "CAN: frame, identifier or handler out of range"},
        {canErrAddress, "CAN: bad CAN address"},
        {canErrNoBus, "CAN: no such bus"},
        {canErrNoHandler, "CAN: no such handler"},
    };
    for (const auto &c : codes)
        EXPECT_EQ(lookedUp(c.status), c.text) << c.status;
}

TEST(StatusText, CodesBesideTheLibrarysStayUnknown)
{
    const struct {
        int module, code;
    } beside[] = {{810, 0}, {810, 8}, {811, 0}, {811, 5}};
    for (const auto &b : beside)
        EXPECT_EQ(lookedUp((long(b.module) << 16) | b.code), cantest::unknownStatus(b.module, b.code));
}

}  // namespace
