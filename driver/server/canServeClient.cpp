/* canServeClient.cpp: one client's protocol, on the server's thread.
 *
 * Replies are queued in the client's out buffer, frames taken from its
 * ring only while the buffer has room for one more: a client that does
 * not read leaves its frames in its ring, whose producers then drop and
 * count them; a client whose replies no longer fit is closed (it sends
 * commands but reads nothing).
 *
 * python-can 4.1 reads each reply it waits for ("< hi >", "< ok >") with
 * one recv and compares it whole, so nothing may follow such a reply
 * until the client has read it: after rawmode's "< ok >" the frames are
 * held until the reply is acknowledged by the peer and a short grace has
 * passed (what arrives meanwhile waits in the ring). It also drops the
 * byte after the last whole message of each read, which would be the '<'
 * of a message cut by the read; so every message but "< hi >" and
 * "< ok >" is written with one blank before it, which is then what it
 * drops. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <linux/sockios.h>

#include <errMdef.h>
#include <errlog.h>

#include "canServeServer.h"
#include "t810Atomic.h"
#include "t810Device.h"
#include "t810Guard.h"

namespace t810 {
namespace serve {

namespace {

/* the grace after rawmode's reply is acknowledged */
constexpr double holdSeconds = 0.1;
/* how long a send or a cyclic job waits for the transmit buffer */
constexpr double sendWait = 0.05;

void closeSoon(Client &c) { c.closing = true; }

/* false (and the client closed) when it no longer fits */
bool put(Server &server, Client &c, const char *text, size_t length)
{
    if (c.closing) return false;
    if (c.outLength + length > outCapacity) {
        bump(server.tally.closedNotReading);
        closeSoon(c);
        return false;
    }
    memcpy(c.out + c.outLength, text, length);
    c.outLength += length;
    return true;
}

void reply(Server &server, Client &c, const char *text)
{
    put(server, c, text, strlen(text));
}

/* A message of the stream, with the blank before it (see above). */
void putStreamed(Server &server, Client &c, const char *message, size_t length)
{
    const char blank = ' ';
    if (c.outLength + 1 + length <= outCapacity) put(server, c, &blank, 1);
    put(server, c, message, length);     /* closes the client when it does not fit */
}

/* " < error TEXT >", the command counted as refused */
void refuse(Server &server, Client &c, const char *format, ...) __attribute__((format(printf, 3, 4)));
void refuse(Server &server, Client &c, const char *format, ...)
{
    char text[160];
    int n = snprintf(text, sizeof text, " < error ");
    va_list args;
    va_start(args, format);
    n += vsnprintf(text + n, sizeof text - static_cast<size_t>(n) - 3, format, args);
    va_end(args);
    if (n > static_cast<int>(sizeof text) - 3) n = static_cast<int>(sizeof text) - 3;
    memcpy(text + n, " >", 3);
    bump(server.tally.commandsRefused);
    bump(c.tally.refused);
    reply(server, c, text);
}

void describe(Server &server, Client &c, Mode mode, t810Device *bus)
{
    MutexGuard guard(server.lock);
    c.mode = mode;
    c.bus = bus;
}

/* ---- the feed's view of the client ---------------------------------- */

void want(ClientFeed &f, epicsUInt32 id, bool on)
{
    epicsUInt32 &word = f.wanted[id / 32];
    const epicsUInt32 bit = 1u << (id % 32);
    storeRelaxed(word, on ? (word | bit) : (word & ~bit));
}

void setTakesAll(ClientFeed &f, bool all)
{
    storeRelaxed(f.takesAll, all ? 1u : 0u);
}

/* ---- sending ----------------------------------------------------------- */

/* canWrite's status, the client's own frame not fed back to it */
epicsInt32 writeFrame(Client &c, const canFrame &frame)
{
    ownSender = c.feed;
    const epicsInt32 status = canWrite(c.bus, &frame, sendWait);
    ownSender = nullptr;
    return status;
}

bool mayWrite(Server &server, Client &c, const char *what)
{
    if (server.readWrite) return true;
    bump(server.tally.sendsReadOnly);
    refuse(server, c, "%s refused: the server is read-only (canServe ... rw allows sending); "
                      "nothing was sent", what);
    return false;
}

