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
 * The figures come from the bus record's counts (frames and data bytes,
 * the core's); the statistics are an observer of the core (canObserver.h),
 * attached when the library is loaded, for their state of each bus and
 * the sampler's start with the driver (t810Initialise). They want no call
 * on the frame paths.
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

/* One sample of the bus, over the seconds since the one before. */
void sampleBus(t810Device *bus, double seconds);

/* ---- what the statistics keep of a bus (canBusStats.cpp) --------------- */

/* The last second of a bus as the sampler saw it: 32-bit words (the
 * target has no 64-bit atomics), the figures written by the sampler alone
 * and read anywhere. */
struct BusSample {
    epicsUInt32 taken;            /* samples so far, 0 before the first */
    epicsUInt32 rxMilliRate;      /* frames received per 1000 s */
    epicsUInt32 txMilliRate;      /* frames sent per 1000 s */
    epicsUInt32 loadPpm;          /* bus load, in millionths of the bit rate */
    /* the counts the sample before saw; the sampler's own */
    epicsUInt32 received, sent, bytesReceived, bytesSent;
    /* told after each sample (the device support's I/O Intr scan) */
    void (*listener)(void *user);
    void *listenerUser;
};

/* What the statistics keep of a bus beyond the bus record's counts. */
struct BusStats {
    BusSample sample;
};

/* The statistics of the bus. */
BusStats &statsOf(const t810Device *bus);

} // namespace t810

#endif /* INC_canBusStats_H */
