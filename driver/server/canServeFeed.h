/* canServeFeed.h: how the driver's frame paths feed the network server's
 * clients (canServe.cpp).
 *
 * The server is an observer of the core (canObserver.h): the receive
 * thread calls serveFrameReceived for every frame it takes from the
 * receive queue, canWrite serveFrameSent for every frame it is about to
 * load, the interrupt routine serveBusEvent for the bus's status changes.
 * While no server runs the core asks for none of them. With
 * one, the frame or event is stamped and pushed, without waiting or
 * allocating, into the ring of every client attached to that bus that
 * asked for it; a full ring counts the frame as dropped for that client.
 * The producers count themselves in feedUsers while they look at the
 * clients: the server withdraws a client, or itself, and then waits until
 * no producer is inside before it reuses or frees what they looked at.
 *
 * Interrupt-safe: atomics, the clock (clock_gettime) and the ring's push.
 *
 * Private to the driver.
 */
#ifndef INC_canServeFeed_H
#define INC_canServeFeed_H

#include <epicsTypes.h>

#include "canBus.h"
#include "canDumpRing.h"
#include "t810Atomic.h"

namespace t810 {
namespace serve {

/* One client's share of the feed: written by the server's thread, read by
 * the producers. */
struct ClientFeed {
    t810Device *bus;              /* null: attached to none, takes nothing */
    epicsUInt32 takesAll;         /* raw mode: every frame and event */
    epicsUInt32 wanted[2048 / 32];   /* otherwise: the identifiers subscribed */
    epicsUInt32 dropped;          /* frames the ring had no room for, not yet reported */
    /* a frame a few hundred ms long on eight saturated buses */
    DumpRing<2048> ring;
};

struct Feed {
    unsigned clients;             /* slots in client[] */
    ClientFeed *client;
};

/* The running server's feed; null while none runs. */
extern Feed *feedLive;
/* The client whose frames the calling thread is sending, skipped by
 * serveFrameSent: a client does not get its own frames back. */
extern thread_local ClientFeed *ownSender;
/* The producers inside push, whatever feed they saw: a word outside the
 * feed, which outlives every server. */
extern epicsUInt32 feedUsers;

/* The entries' stamps hold POSIX seconds and nanoseconds (not the
 * framework's epoch). A bus event in a ring: a frame entry whose rtr word carries this mark
 * and whose data[0] the bus status (canBusOk, canBusError, canBusOff). */
constexpr epicsInt32 busEventMark = 0x45565400;

void feedCapture(t810Device *bus, const canFrame &frame);
void feedSent(t810Device *bus, const canFrame &frame);
void feedEvent(t810Device *bus, epicsInt32 status);

/* No producer still looks at what it saw of the feed and its clients
 * before this was called, once it returns. */
void feedQuiesce();

/* The feed the producers push into from now on (null: none), and the
 * core's frames and bus events asked for while there is one. */
void feedPublish(Feed *feed);

} // namespace serve

inline void serveFrameReceived(t810Device *bus, const canFrame &frame)
{
    if (loadRelaxed(serve::feedLive)) serve::feedCapture(bus, frame);
}

inline void serveFrameSent(t810Device *bus, const canFrame &frame)
{
    if (loadRelaxed(serve::feedLive)) serve::feedSent(bus, frame);
}

inline void serveBusEvent(t810Device *bus, epicsInt32 status)
{
    if (loadRelaxed(serve::feedLive)) serve::feedEvent(bus, status);
}

} // namespace t810

#endif /* INC_canServeFeed_H */
