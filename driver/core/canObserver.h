/* canObserver.h: how the core tells what happens on its buses to whatever
 * watches them (the field tools: statistics, dumps; a bus-state tracker,
 * a network server), without knowing any of them.
 *
 * An observer is a static object of its own, attached once with
 * attachObserver and kept for the IOC's life: never detached. It turns
 * itself off and on by its own state, the calls it wants (observerWant).
 * The core counts the observers wanting each call: while none wants it, a
 * frame or event costs one relaxed load of that count.
 *
 * Who calls, from where, what may be done there:
 *   busCreated     t810Create (the start-up script's thread), before the
 *                  bus is listed, and attachObserver for each bus already
 *                  there. The one place an observer may allocate (its
 *                  per-bus state, BusTable); false refuses the bus
 *                  (t810Create returns ENOMEM).
 *   driverStarted  t810Initialise (iocInit's thread), once, after every
 *                  bus was started.
 *   frameReceived  the receive thread, for every frame it takes from the
 *                  receive queue, after the bus's received count and
 *                  before its handlers. Never waits, never allocates.
 *   frameLoaded    canWrite, in the writer's thread, holding the transmit
 *                  buffer, before the transmission request. Never waits.
 *   frameSent      interrupt context (transmit interrupt): the frame
 *                  loaded last went out. Nothing that may block.
 *   busEvent       as the event happens, after the bus's state changed
 *                  (canBusState.h): interrupt context for bus-off, error
 *                  warning, error-active again and receive overrun (whose
 *                  stop and restart come from interrupt context as well);
 *                  the command's thread for canBusStop, canBusRestart and
 *                  canBusReset; iocInit's for start-up. Nothing that may
 *                  block.
 *
 * attachObserver and t810Create are configuration calls, from one thread
 * at a time (static initialisation, a registrar, the start-up script);
 * the other calls may come from any thread at once.
 *
 * Private to the library.
 */
#ifndef INC_canObserver_H
#define INC_canObserver_H

#include <epicsTypes.h>

#include "canBus.h"
#include "t810Atomic.h"

namespace t810 {

enum class BusEvent : epicsUInt32 {
    started,          /* start-up took the controller out of reset */
    busOff,           /* the controller left the bus; it rejoins by itself */
    errorWarning,     /* an error counter reached the warning limit */
    errorActive,      /* the counters are below it again */
    receiveOverrun,   /* the receive buffer overran: frames were lost */
    stopped,          /* canBusStop, or a receive overrun's recovery */
    restarted,        /* canBusRestart, or a receive overrun's recovery */
    reset,            /* canBusReset: the counters cleared, the controller restarted */
};

/* What the controller is doing, in SocketCAN's words as far as it shows
 * it (canBusState.h), numbered as the TIP810 mbbi STATE shows them. */
enum BusState : epicsInt32 {
    stateErrorActive = 0,
    stateErrorWarning = 1,
    stateBusOff = 2,
    stateStopped = 3,
};

/* The calls an observer wants, bits of Observer::wants. */
enum ObserverCall : epicsUInt32 {
    wantsFrameReceived = 1u << 0,
    wantsFrameLoaded = 1u << 1,
    wantsFrameSent = 1u << 2,
    wantsBusEvent = 1u << 3,
};

struct Observer {
    /* each may be null: never called then */
    bool (*busCreated)(Observer *self, t810Device *bus);
    void (*driverStarted)(Observer *self);
    void (*frameReceived)(Observer *self, t810Device *bus, const canFrame &frame);
    void (*frameLoaded)(Observer *self, t810Device *bus, const canFrame &frame);
    void (*frameSent)(Observer *self, t810Device *bus);
    /* before: the bus's state before the event (the state after it is
     * busState(bus), canBusState.h) */
    void (*busEvent)(Observer *self, t810Device *bus, BusEvent event, BusState before);
    /* ObserverCall bits: those given when attached, then changed through
     * observerWant alone */
    epicsUInt32 wants;
    /* the core's: the observer attached before this one */
    Observer *next;
};

/* Attach for good: busCreated for each bus configured so far, then the
 * other calls as they come. False, and not attached, when busCreated
 * refused one; attaching twice does nothing. */
bool attachObserver(Observer *observer);

/* The call wanted (on) or not from now on, from any thread; a frame or
 * event under way as it changes may still be told, or not. */
void observerWant(Observer *observer, ObserverCall call, bool on);

/* ---- the core's side ------------------------------------------------- */

/* The newest observer first; written by attachObserver alone. Hidden, as
 * the count below: the library's own code reaches them directly, not
 * through its global offset table (a frame pays one load, not two). */
[[gnu::visibility("hidden")]] extern Observer *observerList;
/* how many attached observers want each call, by its bit's place */
[[gnu::visibility("hidden")]] extern epicsUInt32 observersWanting[4];

constexpr unsigned wantingIndex(ObserverCall call)
{
    return call == wantsFrameReceived ? 0 : call == wantsFrameLoaded ? 1
                                          : call == wantsFrameSent ? 2 : 3;
}
inline bool anyObserverWants(ObserverCall call)
{
    return loadRelaxed(observersWanting[wantingIndex(call)]) != 0;
}

/* Looked at once some observer wants the call: an observer attached
 * after the caller's thread began is complete before its link was
 * stored. */
inline Observer *firstObserver()
{
    return loadAcquire(observerList);
}

inline bool observerWants(const Observer *observer, ObserverCall call)
{
    return (loadRelaxed(observer->wants) & call) != 0;
}

/* The configuration calls (t810Config.cpp, t810Init.cpp). */
bool tellBusCreated(t810Device *bus);
void tellDriverStarted();

inline void tellFrameReceived(t810Device *bus, const canFrame &frame)
{
    if (!anyObserverWants(wantsFrameReceived)) return;
    for (Observer *o = firstObserver(); o; o = o->next)
        if (observerWants(o, wantsFrameReceived)) o->frameReceived(o, bus, frame);
}
inline void tellFrameLoaded(t810Device *bus, const canFrame &frame)
{
    if (!anyObserverWants(wantsFrameLoaded)) return;
    for (Observer *o = firstObserver(); o; o = o->next)
        if (observerWants(o, wantsFrameLoaded)) o->frameLoaded(o, bus, frame);
}
inline void tellFrameSent(t810Device *bus)
{
    if (!anyObserverWants(wantsFrameSent)) return;
    for (Observer *o = firstObserver(); o; o = o->next)
        if (observerWants(o, wantsFrameSent)) o->frameSent(o, bus);
}
/* From noteBusEvent (canBusState.h), which keeps the bus's state. */
inline void tellBusEvent(t810Device *bus, BusEvent event, BusState before)
{
    if (!anyObserverWants(wantsBusEvent)) return;
    for (Observer *o = firstObserver(); o; o = o->next)
        if (observerWants(o, wantsBusEvent)) o->busEvent(o, bus, event, before);
}

} // namespace t810

#endif /* INC_canObserver_H */
