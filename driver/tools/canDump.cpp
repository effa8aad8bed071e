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
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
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
#include "t810Guard.h"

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

/* Lines are gathered and written a batch at a time, so that a failed write
 * tells exactly which lines reached the output. */
struct Batch {
    static constexpr size_t size = 8192;
    static constexpr unsigned most = 256;
    char text[size];
    size_t used;
    unsigned lines;
    size_t ends[most];          /* where each line ends in text */
};

} // namespace

struct t810::DumpSession {
    t810Device *bus;
    DumpFilters filters;
    epicsUInt32 count;          /* frames to write; 0: until stopped */
    FILE *out;                  /* stdout: the console */
    char *file;                 /* the file's name; null for the console */
    epicsEventId wake;          /* signalled with stop */
    epicsEventId finished;      /* signalled once the thread is done */
    epicsInt32 stop;            /* asked to end */
    epicsUInt32 dropped;        /* frames the ring had no room for, not said yet */
    int fd;                     /* the file's descriptor; -1 for the console */
    int writeError;             /* errno of the first failed write; 0 while none */
    /* under listLock */
    DumpSession *next;
    int holders;
    bool ended;
    Batch batch;                /* the thread's */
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

/* Producers count themselves in before they look at the pointer: see
 * withdraw. Never waits: the entry goes into the ring or is counted as
 * dropped. Safe in interrupt context: the clock itself and the ring. */
void capture(t810Device *bus, const canFrame &frame, t810::DumpKind kind,
             bool passed(const DumpSession &, const canFrame &))
{
    DumpSlot &slot = slots.entry(bus);
    addSeqCst(slot.users, 1u);
    DumpSession *s = loadSeqCst(slot.session);
    if (s && passed(*s, frame)) {
        t810::DumpEntry entry;
        /* the clock itself: epicsTimeGetCurrent takes the framework's time
         * lock, which the receive thread must not wait on */
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        epicsTimeFromTimespec(&entry.stamp, &now);
        entry.frame = frame;
        entry.kind = kind;
        if (!s->ring.push(entry))
            addRelaxed(s->dropped, 1u);
    }
    subtractRelease(slot.users, 1u);
}

bool framePasses(const DumpSession &s, const canFrame &frame)
{
    return s.filters.passes(frame);
}

bool errorPasses(const DumpSession &s, const canFrame &frame)
{
    return s.filters.passesError(frame.identifier);
}

bool errorFrameOf(t810::BusEvent event, t810::BusState from, canFrame &frame);

/* The receive thread, for every frame it takes. */
void received(t810::Observer *, t810Device *bus, const canFrame &frame)
{
    capture(bus, frame, t810::DumpKind::received, framePasses);
}

/* canWrite, for every frame it is about to load. */
void loaded(t810::Observer *, t810Device *bus, const canFrame &frame)
{
    capture(bus, frame, t810::DumpKind::sent, framePasses);
}

/* A bus event, as the error frame can-utils would log for it (also in
 * interrupt context). */
void busEvent(t810::Observer *, t810Device *bus, t810::BusEvent event, t810::BusState before)
{
    canFrame frame;
    if (errorFrameOf(event, before, frame)) capture(bus, frame, t810::DumpKind::error, errorPasses);
}

/* told of frames and events while a dump runs (wants, under listLock) */
t810::Observer dumpObserver = {makeSlot, nullptr, received, loaded, nullptr, busEvent, 0, nullptr};
/* attached when the library is loaded, before any bus is created */
const bool dumpAttached = t810::attachObserver(&dumpObserver);

/* Under listLock: the frame paths and bus events reach the dumps while one
 * runs. */
void wantFrames(bool on)
{
    t810::observerWant(&dumpObserver, t810::wantsFrameReceived, on);
    t810::observerWant(&dumpObserver, t810::wantsFrameLoaded, on);
    t810::observerWant(&dumpObserver, t810::wantsBusEvent, on);
}

/* ---- the list ---------------------------------------------------------- */

epicsThreadOnceId listOnce = EPICS_THREAD_ONCE_INIT;
epicsMutexId listLock = nullptr;
DumpSession *sessions = nullptr;

/* what a dump's thread wrote and dropped */
struct Tally {
    epicsUInt32 written;        /* whole lines that reached the output */
    epicsUInt32 lost;           /* taken from the ring, not written: the output failed */
    epicsUInt32 dropped;
};

/* linux/can/error.h, as can-utils logs an error frame: the flag and the
 * class in the identifier, the detail in data bytes 0 to 7 */
constexpr epicsUInt32 errorFlag = 0x20000000u;
constexpr epicsUInt16 errorControllerClass = 0x0004;   /* CAN_ERR_CRTL, detail in data[1] */
constexpr epicsUInt16 errorBusOffClass = 0x0040;       /* CAN_ERR_BUSOFF */
constexpr epicsUInt16 errorRestartedClass = 0x0100;    /* CAN_ERR_RESTARTED */
constexpr epicsUInt8 controllerRxOverflow = 0x01;      /* CAN_ERR_CRTL_RX_OVERFLOW */
constexpr epicsUInt8 controllerRxWarning = 0x04;       /* CAN_ERR_CRTL_RX_WARNING */
constexpr epicsUInt8 controllerTxWarning = 0x08;       /* CAN_ERR_CRTL_TX_WARNING */
constexpr epicsUInt8 controllerActive = 0x40;          /* CAN_ERR_CRTL_ACTIVE */

/* The error frame of an event, false for an event can-utils has none for
 * (start-up, a stop). The class goes into the identifier. */
bool errorFrameOf(t810::BusEvent event, t810::BusState from, canFrame &frame)
{
    using t810::BusEvent;
    frame = canFrame{};
    frame.length = 8;
    switch (event) {
    case BusEvent::errorWarning:
        /* the status register does not say which count reached the limit */
        frame.identifier = errorControllerClass;
        frame.data[1] = controllerRxWarning | controllerTxWarning;
        return true;
    case BusEvent::busOff:
        frame.identifier = errorBusOffClass;
        return true;
    case BusEvent::errorActive:
        if (from == t810::stateBusOff) {
            frame.identifier = errorRestartedClass;
            return true;
        }
        if (from == t810::stateErrorWarning) {
            frame.identifier = errorControllerClass;
            frame.data[1] = controllerActive;
            return true;
        }
        return false;
    case BusEvent::receiveOverrun:
        frame.identifier = errorControllerClass;
        frame.data[1] = controllerRxOverflow;
        return true;
    case BusEvent::restarted:
    case BusEvent::reset:
        frame.identifier = errorRestartedClass;
        return true;
    case BusEvent::started:
    case BusEvent::stopped:
        break;
    }
    return false;
}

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
    storeRelease(s->stop, 1);
    epicsEventSignal(s->wake);
}

