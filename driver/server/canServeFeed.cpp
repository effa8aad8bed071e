/* canServeFeed.cpp: the producers' side of the network server's feed
 * (canServeFeed.h). */
#include <time.h>

#include <epicsThread.h>

#include "canObserver.h"
#include "canServeFeed.h"

namespace t810 {
namespace serve {

Feed *feedLive = nullptr;
epicsUInt32 feedUsers = 0;

/* The client whose "send" the server's thread is writing: a client does
 * not get its own frames back, as a SocketCAN socket does not. */
thread_local ClientFeed *ownSender = nullptr;

namespace {

bool wants(const ClientFeed &c, const canFrame &frame)
{
    if (loadRelaxed(c.takesAll)) return true;
    const unsigned id = frame.identifier & 0x7FFu;
    return (loadRelaxed(c.wanted[id / 32]) >> (id % 32)) & 1u;
}

void stamp(DumpEntry &entry)
{
    /* the clock itself: epicsTimeGetCurrent takes the framework's time
     * lock, which neither the receive thread nor an interrupt may wait on;
     * kept as POSIX time, which the protocol writes (no conversion to the
     * framework's epoch and back on the receive path) */
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    entry.stamp.secPastEpoch = static_cast<epicsUInt32>(now.tv_sec);
    entry.stamp.nsec = static_cast<epicsUInt32>(now.tv_nsec);
}

/* events: frames only for clients taking every frame; skip: a client
 * not to feed (the sender of the frame), or null */
void push(t810Device *bus, const DumpEntry &entry, bool event, const ClientFeed *skip)
{
    /* counted in before the feed is looked at: see feedQuiesce */
    addSeqCst(feedUsers, 1u);
    if (Feed *seen = loadSeqCst(feedLive)) {
        for (unsigned i = 0; i < seen->clients; ++i) {
            ClientFeed &c = seen->client[i];
            if (loadSeqCst(c.bus) != bus || &c == skip) continue;
            if (event ? !loadRelaxed(c.takesAll) : !wants(c, entry.frame))
                continue;
            if (!c.ring.push(entry)) addRelaxed(c.dropped, 1u);
        }
    }
    subtractRelease(feedUsers, 1u);
}

} // namespace

void feedCapture(t810Device *bus, const canFrame &frame)
{
    DumpEntry entry;
    stamp(entry);
    entry.frame = frame;
    push(bus, entry, false, nullptr);
}

void feedSent(t810Device *bus, const canFrame &frame)
{
    DumpEntry entry;
    stamp(entry);
    entry.frame = frame;
    push(bus, entry, false, ownSender);
}

void feedEvent(t810Device *bus, epicsInt32 status)
{
    DumpEntry entry = {};
    stamp(entry);
    entry.frame.rtr = busEventMark;
    entry.frame.data[0] = static_cast<epicsUInt8>(status);
    push(bus, entry, true, nullptr);
}

namespace {

void observedReceived(Observer *, t810Device *bus, const canFrame &frame)
{
    serveFrameReceived(bus, frame);
}

void observedLoaded(Observer *, t810Device *bus, const canFrame &frame)
{
    serveFrameSent(bus, frame);
}

/* The bus's status as its signal handlers are told it; the other events
 * are no status change of the controller's. */
void observedEvent(Observer *, t810Device *bus, BusEvent event, BusState)
{
    switch (event) {
    case BusEvent::busOff: serveBusEvent(bus, canBusOff); break;
    case BusEvent::errorWarning: serveBusEvent(bus, canBusError); break;
    case BusEvent::errorActive: serveBusEvent(bus, canBusOk); break;
    default: break;
    }
}

Observer feedObserver = {nullptr, nullptr, observedReceived, observedLoaded, nullptr,
                         observedEvent, 0, nullptr};
const bool feedAttached = attachObserver(&feedObserver);

} // namespace

void feedPublish(Feed *feed)
{
    const bool on = feed != nullptr;
    if (on) storeSeqCst(feedLive, feed);
    observerWant(&feedObserver, wantsFrameReceived, on);
    observerWant(&feedObserver, wantsFrameLoaded, on);
    observerWant(&feedObserver, wantsBusEvent, on);
    if (!on) storeSeqCst(feedLive, feed);
}

void feedQuiesce()
{
    while (loadSeqCst(feedUsers) != 0) epicsThreadSleep(0.001);
}

} // namespace serve
} // namespace t810
