/* canDump.cpp: canDump and canDumpStop, the dump's thread, and the capture
 * on the frame paths (canDump.h).
 *
 * A dump is a session: its filters, its count, its output and its ring,
 * made by canDump and published in the bus's dump pointer. Its own thread
 * drains the ring into the output, looking every 20 ms: the producers
 * never signal it, since a signal takes the event's lock. When the output
 * cannot keep up the ring fills, the producers count what they could not
 * store, and the thread says how many frames were dropped.
 *
 * The frame paths reach the dump as an observer of the core
 * (canObserver.h), attached when the library is loaded and told of frames
 * only while a dump runs. It keeps, for each bus, the running session's
 * pointer and the count of producers inside the capture (DumpSlot, in a
 * table by bus number).
 *
 * The session ends once its count is written, when canDumpStop asks, or at
 * exit. Its thread then withdraws the pointer and waits until no producer
 * is inside the capture: the producers count themselves in the bus's
 * slot, which outlives every session, and look at the pointer only once
 * counted in, so none reaches a session after that wait. Then the thread writes the rest, closes the output and says how
 * many frames it wrote and dropped.
 *
 * The sessions are listed, one per bus at a time, under listLock; a
 * session is freed by the last of its holders (its thread, and each
 * canDumpStop waiting for its end). */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include <epicsEvent.h>
#include <epicsExit.h>
#include <epicsMutex.h>
#include <epicsThread.h>
#include <time.h>

#include <epicsTime.h>

#include "canBus.h"
#include "canDump.h"
#include "canDumpFilter.h"
#include "canDumpRing.h"
#include "canFrameText.h"
#include "canObserver.h"
#include "canSay.h"
#include "canShellError.h"
#include "t810BusTable.h"

namespace {

/* The ring holds what a saturated 1 Mbit/s bus carries in 50 ms (some
 * 21000 remote requests a second, 9000 frames of 8 bytes); the thread
 * empties it every 20 ms. */
using Ring = t810::DumpRing<1024>;
constexpr double pollSeconds = 0.02;
/* how long canDumpStop waits for a dump to write what it holds */
constexpr double endSeconds = 5.0;
/* below the record-processing threads: a dump yields to the IOC's work */
constexpr unsigned dumpPriority = epicsThreadPriorityLow;

} // namespace

struct t810::DumpSession {
    t810Device *bus;
    DumpFilters filters;
    epicsUInt32 count;          /* frames to write; 0: until stopped */
    FILE *out;                  /* stdout, or the file */
    char *file;                 /* the file's name; null for the console */
    epicsEventId wake;          /* signalled with stop */
    epicsEventId finished;      /* signalled once the thread is done */
    epicsInt32 stop;            /* asked to end */
    epicsUInt32 dropped;        /* frames the ring had no room for, not said yet */
    /* under listLock */
    DumpSession *next;
    int holders;
    bool ended;
    Ring ring;
};

