/* canBusStats.h: a bus's figures by name, as canStats shows them and the
 * TIP810 longin and ai records read them (INP "@bus/NAME"): the six
 * counters of the bus record, and the last second's rates and bus load,
 * which a sampler on the driver's timer queue takes once a second.
 *
 * The bus load is the bits of the frames received and sent over the bit
 * rate, each frame counted as 47 bits (start of frame to the end of the
 * intermission) plus 8 a data byte. Stuff bits are left out: the wire
 * carries up to a fifth more (at most 24 on an 8-byte frame), so the
 * figure is a lower bound. Error frames are not counted either.
 *
 * Private to the driver and the device support.
 */
#ifndef INC_canBusStats_H
#define INC_canBusStats_H

#include "pca82c200.h"
#include "t810Atomic.h"
#include "t810Device.h"

namespace t810 {

enum class Figure {
    messagesSent,
    messagesReceived,
    messageOverruns,
    discardedMessages,
    errorInterrupts,
    busOffEvents,
    rxRate,            /* frames/s received over the last second */
    txRate,            /* frames/s sent over the last second */
    busLoad,           /* percent, over the last second */
};

struct FigureName {
    const char *name;
    Figure figure;
    bool sampled;      /* a rate of the last second, not a counter */
    int decimals;      /* as canStats shows it */
    const char *unit;
};

/* Every figure, in the order canStats shows them; ended by a null name. */
extern const FigureName figureNames[];
/* Their names, for messages that refuse another: "MESSAGES_SENT, ..." */
extern const char figureNameList[];

/* The figure of that name (exact, upper case), or null. */
const FigureName *figureNamed(const char *name);
/* Its value now: a counter as it stands, a rate or the load as the last
 * sample took it (0 before the first). */
double figureOf(const t810Device *bus, Figure figure);
/* The sampler has taken a sample of the bus. */
bool sampled(const t810Device *bus);

/* Call listener(user) after each sample of the bus, in the sampler's
 * thread; one listener a bus: false (nothing changed) when it has one. */
bool listenToSamples(t810Device *bus, void (*listener)(void *user), void *user);

/* Start of the sampler, from t810Initialise (canTimerQ exists). */
void startSampling();
/* One sample of the bus, over the seconds since the one before. */
void sampleBus(t810Device *bus, double seconds);

/* ---- counting the data bytes, for the bus load -------------------------- */

inline epicsUInt32 dataBytesOf(const canFrame &frame)
{
    if (frame.rtr == canRemoteRequest) return 0;
    return frame.length < pca::DATA_BYTES ? frame.length : pca::DATA_BYTES;
}
/* The receive thread, for each frame: the one writer of bytesReceived. */
inline void countReceivedBytes(t810Device *bus, const canFrame &frame)
{
    counterSet(bus->bytesReceived, counterGet(bus->bytesReceived) + dataBytesOf(frame));
}
/* canWrite, holding the transmit buffer, before it loads the frame: the
 * transmit interrupt that follows counts these. */
inline void countLoadedBytes(t810Device *bus, const canFrame &frame)
{
    counterSet(bus->bytesLoaded, dataBytesOf(frame));
}
/* The interrupt routine, at a transmit interrupt. */
inline void countSentBytes(t810Device *bus)
{
    __atomic_fetch_add(&bus->bytesSent, counterGet(bus->bytesLoaded), __ATOMIC_RELAXED);
}

} // namespace t810

#endif /* INC_canBusStats_H */
