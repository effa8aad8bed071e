// hostTimer.h: the host's own use of timer queues (callbackRequestDelayed),
// outside failure injection and the library's object counts.
#ifndef INC_hostTimer_H
#define INC_hostTimer_H

#include "epicsTimer.h"

namespace host {

epicsTimerQueueId acquireTimerQueue(bool share, unsigned int priority);
epicsTimerId createTimer(epicsTimerQueueId queue, epicsTimerCallback callback, void *arg);

}  // namespace host

#endif  // INC_hostTimer_H