namespace {

using t810::DumpSession;

/* ---- the bus's side: the capture on the frame paths -------------------- */

struct DumpSlot {
    DumpSession *session;   /* the running dump, null while none runs */
    epicsUInt32 users;      /* producers inside the capture */
};
t810::BusTable<DumpSlot> slots;

bool makeSlot(t810::Observer *, t810Device *bus)
{
    return slots.make(bus->number);
}

/* The receive thread, for every frame it takes; canWrite, for every frame
 * it is about to load. Never waits: the entry goes into the ring or is
 * counted as dropped. */
void capture(t810::Observer *, t810Device *bus, const canFrame &frame)
{
    DumpSlot &slot = slots.entry(bus);
    /* counted in before the pointer is looked at: see withdraw */
    __atomic_fetch_add(&slot.users, 1, __ATOMIC_SEQ_CST);
    DumpSession *s = __atomic_load_n(&slot.session, __ATOMIC_SEQ_CST);
    if (s && s->filters.passes(frame)) {
        t810::DumpEntry entry;
        /* the clock itself: epicsTimeGetCurrent takes the framework's time
         * lock, which the receive thread must not wait on */
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        epicsTimeFromTimespec(&entry.stamp, &now);
        entry.frame = frame;
        if (!s->ring.push(entry))
            __atomic_fetch_add(&s->dropped, 1, __ATOMIC_RELAXED);
    }
    __atomic_fetch_sub(&slot.users, 1, __ATOMIC_RELEASE);
}

/* told of frames while a dump runs (wants, under listLock) */
t810::Observer dumpObserver = {makeSlot, nullptr, capture, capture, nullptr, nullptr, 0, nullptr};
/* attached when the library is loaded, before any bus is created */
const bool dumpAttached = t810::attachObserver(&dumpObserver);

/* Under listLock: the frame paths reach the dumps while one runs. */
void wantFrames(bool on)
{
    t810::observerWant(&dumpObserver, t810::wantsFrameReceived, on);
    t810::observerWant(&dumpObserver, t810::wantsFrameLoaded, on);
}

/* ---- the list ---------------------------------------------------------- */

epicsThreadOnceId listOnce = EPICS_THREAD_ONCE_INIT;
epicsMutexId listLock = nullptr;
DumpSession *sessions = nullptr;

/* what a dump's thread wrote and dropped */
struct Tally {
    epicsUInt32 written;
    epicsUInt32 dropped;
};

void stopAll(void *);

void makeList(void *)
{
    listLock = epicsMutexCreate();
    /* dumps write their rest before the driver's exit hook resets the
     * controllers: exit hooks run newest first */
    if (listLock) epicsAtExit(stopAll, nullptr);
}

bool haveList()
{
    epicsThreadOnce(&listOnce, makeList, nullptr);
    return listLock != nullptr;
}

/* Under listLock. */
DumpSession *sessionOf(const t810Device *bus)
{
    for (DumpSession *s = sessions; s; s = s->next)
        if (s->bus == bus) return s;
    return nullptr;
}

void unlink(DumpSession *session)
{
    for (DumpSession **at = &sessions; *at; at = &(*at)->next) {
        if (*at == session) {
            *at = session->next;
            return;
        }
    }
}

void destroy(DumpSession *s)
{
    if (s->wake) epicsEventDestroy(s->wake);
    if (s->finished) epicsEventDestroy(s->finished);
    free(s->file);
    free(s);
}

/* Under listLock: a hold on the session, and the request to end it. */
void holdAndStop(DumpSession *s)
{
    ++s->holders;
    __atomic_store_n(&s->stop, 1, __ATOMIC_RELEASE);
    epicsEventSignal(s->wake);
}

/* Waits for the end of a session held by holdAndStop, then lets go of it;
 * false when it had not ended within endSeconds. */
bool awaitEnd(DumpSession *s)
{
    const bool ended = epicsEventWaitWithTimeout(s->finished, endSeconds) == epicsEventWaitOK;
    if (ended) epicsEventSignal(s->finished);   /* for any other waiter */
    epicsMutexLock(listLock);
    const bool last = --s->holders == 0 && s->ended;
    epicsMutexUnlock(listLock);
    if (last) destroy(s);
    return ended;
}

/* Exit hook: every dump not yet asked to end writes its rest. */
void stopAll(void *)
{
    for (;;) {
        epicsMutexLock(listLock);
        DumpSession *s = sessions;
        while (s && __atomic_load_n(&s->stop, __ATOMIC_ACQUIRE)) s = s->next;
        if (s) holdAndStop(s);
        epicsMutexUnlock(listLock);
        if (!s) return;
        awaitEnd(s);
    }
}

/* ---- the dump's thread ------------------------------------------------- */

void writeEntry(const DumpSession &s, const t810::DumpEntry &entry)
{
    char text[t810::frameTextSize];
    t810::formatFrameText(entry.frame, text);
    fprintf(s.out, "(%lu.%06lu) %s %s\n",
            static_cast<unsigned long>(entry.stamp.secPastEpoch) + POSIX_TIME_AT_EPICS_EPOCH,
            static_cast<unsigned long>(entry.stamp.nsec / 1000), s.bus->busName, text);
}

/* Writes what the ring holds, up to the count, and says what was dropped;
 * true once the count is written. */
bool drain(DumpSession &s, Tally &tally)
{
    t810::DumpEntry entry;
    bool wrote = false;
    while ((s.count == 0 || tally.written < s.count) && s.ring.pop(entry)) {
        writeEntry(s, entry);
        ++tally.written;
        wrote = true;
    }
    if (wrote) fflush(s.out);
    const epicsUInt32 dropped = __atomic_exchange_n(&s.dropped, 0, __ATOMIC_RELAXED);
    if (dropped != 0) {
        tally.dropped += dropped;
        printf("canDump %s: %u frames dropped, the output did not keep up\n", s.bus->busName,
               static_cast<unsigned>(dropped));
        fflush(stdout);
    }
    return s.count != 0 && tally.written >= s.count;
}

/* No producer reaches the session once this returns. */
void withdraw(DumpSession &s)
{
    DumpSlot &slot = slots.entry(s.bus);
    __atomic_store_n(&slot.session, nullptr, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&slot.users, __ATOMIC_SEQ_CST) != 0)
        epicsThreadSleep(0.001);
}