void sendFrame(Server &server, Client &c, const canFrame &frame)
{
    if (!mayWrite(server, c, "send")) return;
    const epicsInt32 status = writeFrame(c, frame);
    if (status != 0) {
        char text[100];
        errSymLookup(status, text, sizeof text);
        bump(server.tally.sendsNotTaken);
        refuse(server, c, "send: error %d (%s): bus '%s' did not take the frame",
               static_cast<int>(status), text, c.bus->busName);
    }
}

/* ---- BCM --------------------------------------------------------------- */

Subscription *subscriptionOf(Client &c, epicsUInt32 id)
{
    for (unsigned i = 0; i < c.subscriptions; ++i)
        if (c.subscription[i].identifier == id) return &c.subscription[i];
    return nullptr;
}

Job *jobOf(Client &c, epicsUInt32 id)
{
    for (unsigned i = 0; i < c.jobs; ++i)
        if (c.job[i].identifier == id) return &c.job[i];
    return nullptr;
}

void subscribe(Server &server, Client &c, const Command &cmd, bool filtered)
{
    Subscription *s = subscriptionOf(c, cmd.identifier);
    if (!s) {
        if (c.subscriptions == maxSubscriptions) {
            refuse(server, c, "at most %u subscriptions a client", maxSubscriptions);
            return;
        }
        s = &c.subscription[c.subscriptions++];
    }
    memset(s, 0, sizeof *s);
    s->identifier = cmd.identifier;
    s->intervalUs = cmd.intervalUs;
    s->filtered = filtered;
    s->mask = cmd.frame;
    want(*c.feed, cmd.identifier, true);
}

void unsubscribe(Server &server, Client &c, epicsUInt32 id)
{
    Subscription *s = subscriptionOf(c, id);
    if (!s) {
        refuse(server, c, "no subscription of %03X", static_cast<unsigned>(id));
        return;
    }
    want(*c.feed, id, false);
    *s = c.subscription[--c.subscriptions];
}

/* whether a BCM client gets the frame now */
bool passes(Client &c, const canFrame &frame, double time)
{
    Subscription *s = subscriptionOf(c, frame.identifier);
    if (!s) return false;                       /* unsubscribed since */
    if (s->filtered && s->sentOnce) {
        bool changed = frame.length != s->last.length || frame.rtr != s->last.rtr;
        for (unsigned i = 0; i < 8 && !changed; ++i)
            changed = ((frame.data[i] ^ s->last.data[i]) & s->mask.data[i]) != 0;
        if (!changed) return false;
    }
    if (s->intervalUs && s->sentOnce && time - s->lastSent < s->intervalUs * 1e-6) return false;
    s->sentOnce = true;
    s->lastSent = time;
    s->last = frame;
    return true;
}

void addJob(Server &server, Client &c, const Command &cmd, double time)
{
    if (!mayWrite(server, c, "add")) return;
    if (cmd.intervalUs < 1000) {
        refuse(server, c, "add: a cyclic job needs an interval of at least 1 ms");
        return;
    }
    Job *j = jobOf(c, cmd.identifier);
    if (!j) {
        if (c.jobs == maxJobs) {
            refuse(server, c, "at most %u cyclic jobs a client", maxJobs);
            return;
        }
        j = &c.job[c.jobs++];
    }
    j->identifier = cmd.identifier;
    j->intervalUs = cmd.intervalUs;
    j->frame = cmd.frame;
    j->due = time;                              /* the first one at once */
}

void runJobs(Server &server, Client &c, double time)
{
    for (unsigned i = 0; i < c.jobs; ++i) {
        Job &j = c.job[i];
        if (time < j.due) continue;
        if (writeFrame(c, j.frame) != 0) bump(server.tally.sendsNotTaken);
        j.due += j.intervalUs * 1e-6;
        if (j.due < time) j.due = time + j.intervalUs * 1e-6;   /* late: no burst to catch up */
    }
}

/* ---- the commands ------------------------------------------------------ */

