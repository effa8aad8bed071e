/* stressWatch.cpp: the "StressWatch" device support. Each record of the
 * database forwards (FLNK) to a bo record of this kind whose OUT names it;
 * the watcher's write runs at the end of every completed processing of the
 * watched record, in the thread that processed it and under its lock, and
 * notes the alarm it completed with. */
#include <cstdio>
#include <cstring>
#include <deque>

#include <alarm.h>
#include <boRecord.h>
#include <dbCommon.h>
#include <devSup.h>
#include <link.h>

#include "stress.h"
#include "support/testIoc.h"

#include <epicsExport.h>

namespace stress {

/* One watched record. */
struct Watched {
    dbCommon *record = nullptr;
    int bus = 0;
    bool canRecord = false;                      /* DTYP CAN: bus events reach it */
    bool waits = true;                           /* has a time-out: must end without alarm */
    std::atomic<unsigned long> processings{0};
    std::atomic<unsigned long> alarm9{0};
    /* the bus's stop spells at its last processing, and the alarm-9
     * processings outside stops: on a stopped bus every processing takes
     * alarm 9, not once a bus event */
    std::atomic<unsigned long> spellsSeen{0};
    std::atomic<unsigned long> eventAlarm9{0};
    std::atomic<std::uint64_t> cleanEpoch{0};   /* the fault epoch at its last alarm-free end */
    std::atomic<std::uint64_t> endEpoch{0};     /* ... at its last end */
    std::atomic<unsigned> lastAlarm{0};          /* STAT << 8 | SEVR of its last processing */
};

namespace {

/* Filled during iocInit (one thread), read by everyone afterwards. */
std::deque<Watched> &watchedList()
{
    static auto *list = new std::deque<Watched>;   /* never destroyed: records outlive main */
    return *list;
}

/* The OUT text: "<record> <kind>", kind "can" (a CAN record with a
 * time-out), "nowait" (a CAN record without: on a busy bus its writes
 * fail, so it only has to process) or "status" (a TIP810 status bit). */
long initWatch(void *record)
{
    boRecord &rec = *static_cast<boRecord *>(record);
    if (rec.out.type != INST_IO || !rec.out.value.instio.string)
        return S_dev_badOutType;
    char name[64] = {}, kind[16] = {};
    const char *text = rec.out.value.instio.string;
    if (*text == '@')
        ++text;
    if (std::sscanf(text, "%63s %15s", name, kind) != 2)
        return S_dev_badOutType;
    dbCommon *watched = cantest::iocRecord(name);
    int bus = -1;
    if (!watched || std::sscanf(name, "s%d:", &bus) != 1 || bus < 0 || bus >= busCount)
        return S_dev_badOutType;
    watchedList().emplace_back();
    Watched &w = watchedList().back();
    w.record = watched;
    w.bus = bus;
    w.canRecord = std::strcmp(kind, "can") == 0 || std::strcmp(kind, "nowait") == 0;
    w.waits = std::strcmp(kind, "nowait") != 0;
    rec.dpvt = &w;
    return 2;   /* no conversion */
}

long writeWatch(void *record)
{
    boRecord &rec = *static_cast<boRecord *>(record);
    Watched *w = static_cast<Watched *>(rec.dpvt);
    if (!w)
        return -1;
    /* the watched record's lock is held: its alarm is the one it completed with */
    const epicsEnum16 stat = w->record->stat;
    w->lastAlarm = (static_cast<unsigned>(stat) << 8) | w->record->sevr;
    w->processings++;
    /* in a stop, or the first processing since one began (the stop's own
     * processing of every record may come after the restart, and a request
     * refused in it ends at its time-out) */
    const unsigned long spells = bus(w->bus).stopSpells.load();
    const unsigned long seen = w->spellsSeen.exchange(spells);
    const bool byStop = (spells & 1) != 0 || seen != spells;
    if (stat == COMM_ALARM) {
        w->alarm9++;
        if (!byStop)
            w->eventAlarm9++;
        if (!w->canRecord)
            violation("%s: alarm 9, but it is no CAN record", w->record->name);
    }
    const std::uint64_t epoch = bus(w->bus).faultEpoch.load();
    markEpoch(w->endEpoch, epoch);
    if (stat == NO_ALARM)
        markEpoch(w->cleanEpoch, epoch);
    return 0;
}

struct WatchTable {
    long number;
    DEVSUPFUN report, init, init_record, get_ioint_info, write;
};

template <class F>
DEVSUPFUN entry(F f)
{
    return reinterpret_cast<DEVSUPFUN>(reinterpret_cast<void (*)()>(f));
}

} // namespace

void checkAlarmsAgainstBusEvents()
{
    for (Watched &w : watchedList()) {
        /* read the events after the alarms: an event counted late only errs
         * on the safe side */
        const unsigned long alarms = w.eventAlarm9.load();
        /* a stop's own processing of the record may end after the restart,
         * behind another processing that took the stop's first credit
         * above: one more for each stop that ended */
        const unsigned long events = bus(w.bus).busEvents.load() + bus(w.bus).stopSpells.load() / 2;
        if (alarms > events)
            violation("%s: %lu processings with alarm 9, but only %lu bus events and ended stops on %s",
                      w.record->name, alarms, events, busName(w.bus));
    }
}

bool recordsClean(int b, std::uint64_t epoch, std::string *lagging)
{
    for (Watched &w : watchedList()) {
        if (w.bus == b && (w.waits ? w.cleanEpoch : w.endEpoch).load() < epoch) {
            if (lagging) {
                const unsigned alarm = w.lastAlarm.load();
                char text[160];
                std::snprintf(text, sizeof text, "%s (%s; %lu processings, the last with alarm %u)",
                              w.record->name, w.waits ? "an alarm-free end due" : "an end due",
                              w.processings.load(), alarm >> 8);
                *lagging = text;
            }
            return false;
        }
    }
    return true;
}

std::vector<unsigned long> alarm9Counts(int b)
{
    std::vector<unsigned long> counts;
    for (Watched &w : watchedList())
        if (w.bus == b && w.canRecord)
            counts.push_back(w.eventAlarm9.load());
    return counts;
}

std::vector<std::string> recordNames(int b)
{
    std::vector<std::string> names;
    for (Watched &w : watchedList())
        if (w.bus == b && w.canRecord)
            names.push_back(w.record->name);
    return names;
}

unsigned long recordProcessings()
{
    unsigned long n = 0;
    for (Watched &w : watchedList())
        n += w.processings.load();
    return n;
}

bool caughtUpWithStops(int b)
{
    const unsigned long spells = bus(b).stopSpells.load();
    if (spells & 1)
        return false;
    for (Watched &w : watchedList())
        if (w.bus == b && w.spellsSeen.load() != spells)
            return false;
    return true;
}

} // namespace stress

extern "C" {
stress::WatchTable devStressWatch = {
    5, nullptr, nullptr, stress::entry(stress::initWatch), nullptr, stress::entry(stress::writeWatch),
};
epicsExportAddress(dset, devStressWatch);
}