/* The thread's last step: the session off the list (a new dump of the bus
 * may start), its summary said, then its waiters woken. */
void finish(DumpSession *s, const Tally &tally)
{
    epicsMutexLock(listLock);
    unlink(s);
    /* the frame paths pay nothing once no dump runs */
    if (!sessions) wantFrames(false);
    epicsMutexUnlock(listLock);

    printf("canDump %s: %u frames written%s%s%s, %u dropped\n", s->bus->busName,
           static_cast<unsigned>(tally.written), s->file ? " to '" : "", s->file ? s->file : "",
           s->file ? "'" : "", static_cast<unsigned>(tally.dropped));
    fflush(stdout);

    epicsMutexLock(listLock);
    s->ended = true;
    epicsEventSignal(s->finished);
    const bool last = --s->holders == 0;
    epicsMutexUnlock(listLock);
    if (last) destroy(s);
}

void dumpThread(void *arg)
{
    DumpSession &s = *static_cast<DumpSession *>(arg);
    Tally tally = {};
    for (bool done = false; !done;) {
        /* a stop is seen before the drain that follows it */
        const bool stopping = __atomic_load_n(&s.stop, __ATOMIC_ACQUIRE) != 0;
        done = drain(s, tally) || stopping;
        if (!done) epicsEventWaitWithTimeout(s.wake, pollSeconds);
    }
    withdraw(s);
    drain(s, tally);
    if (s.file) {
        const bool writeFailed = ferror(s.out) != 0;
        const bool closeFailed = fclose(s.out) != 0;
        if (writeFailed || closeFailed)
            t810::sayStatus("canDump", errno ? errno : EIO, "writing '%s'", s.file);
    }
    finish(&s, tally);
}

/* ---- the start of a session ------------------------------------------- */

char *copyOf(const char *text)
{
    const size_t size = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(size));
    if (copy) memcpy(copy, text, size);
    return copy;
}

/* Under listLock; 0 once the session runs and is published. */
epicsInt32 start(t810Device *bus, const t810::DumpFilters &filters, epicsUInt32 count,
                 const char *file)
{
    void *memory = calloc(1, sizeof(DumpSession));
    if (!memory) return ENOMEM;
    DumpSession *s = static_cast<DumpSession *>(memory);
    new (&s->ring) Ring();
    s->bus = bus;
    s->filters = filters;
    s->count = count;
    s->out = stdout;
    s->wake = epicsEventCreate(epicsEventEmpty);
    s->finished = epicsEventCreate(epicsEventEmpty);
    if (!s->wake || !s->finished || (file && !(s->file = copyOf(file)))) {
        destroy(s);
        return ENOMEM;
    }
    if (file) {
        s->out = fopen(file, "a");
        if (!s->out) {
            const epicsInt32 status = errno;
            destroy(s);
            return status;
        }
    }
    s->holders = 1;
    if (!epicsThreadCreate("canDump", dumpPriority, epicsThreadGetStackSize(epicsThreadStackSmall),
                           dumpThread, s)) {
        if (file) fclose(s->out);
        destroy(s);
        return ENOMEM;
    }
    s->next = sessions;
    sessions = s;
    wantFrames(true);
    /* the session complete before a producer can see it */
    __atomic_store_n(&slots.entry(bus).session, s, __ATOMIC_SEQ_CST);
    return 0;
}