/* Waits for the end of a session held by holdAndStop, then lets go of it;
 * false when it had not ended within endSeconds. */
bool awaitEnd(DumpSession *s)
{
    const bool ended = epicsEventWaitWithTimeout(s->finished, endSeconds) == epicsEventWaitOK;
    if (ended) epicsEventSignal(s->finished);   /* for any other waiter */
    bool last;
    {
        MutexGuard guard(listLock);
        last = --s->holders == 0 && s->ended;
    }
    if (last) destroy(s);
    return ended;
}

/* Exit hook: every dump not yet asked to end writes its rest. */
void stopAll(void *)
{
    for (;;) {
        DumpSession *s;
        {
            MutexGuard guard(listLock);
            s = sessions;
            while (s && loadAcquire(s->stop)) s = s->next;
            if (s) holdAndStop(s);
        }
        if (!s) return;
        awaitEnd(s);
    }
}

/* ---- the dump's thread ------------------------------------------------- */

/* The entry's line, as candump -L writes it with its direction mark: the
 * IOC's own frames " T", received frames and error events " R". */
size_t formatEntry(const DumpSession &s, const t810::DumpEntry &entry, char *line, size_t size)
{
    /* an error frame: 8 digits, '#' and 16 digits */
    char text[t810::frameTextSize > 26 ? t810::frameTextSize : 26];
    if (entry.kind == t810::DumpKind::error) {
        snprintf(text, sizeof text, "%08X#", static_cast<unsigned>(errorFlag | entry.frame.identifier));
        for (unsigned i = 0; i < 8; ++i)
            snprintf(text + 9 + 2 * i, sizeof text - 9 - 2 * i, "%02X", entry.frame.data[i]);
    } else {
        char frameText[t810::frameTextSize];
        t810::formatFrameText(entry.frame, frameText);
        memcpy(text, frameText, sizeof frameText);
    }
    const int n = snprintf(line, size, "(%lu.%06lu) %s %s %c\n",
                           static_cast<unsigned long>(entry.stamp.secPastEpoch) + POSIX_TIME_AT_EPICS_EPOCH,
                           static_cast<unsigned long>(entry.stamp.nsec / 1000), s.bus->busName, text,
                           entry.kind == t810::DumpKind::sent ? 'T' : 'R');
    if (n < 0) return 0;
    if (static_cast<size_t>(n) < size) return static_cast<size_t>(n);
    /* a bus name too long for the line: cut, but still a line */
    line[size - 2] = '\n';
    return size - 1;
}

