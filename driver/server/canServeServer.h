/* canServeServer.h: the network server's state, shared by its thread
 * (canServe.cpp) and its protocol handling (canServeClient.cpp).
 *
 * Everything here belongs to the server's thread, except the tallies and
 * the clients' descriptions that canServeStats prints: 32-bit words read
 * with relaxed loads, and the descriptions (peer, bus, mode) changed and
 * read under the server's lock.
 *
 * Private to the driver.
 */
#ifndef INC_canServeServer_H
#define INC_canServeServer_H

#include <stddef.h>

#include <epicsMutex.h>
#include <epicsEvent.h>
#include <epicsThread.h>

#include "canServeFeed.h"
#include "canServeProtocol.h"

namespace t810 {
namespace serve {

enum class Mode { noBus, bcm, raw, control };
const char *modeName(Mode mode);

/* A BCM content subscription ("subscribe", or "filter" with its mask). */
struct Subscription {
    epicsUInt32 identifier;
    epicsUInt32 intervalUs;       /* at most one frame a interval; 0: every frame */
    bool filtered;                /* only when the masked data changed */
    canFrame mask;
    canFrame last;
    bool sentOnce;
    double lastSent;              /* monotonic seconds */
};

/* A BCM cyclic transmission ("add"). */
struct Job {
    epicsUInt32 identifier;
    epicsUInt32 intervalUs;
    canFrame frame;
    double due;
};

constexpr unsigned maxSubscriptions = 32;
constexpr unsigned maxJobs = 16;
/* what one client's socket may be behind by, beyond its kernel buffer */
constexpr size_t outCapacity = 8192;

/* One client's tallies. */
struct ClientTally {
    epicsUInt32 framesOut;
    epicsUInt32 dropped;
    epicsUInt32 refused;
};

struct Client {
    int fd;                       /* -1: the slot is free */
    ClientFeed *feed;
    char peer[48];
    Mode mode;
    t810Device *bus;
    MessageReader reader;
    char out[outCapacity];
    size_t outLength;
    /* raw mode: frames held until the "< ok >" is read (see canServeClient.cpp) */
    bool holding;
    double holdUntil;
    epicsUInt32 statMs;
    double statDue;
    Subscription subscription[maxSubscriptions];
    unsigned subscriptions;
    Job job[maxJobs];
    unsigned jobs;
    bool closing;                 /* close once what is out is written */
    /* closing: the reply written, our side shut, the client's input read
     * and dropped until it closes or the deadline (a close with input
     * unread would reset the connection, and the reply could be lost) */
    bool lingering;
    double closeBy;
    ClientTally tally;
};

/* The server's tallies, since canServe. */
struct Tally {
    epicsUInt32 accepted;
    epicsUInt32 refusedFull;
    epicsUInt32 closedOverlong;
    epicsUInt32 closedNotProtocol;
    epicsUInt32 closedNotReading;
    epicsUInt32 closedUnknownBus;
    epicsUInt32 commandsRefused;
    epicsUInt32 sendsReadOnly;
    epicsUInt32 sendsNotTaken;
    epicsUInt32 framesDropped;
    epicsUInt32 framesOut;
};

struct Server {
    int listenFd;
    char address[40];
    int port;
    bool readWrite;
    unsigned maxClients;
    Feed feed;
    Client *client;
    epicsMutexId lock;            /* the clients' descriptions, for canServeStats */
    epicsEventId finished;
    epicsInt32 stop;
    Tally tally;
};

/* monotonic seconds */
double now();

/* A 32-bit tally, written by the server's thread alone. */
inline void bump(epicsUInt32 &tally, epicsUInt32 by = 1)
{
    storeRelaxed(tally, loadRelaxed(tally) + by);
}
inline epicsUInt32 seen(const epicsUInt32 &tally)
{
    return loadRelaxed(tally);
}

/* ---- canServeClient.cpp ---- */

/* A new connection in a free slot: greeted, in NO_BUS. */
void clientOpened(Server &server, Client &client, int fd, const char *peer);
/* Bytes from the client's socket. */
void clientRead(Server &server, Client &client, const char *bytes, size_t count, double time);
/* Due work: cyclic jobs, statistics, frames from the ring into out. */
void clientService(Server &server, Client &client, double time);
/* Seconds until the client's next due job or statistics; large if none. */
double clientNextDue(const Client &client, double time);
/* The slot freed: the feed withdrawn, drained and cleared. */
void clientClosed(Server &server, Client &client);

} // namespace serve
} // namespace t810

#endif /* INC_canServeServer_H */