/* The bus named, or null with the reason said. */
t810Device *busOf(const char *command, const char *busName)
{
    if (busName == nullptr || *busName == '\0') {
        if (strcmp(command, "canDump") == 0)
            printf("Usage: canDump bus [filters] [count] [file]\n");
        else
            printf("Usage: canDumpStop bus\n");
        canShellCommandFailed();
        return nullptr;
    }
    t810Device *bus = nullptr;
    const epicsInt32 status = canOpen(busName, &bus);
    if (status != 0) {
        t810::sayStatus(command, status, "no bus '%s'", busName);
        return nullptr;
    }
    return bus;
}

} // namespace

bool t810::dumpRuns(const t810Device *bus)
{
    return __atomic_load_n(&slots.entry(bus).session, __ATOMIC_RELAXED) != nullptr;
}

extern "C" epicsInt32 canDump(const char *busName, const char *filterText, int count,
                              const char *file)
{
    t810Device *bus = busOf("canDump", busName);
    if (!bus) return canErrNoBus;
    t810::DumpFilters filters;
    if (const char *why = t810::parseDumpFilters(filterText, filters)) {
        printf("canDump: filters '%s' refused: %s\n  the forms: %s\n", filterText, why,
               t810::dumpFilterForms);
        canShellCommandFailed();
        return EINVAL;
    }
    if (count < 0) {
        t810::sayStatus("canDump", EINVAL,
                        "count %d: 0 dumps until canDumpStop, a number that many frames", count);
        return EINVAL;
    }
    if (file && *file == '\0') file = nullptr;
    if (!haveList()) {
        t810::sayStatus("canDump", ENOMEM, "no lock for the list of dumps");
        return ENOMEM;
    }

    epicsMutexLock(listLock);
    const epicsInt32 status =
        sessionOf(bus) ? EBUSY : start(bus, filters, static_cast<epicsUInt32>(count), file);
    epicsMutexUnlock(listLock);

    if (status == EBUSY)
        t810::sayStatus("canDump", status, "a dump of '%s' runs; canDumpStop %s ends it", busName,
                        busName);
    else if (status != 0 && file)
        t810::sayStatus("canDump", status, "cannot append to '%s'", file);
    else if (status != 0)
        t810::sayStatus("canDump", status, "no dump of '%s'", busName);
    else if (file && count > 0)
        printf("canDump %s: %d frames to '%s'\n", busName, count, file);
    else if (file)
        printf("canDump %s: frames to '%s' until canDumpStop %s\n", busName, file, busName);
    fflush(stdout);
    return status;
}

extern "C" epicsInt32 canDumpStop(const char *busName)
{
    t810Device *bus = busOf("canDumpStop", busName);
    if (!bus) return canErrNoBus;
    DumpSession *s = nullptr;
    if (haveList()) {
        epicsMutexLock(listLock);
        s = sessionOf(bus);
        if (s) holdAndStop(s);
        epicsMutexUnlock(listLock);
    }
    if (!s) {
        printf("canDumpStop: no dump runs on '%s'\n", busName);
        return 0;
    }
    if (!awaitEnd(s)) {
        printf("canDumpStop: the dump of '%s' still writes what it holds; it ends once its "
               "output takes it\n", busName);
    }
    return 0;
}