/* The whole text, or as much as the output took before it failed (errno
 * then set in failure). */
size_t writeOut(DumpSession &s, const char *text, size_t length, int &failure)
{
    failure = 0;
    if (s.fd < 0) {
        const size_t done = fwrite(text, 1, length, s.out);
        if (fflush(s.out) != 0 || done < length) {
            failure = errno ? errno : EIO;
            return 0;
        }
        return done;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(s.fd, text + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

/* The batch out: whole lines written are counted written, the rest lost;
 * a line cut by the failure is taken back out of a file where it can be,
 * and the failure said, once. */
void flushBatch(DumpSession &s, Batch &b, Tally &tally)
{
    if (b.lines == 0) return;
    int failure = 0;
    const size_t done = writeOut(s, b.text, b.used, failure);
    unsigned whole = 0;
    while (whole < b.lines && b.ends[whole] <= done) ++whole;
    tally.written += whole;
    tally.lost += b.lines - whole;
    if (failure) {
        const size_t kept = whole ? b.ends[whole - 1] : 0;
        if (s.fd >= 0 && done > kept) {
            const off_t end = lseek(s.fd, 0, SEEK_CUR);
            const off_t cut = static_cast<off_t>(done - kept);
            /* a device that cannot be truncated keeps the cut line */
            if (end >= cut && ftruncate(s.fd, end - cut) != 0) {
            }
        }
        s.writeError = failure;
        printf("canDump %s: writing %s%s%s failed: %s; the frames from here on are lost\n",
               s.bus->busName, s.file ? "'" : "the console", s.file ? s.file : "", s.file ? "'" : "",
               strerror(failure));
        fflush(stdout);
    }
    b.used = 0;
    b.lines = 0;
}

/* Writes what the ring holds, up to the count, and says what was dropped;
 * true once the count is written. After a failed write the entries are
 * taken and counted lost. */
bool drain(DumpSession &s, Tally &tally, Batch &b)
{
    t810::DumpEntry entry;
    const auto handled = [&] { return tally.written + tally.lost + b.lines; };
    while ((s.count == 0 || handled() < s.count) && s.ring.pop(entry)) {
        if (s.writeError) {
            ++tally.lost;
            continue;
        }
        char line[256];
        const size_t length = formatEntry(s, entry, line, sizeof line);
        if (b.used + length > Batch::size || b.lines == Batch::most) flushBatch(s, b, tally);
        if (s.writeError) {
            ++tally.lost;
            continue;
        }
        memcpy(b.text + b.used, line, length);
        b.used += length;
        b.ends[b.lines++] = b.used;
    }
    flushBatch(s, b, tally);
    const epicsUInt32 dropped = exchangeRelaxed(s.dropped, 0u);
    if (dropped != 0) {
        tally.dropped += dropped;
        printf("canDump %s: %u frames dropped, the output did not keep up\n", s.bus->busName,
               static_cast<unsigned>(dropped));
        fflush(stdout);
    }
    return s.count != 0 && tally.written + tally.lost >= s.count;
}

/* No producer reaches the session once this returns. */
void withdraw(DumpSession &s)
{
    DumpSlot &slot = slots.entry(s.bus);
    storeSeqCst(slot.session, static_cast<DumpSession *>(nullptr));
    while (loadSeqCst(slot.users) != 0)
        epicsThreadSleep(0.001);
}

/* The thread's last step: the session off the list (a new dump of the bus
 * may start), its summary said, then its waiters woken. */
void finish(DumpSession *s, const Tally &tally)
{
    {
        MutexGuard guard(listLock);
        unlink(s);
        /* the frame paths pay nothing once no dump runs */
        if (!sessions) wantFrames(false);
    }

    char lost[120] = "";
    if (tally.lost != 0 || s->writeError != 0)
        snprintf(lost, sizeof lost, ", %u lost (the write failed: %s)", static_cast<unsigned>(tally.lost),
                 strerror(s->writeError));
    printf("canDump %s: %u frames written%s%s%s%s, %u dropped\n", s->bus->busName,
           static_cast<unsigned>(tally.written), s->file ? " to '" : "", s->file ? s->file : "",
           s->file ? "'" : "", lost, static_cast<unsigned>(tally.dropped));
    fflush(stdout);

    bool last;
    {
        MutexGuard guard(listLock);
        s->ended = true;
        epicsEventSignal(s->finished);
        last = --s->holders == 0;
    }
    if (last) destroy(s);
}

void dumpThread(void *arg)
{
    DumpSession &s = *static_cast<DumpSession *>(arg);
    Tally tally = {};
    Batch *batch = &s.batch;
    for (bool done = false; !done;) {
        /* a stop is seen before the drain that follows it */
        const bool stopping = loadAcquire(s.stop) != 0;
        done = drain(s, tally, *batch) || stopping;
        if (!done) epicsEventWaitWithTimeout(s.wake, pollSeconds);
    }
    withdraw(s);
    drain(s, tally, *batch);
    if (s.fd >= 0 && close(s.fd) != 0 && s.writeError == 0) {
        s.writeError = errno ? errno : EIO;
        t810::sayStatus("canDump", s.writeError, "closing '%s'", s.file);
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
    s->fd = -1;
    s->wake = epicsEventCreate(epicsEventEmpty);
    s->finished = epicsEventCreate(epicsEventEmpty);
    if (!s->wake || !s->finished || (file && !(s->file = copyOf(file)))) {
        destroy(s);
        return ENOMEM;
    }
    if (file) {
        s->fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (s->fd < 0) {
            const epicsInt32 status = errno;
            destroy(s);
            return status;
        }
    }
    s->holders = 1;
    if (!epicsThreadCreate("canDump", dumpPriority, epicsThreadGetStackSize(epicsThreadStackSmall),
                           dumpThread, s)) {
        if (s->fd >= 0) close(s->fd);
        destroy(s);
        return ENOMEM;
    }
    s->next = sessions;
    sessions = s;
    wantFrames(true);
    /* the session complete before a producer can see it */
    storeSeqCst(slots.entry(bus).session, s);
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
    return loadRelaxed(slots.entry(bus).session) != nullptr;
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

    epicsInt32 status;
    {
        MutexGuard guard(listLock);
        status = sessionOf(bus) ? EBUSY : start(bus, filters, static_cast<epicsUInt32>(count), file);
    }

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
        MutexGuard guard(listLock);
        s = sessionOf(bus);
        if (s) holdAndStop(s);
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
