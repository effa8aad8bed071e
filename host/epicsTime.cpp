// epicsTime.cpp: wall-clock time stamps and semaphore deadlines.
#include <cmath>
#include <ctime>

#include "epicsTime.h"
#include "hostInternal.h"

namespace host {

timespec deadlineAfter(double seconds)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Far-off deadlines are clipped: a day is "forever" for every caller.
    if (!(seconds < 86400.0))
        seconds = 86400.0;
    double whole = std::floor(seconds);
    long nsec = now.tv_nsec + static_cast<long>((seconds - whole) * 1e9);
    now.tv_sec += static_cast<time_t>(whole) + nsec / 1000000000L;
    now.tv_nsec = nsec % 1000000000L;
    return now;
}

}  // namespace host

extern "C" int epicsTimeGetCurrent(epicsTimeStamp *pDest)
{
    if (!pDest)
        return -1;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    pDest->secPastEpoch = static_cast<epicsUInt32>(now.tv_sec - POSIX_TIME_AT_EPICS_EPOCH);
    pDest->nsec = static_cast<epicsUInt32>(now.tv_nsec);
    return 0;
}