void openBus(Server &server, Client &c, const Command &cmd)
{
    if (c.mode != Mode::noBus) {
        refuse(server, c, "a bus is open already");
        return;
    }
    t810Device *bus = nullptr;
    if (canOpen(cmd.busName, &bus) != 0) {
        bump(server.tally.closedUnknownBus);
        refuse(server, c, "no bus '%s'", cmd.busName);
        closeSoon(c);
        return;
    }
    ClientFeed &f = *c.feed;
    setTakesAll(f, false);
    for (auto &word : f.wanted) storeRelaxed(word, 0u);
    /* the client's wishes set before the feed sees the bus */
    storeSeqCst(f.bus, bus);
    describe(server, c, Mode::bcm, bus);
    reply(server, c, "< ok >");
}

void enter(Server &server, Client &c, Mode mode, double time)
{
    setTakesAll(*c.feed, mode == Mode::raw);
    describe(server, c, mode, c.bus);
    reply(server, c, "< ok >");
    c.holding = mode == Mode::raw;
    c.holdUntil = time + holdSeconds;
    c.statMs = 0;
}

void handle(Server &server, Client &c, const Command &cmd, double time)
{
    if (cmd.kind == Kind::echo) {
        reply(server, c, " < echo >");
        return;
    }
    if (cmd.kind == Kind::busSettings) {
        refuse(server, c, "bit timing and controller modes are set by t810Create in the IOC");
        return;
    }
    if (cmd.kind == Kind::open) {
        openBus(server, c, cmd);
        return;
    }
    if (c.mode == Mode::noBus) {
        refuse(server, c, "no bus is open: open NAME first");
        return;
    }
    switch (cmd.kind) {
    case Kind::rawMode: enter(server, c, Mode::raw, time); return;
    case Kind::bcmMode: enter(server, c, Mode::bcm, time); return;
    case Kind::controlMode: enter(server, c, Mode::control, time); return;
    case Kind::isotpMode: refuse(server, c, "ISO-TP mode is not served"); return;
    case Kind::send:
        if (c.mode == Mode::control) break;
        sendFrame(server, c, cmd.frame);
        return;
    case Kind::statistics:
        if (c.mode != Mode::control) break;
        c.statMs = cmd.intervalUs;
        c.statDue = time + c.statMs * 1e-3;
        return;
    case Kind::subscribe:
    case Kind::filter:
        if (c.mode != Mode::bcm) break;
        subscribe(server, c, cmd, cmd.kind == Kind::filter);
        return;
    case Kind::unsubscribe:
        if (c.mode != Mode::bcm) break;
        unsubscribe(server, c, cmd.identifier);
        return;
    case Kind::add:
        if (c.mode != Mode::bcm) break;
        addJob(server, c, cmd, time);
        return;
    case Kind::update:
        if (c.mode != Mode::bcm) break;
        if (Job *j = jobOf(c, cmd.identifier)) {
            j->frame = cmd.frame;
        } else {
            refuse(server, c, "no cyclic job of %03X", static_cast<unsigned>(cmd.identifier));
        }
        return;
    case Kind::remove:
        if (c.mode != Mode::bcm) break;
        if (Job *j = jobOf(c, cmd.identifier)) {
            *j = c.job[--c.jobs];
        } else {
            refuse(server, c, "no cyclic job of %03X", static_cast<unsigned>(cmd.identifier));
        }
        return;
    default: break;
    }
    refuse(server, c, "not served in %s mode", modeName(c.mode));
}

/* ---- the stream out ---------------------------------------------------- */

bool released(Client &c, double time)
{
    if (!c.holding) return true;
    int unsent = 0;
    if (c.outLength != 0 || time < c.holdUntil || ioctl(c.fd, SIOCOUTQ, &unsent) != 0 || unsent != 0)
        return false;
    c.holding = false;
    return true;
}

void drain(Server &server, Client &c, double time)
{
    if (c.mode == Mode::noBus || !released(c, time)) return;
    DumpEntry entry;
    char message[outLimit];
    while (!c.closing && c.outLength + 1 + sizeof message <= outCapacity && c.feed->ring.pop(entry)) {
        if (c.mode == Mode::control) continue;
        const epicsUInt32 secs = entry.stamp.secPastEpoch;   /* POSIX: canServeFeed.h */
        const epicsUInt32 micros = entry.stamp.nsec / 1000;
        size_t length;
        if (entry.frame.rtr == busEventMark) {
            if (c.mode != Mode::raw) continue;
            length = formatBusEvent(entry.frame.data[0], secs, micros, message);
        } else {
            if (c.mode == Mode::bcm && !passes(c, entry.frame, time)) continue;
            length = formatFrame(entry.frame, secs, micros, message);
            bump(c.tally.framesOut);
            bump(server.tally.framesOut);
        }
        putStreamed(server, c, message, length);
    }
}

} // namespace

