/* epicsMessageQueue.h: bounded queues of fixed-size messages. */
#ifndef INC_epicsMessageQueue_H
#define INC_epicsMessageQueue_H

#include "shareLib.h"

typedef struct epicsMessageQueueOSD *epicsMessageQueueId;

#ifdef __cplusplus
extern "C" {
#endif

epicsShareFunc epicsMessageQueueId epicsShareAPI epicsMessageQueueCreate(
    unsigned int capacity, unsigned int maximumMessageSize);
/* Never blocks and is safe from interrupt context; -1 when full or when
 * the message is longer than the queue's maximum. */
epicsShareFunc int epicsShareAPI epicsMessageQueueTrySend(
    epicsMessageQueueId id, void *message, unsigned int messageSize);
epicsShareFunc int epicsShareAPI epicsMessageQueueSend(
    epicsMessageQueueId id, void *message, unsigned int messageSize);
/* Bytes received; -1 on time-out or when the message does not fit (the
 * message is then dropped). */
epicsShareFunc int epicsShareAPI epicsMessageQueueReceive(
    epicsMessageQueueId id, void *message, unsigned int size);
epicsShareFunc int epicsShareAPI epicsMessageQueueReceiveWithTimeout(
    epicsMessageQueueId id, void *message, unsigned int size, double timeout);
epicsShareFunc int epicsShareAPI epicsMessageQueuePending(epicsMessageQueueId id);
epicsShareFunc void epicsShareAPI epicsMessageQueueDestroy(epicsMessageQueueId id);

#ifdef __cplusplus
}
#endif

#endif /* INC_epicsMessageQueue_H */
