/* canObserver.cpp: the observers' list and the configuration calls
 * (canObserver.h). */
#include "canObserver.h"
#include "t810Device.h"

// Keeps the observers in a linked list, newest first, beside a count for each call of the attached
// observers wanting it. Attaching shows an observer the existing buses, links it, then counts its
// wants; observerWant later moves bit and count together.
t810::Observer *t810::observerList = nullptr;
epicsUInt32 t810::observersWanting[4] = {0, 0, 0, 0};

namespace {

constexpr t810::ObserverCall calls[] = {t810::wantsFrameReceived, t810::wantsFrameLoaded,
                                        t810::wantsFrameSent, t810::wantsBusEvent};

void countWanting(t810::ObserverCall call, bool on)
{
    // The bit becomes an array place: wantsFrameSent, 4, counts in element 2.
    epicsUInt32 &count = t810::observersWanting[t810::wantingIndex(call)];
    if (on)
        addRelaxed(count, 1u);
    else
        addRelaxed(count, ~0u);   /* one less */
}

} // namespace

void t810::observerWant(Observer *observer, ObserverCall call, bool on)
{
    epicsUInt32 wants = loadRelaxed(observer->wants);
    epicsUInt32 changed;
    do {
        changed = on ? (wants | call) : (wants & ~static_cast<epicsUInt32>(call));
        // A repeated request leaves here, so it never counts twice.
        if (changed == wants) return;
    } while (!compareExchangeRelaxed(observer->wants, wants, changed));
    /* counted only once attached (attachObserver counts what it wants then) */
    for (Observer *o = loadAcquire(observerList); o; o = o->next)
        if (o == observer) {
            countWanting(call, on);
            return;
        }
}

bool t810::attachObserver(Observer *observer)
{
    // Linking an observer already at the head again would make its next point to itself, and walks
    // would never end.
    for (Observer *o = loadAcquire(observerList); o; o = o->next)
        if (o == observer) return true;
    if (observer->busCreated) {
        for (t810Device *bus = loadAcquire(pt810First); bus; bus = loadAcquire(bus->next))
            if (!observer->busCreated(observer, bus)) return false;
    }
    // Set before the release store, so a walker reaching this observer finds the rest of the list.
    observer->next = loadAcquire(observerList);
    storeRelease(observerList, observer);
    for (ObserverCall call : calls)
        if (loadRelaxed(observer->wants) & call) countWanting(call, true);
    return true;
}

bool t810::tellBusCreated(t810Device *bus)
{
    // The first refusal ends the walk; t810Create then destroys the unlisted bus.
    for (Observer *o = loadAcquire(observerList); o; o = o->next)
        if (o->busCreated && !o->busCreated(o, bus)) return false;
    return true;
}

void t810::tellDriverStarted()
{
    for (Observer *o = loadAcquire(observerList); o; o = o->next)
        if (o->driverStarted) o->driverStarted(o);
}