const char *modeName(Mode mode)
{
    switch (mode) {
    case Mode::noBus: return "no bus";
    case Mode::bcm: return "BCM";
    case Mode::raw: return "raw";
    case Mode::control: return "control";
    }
    return "?";
}

void clientOpened(Server &server, Client &c, int fd, const char *peer)
{
    c.reader = MessageReader();
    c.outLength = 0;
    c.holding = false;
    c.statMs = 0;
    c.subscriptions = 0;
    c.jobs = 0;
    c.closing = false;
    c.lingering = false;
    c.closeBy = 0;
    c.tally = ClientTally();
    {
        MutexGuard guard(server.lock);
        c.fd = fd;
        snprintf(c.peer, sizeof c.peer, "%s", peer);
        c.mode = Mode::noBus;
        c.bus = nullptr;
    }
    reply(server, c, "< hi >");
}

void clientRead(Server &server, Client &c, const char *bytes, size_t count, double time)
{
    while (count != 0 && !c.closing) {
        size_t used;
        const MessageReader::Verdict verdict = c.reader.take(bytes, count, used);
        bytes += used;
        count -= used;
        if (verdict == MessageReader::Verdict::message) {
            Command cmd;
            if (const char *why = parseCommand(c.reader.text(), c.reader.length(), cmd))
                refuse(server, c, "%s", why);
            else
                handle(server, c, cmd, time);
        } else if (verdict == MessageReader::Verdict::overlong) {
            bump(server.tally.closedOverlong);
            refuse(server, c, "message longer than %u bytes; closing", static_cast<unsigned>(messageLimit));
            closeSoon(c);
        } else if (verdict == MessageReader::Verdict::notProtocol) {
            bump(server.tally.closedNotProtocol);
            refuse(server, c, "not the socketcand protocol (a byte outside a message, or not printable); closing");
            closeSoon(c);
        }
    }
}

void clientService(Server &server, Client &c, double time)
{
    if (c.closing) return;
    if (c.mode == Mode::bcm && server.readWrite) runJobs(server, c, time);
    if (c.mode == Mode::control && c.statMs != 0 && time >= c.statDue) {
        char message[outLimit];
        const size_t length = formatStat(loadRelaxed(c.bus->bytesReceived),
                                         static_cast<epicsUInt32>(loadRelaxed(c.bus->messagesReceived)),
                                         loadRelaxed(c.bus->bytesSent),
                                         static_cast<epicsUInt32>(loadRelaxed(c.bus->messagesSent)),
                                         message);
        putStreamed(server, c, message, length);
        c.statDue += c.statMs * 1e-3;
        if (c.statDue < time) c.statDue = time + c.statMs * 1e-3;
    }
    drain(server, c, time);
    const epicsUInt32 dropped = exchangeRelaxed(c.feed->dropped, 0u);
    if (dropped) {
        bump(c.tally.dropped, dropped);
        bump(server.tally.framesDropped, dropped);
    }
}

double clientNextDue(const Client &c, double time)
{
    double next = 1e9;
    if (c.mode == Mode::bcm)
        for (unsigned i = 0; i < c.jobs; ++i)
            if (c.job[i].due - time < next) next = c.job[i].due - time;
    if (c.mode == Mode::control && c.statMs && c.statDue - time < next) next = c.statDue - time;
    if (c.holding && c.holdUntil - time < next) next = c.holdUntil - time;
    return next < 0 ? 0 : next;
}

void clientClosed(Server &server, Client &c)
{
    ClientFeed &f = *c.feed;
    storeSeqCst(f.bus, static_cast<t810Device *>(nullptr));
    feedQuiesce();
    DumpEntry entry;
    while (f.ring.pop(entry)) {}
    const epicsUInt32 dropped = exchangeRelaxed(f.dropped, 0u);
    if (dropped) bump(server.tally.framesDropped, dropped);
    MutexGuard guard(server.lock);
    c.fd = -1;
    c.mode = Mode::noBus;
    c.bus = nullptr;
}

} // namespace serve
} // namespace t810
