// errSymbols.cpp: status texts as the framework's error symbol table has
// them, byte for byte (trailing blanks included), for the statuses this
// layer's headers define.
#include <cstdio>
#include <cstring>
#include <string>

#include "dbAccessDefs.h"
#include "dbAccessPvt.h"
#include "devLib.h"
#include "devSup.h"
#include "drvSup.h"
#include "errMdef.h"

namespace host {
namespace db {
namespace {

// Numeric status codes are turned into readable text. statusText splits a code into a module
// number and an error number, leaves low modules to strerror and looks up the rest in a fixed
// table by the whole code. A code missing from the table still gets a text, which shows both
// numbers.
struct Symbol {
    long status;
    const char *text;
};

// Searched from the top, so if two rows had the same status the first would win.
const Symbol symbols[] = {
    {S_db_notFound, "Process Variable Not Found"},
    {S_db_badDbrtype, "Illegal Database Request Type"},
    {S_db_noMod, "Attempt to modify noMod field"},
    {S_db_badChoice, "Illegal choice"},
    {S_db_badField, "Illegal field value"},
    {S_db_noRSET, "missing record support entry table"},
    {S_db_noSupport, "RSET or DSXT routine not defined"},
    {S_db_putDisabled, "putFields are disabled"},
    {S_db_badHWaddr, "Hardware link type not on INP/OUT"},
    {S_drv_noDrvSup, "SDR_DRVSUP: Driver support missing"},
    {S_dev_noDevSup, "SDR_DEVSUP: Device support missing"},
    {S_dev_noDSET, "Missing device support entry table"},
    {S_dev_missingSup, "Missing device support routine"},
    {S_dev_badInpType, "Bad INP link type"},
    {S_dev_badOutType, "Bad OUT link type"},
    {S_dev_badInitRet, "Bad init_rec return value "},
    {S_dev_badBus, "Illegal bus type"},
    {S_dev_badCard, "Illegal or nonexistant module"},
    {S_dev_badSignal, "Illegal signal"},
    {S_dev_NoInit, "No init"},
    {S_dev_Conflict, "Multiple records accessing same signal"},
    {S_dev_noDeviceFound, "No device found at specified address"},
    {S_dev_noMemory, "Memory allocation failed"},
    {S_dev_noDevice, "No device at specified address"},
    {S_dev_badRequest, "Device does not support requested operation"},
    {S_dev_badInit, "Device failed during initialization"},
    {S_dev_deviceTMO, "device timed out"},
    {S_dev_badArgument, "bad function argument"},
};

// Module numbers up to this one are the system's (errno values).
constexpr unsigned lastSystemModule = 500;

}  // namespace

std::string statusText(long status)
{
    // The unsigned cast keeps the shift well defined for negative codes, and the mask drops
    // anything above bit 31: -1 gives module 65535 and number 65535.
    const unsigned module = (static_cast<unsigned long>(status) >> 16) & 0xffff;
    const unsigned number = static_cast<unsigned long>(status) & 0xffff;
    // Status 0 has module 0, so it also takes this path and gets strerror's text for 0.
    if (module <= lastSystemModule)
        return std::strerror(static_cast<int>(status));
    for (const Symbol &s : symbols)
        if (s.status == status)
            return s.text;
    // Large enough for the longest case: two five-digit numbers make 42 characters plus the null.
    char text[64];
    std::snprintf(text, sizeof text, "status = (%u,%u) not in symbol table", module, number);
    return text;
}

}  // namespace db
}  // namespace host
