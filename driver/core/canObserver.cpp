/* canObserver.cpp: the observers' list and the configuration calls
 * (canObserver.h). */
#include "canObserver.h"
#include "t810Device.h"

t810::Observer *t810::observerList = nullptr;
epicsUInt32 t810::observersWanting[4] = {0, 0, 0, 0};

namespace {

constexpr t810::ObserverCall calls[] = {t810::wantsFrameReceived, t810::wantsFrameLoaded,
                                        t810::wantsFrameSent, t810::wantsBusEvent};

void countWanting(t810::ObserverCall call, bool on)
{
    epicsUInt32 &count = t810::observersWanting[t810::wantingIndex(call)];
    if (on)
        counterAdd(count, 1u);
    else
        counterAdd(count, ~0u);   /* one less */
}

} // namespace

void t810::observerWant(Observer *observer, ObserverCall call, bool on)
{
    epicsUInt32 wants = counterGet(observer->wants);
    epicsUInt32 changed;
    do {
        changed = on ? (wants | call) : (wants & ~static_cast<epicsUInt32>(call));
        if (changed == wants) return;
    } while (!__atomic_compare_exchange_n(&observer->wants, &wants, changed, true,
                                          __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    /* counted only once attached (attachObserver counts what it wants then) */
    for (Observer *o = linkLoad(observerList); o; o = o->next)
        if (o == observer) {
            countWanting(call, on);
            return;
        }
}

bool t810::attachObserver(Observer *observer)
{
    for (Observer *o = linkLoad(observerList); o; o = o->next)
        if (o == observer) return true;
    if (observer->busCreated) {
        for (t810Device *bus = linkLoad(pt810First); bus; bus = linkLoad(bus->next))
            if (!observer->busCreated(observer, bus)) return false;
    }
    observer->next = linkLoad(observerList);
    linkStore(observerList, observer);
    for (ObserverCall call : calls)
        if (counterGet(observer->wants) & call) countWanting(call, true);
    return true;
}

bool t810::tellBusCreated(t810Device *bus)
{
    for (Observer *o = linkLoad(observerList); o; o = o->next)
        if (o->busCreated && !o->busCreated(o, bus)) return false;
    return true;
}

void t810::tellDriverStarted()
{
    for (Observer *o = linkLoad(observerList); o; o = o->next)
        if (o->driverStarted) o->driverStarted(o);
}
