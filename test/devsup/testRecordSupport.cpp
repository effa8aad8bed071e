/* testRecordSupport.cpp: record support for the device-support tests, as
 * far as the framework's (3.14) goes where the tests need it, and the log
 * of completed processings. */
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <dbAccess.h>
#include <dbScan.h>
#include <menuConvert.h>
#include <recGbl.h>
#include <recSup.h>

#include "devsupTest.h"
#include "hostRegistry.h"
#include "hostScan.h"

namespace devsuptest {

namespace {

// What the processing threads and the test thread share. lock guards the log, the holds and the
// sequence; changed is notified after each new completion.
struct Monitor {
    std::mutex lock;
    std::condition_variable changed;
    std::map<const dbCommon *, std::vector<Completion>> log;
    // At most one gate for a record and place. passHold removes it when it is reached, so a hold
    // catches a single processing.
    std::map<std::pair<const dbCommon *, At>, cantest::Gate *> holds;
    // Counts over all records together, starting at 1, so completions of different records can be
    // put in order.
    unsigned sequence = 0;
};

Monitor &monitor()
{
    static auto *m = new Monitor;   /* never destroyed: callback threads outlive main */
    return *m;
}

// Called after the alarms were reset, so STAT and SEVR are those of this processing. The lock is
// released before the waiters are woken, which then need not wait for it.
void completed(const dbCommon *rec, long status)
{
    Monitor &m = monitor();
    {
        std::lock_guard<std::mutex> guard(m.lock);
        const char *thread = epicsThreadGetNameSelf();
        m.log[rec].push_back(Completion{status, rec->stat, rec->sevr, ++m.sequence,
                                        thread ? thread : "?"});
    }
    m.changed.notify_all();
}

// The gate is looked up and removed under the lock but passed outside it. A thread held at the
// gate with the lock taken would stop the logging of other records and the test's own look at the
// log.
void passHold(const dbCommon *rec, At where)
{
    cantest::Gate *gate = nullptr;
    {
        Monitor &m = monitor();
        std::lock_guard<std::mutex> guard(m.lock);
        auto found = m.holds.find({rec, where});
        if (found != m.holds.end()) {
            gate = found->second;
            m.holds.erase(found);
        }
    }
    if (gate) cantest::Gate::handler(gate, nullptr);
}

long io(dbCommon *rec)
{
    return entryAs<long (*)(void *)>(tableOf(rec)->io)(rec);
}

/* ---- conversions of the record types ---- */

bool slopeOrLinear(epicsEnum16 linr)
{
    return linr == menuConvertSLOPE || linr == menuConvertLINEAR;
}

epicsInt32 roundSaturated(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= INT_MAX) return INT_MAX;
    if (v <= INT_MIN) return INT_MIN;
    return static_cast<epicsInt32>(std::lround(v));
}

// The sum is made in double, so RVAL plus ROFF cannot overflow. ASLO 0 means no scaling, not a
// factor of zero. With RVAL 100, ROFF 20, ASLO 2, AOFF 5, ESLO 0.5 and EOFF 1 on a linear record:
// 120, 240, 245, then 123.5.
void convertInput(aiRecord &r)
{
    double v = static_cast<double>(r.rval) + static_cast<double>(r.roff);
    if (r.aslo != 0) v *= r.aslo;
    v += r.aoff;
    if (slopeOrLinear(r.linr)) v = v * r.eslo + r.eoff;
    r.val = v;
    r.udf = std::isnan(v);
}
void convertInput(biRecord &r)
{
    r.val = r.rval ? 1 : 0;
    r.udf = FALSE;
}
// The device leaves the field at its place in the word and SHFT brings it down: RVAL 0x30 with
// SHFT 4 gives 3.
void convertInput(mbbiRecord &r)
{
    r.val = static_cast<epicsEnum16>(r.rval >> r.shft);
    r.udf = FALSE;
}
void convertInput(mbbiDirectRecord &r)
{
    r.val = static_cast<epicsUInt16>(r.rval >> r.shft);
    r.udf = FALSE;
}
// The device support writes VAL itself, so there is no raw value to convert.
void convertInput(stringinRecord &) {}

// Undoes the steps of the ai conversion in reverse order: 123.5 with the same fields gives 245,
// 240, 120 and RVAL 100. An ESLO of 0 yields 0 instead of a division by zero, and ASLO 0 again
// means no scaling.
void convertOutput(aoRecord &r)
{
    r.oval = r.val;
    double v = r.oval;
    if (slopeOrLinear(r.linr)) v = r.eslo != 0 ? (v - r.eoff) / r.eslo : 0;
    v -= r.aoff;
    if (r.aslo != 0) v /= r.aslo;
    v -= static_cast<double>(r.roff);
    r.rval = roundSaturated(v);
}
// With a mask, RVAL is the whole mask or 0, so VAL 1 with mask 0x08 gives 0x08; without one VAL is
// passed on as it is.
void convertOutput(boRecord &r)
{
    r.rval = r.mask ? (r.val ? r.mask : 0) : r.val;
}
// VAL is widened to 32 bits before the shift, so bits moved above the sixteenth are kept.
void convertOutput(mbboRecord &r)
{
    r.rval = static_cast<epicsUInt32>(r.val) << r.shft;
}
void convertOutput(mbboDirectRecord &r)
{
    r.rval = static_cast<epicsUInt32>(r.val) << r.shft;
}

/* process: the device's I/O routine with PACT handling. A routine that
 * sets PACT has started asynchronous processing, completed later by a
 * second call with PACT set. */
template <class R>
long process(dbCommon *rec)
{
    R &r = *reinterpret_cast<R *>(rec);
    passHold(rec, At::beforeIo);
    // Read before the device routine, which may set PACT itself. It tells a first call from the
    // one that completes an asynchronous processing.
    const bool wasActive = rec->pact;
    if constexpr (isOutput<R>) {
        // Not repeated on the completing call: a VAL put in the meantime must not change the RVAL
        // of the processing under way.
        if (!wasActive) convertOutput(r);
    }
    const long deviceStatus = io(rec);
    passHold(rec, At::afterIo);
    // The routine has just set PACT: nothing is logged, the alarms stay pending and PACT remains
    // set until the second call. If none comes, as for a record that failed to initialise, the
    // record stays active for good.
    if (!wasActive && rec->pact) return 0;
    rec->pact = TRUE;
    // For inputs, 0 asks for the conversion and 2 means success without it, returned as 0. Another
    // status, such as -1 after a time-out, leaves VAL and UDF alone.
    long status = deviceStatus;
    if constexpr (!isOutput<R>) {
        if (status == 0)
            convertInput(r);
        else if (status == 2)
            status = 0;
    }
    recGblResetAlarms(rec);
    // Logs the device's own status, so a test can still see the 2 that process turns into 0.
    completed(rec, deviceStatus);
    // Cleared after the log entry, so a test woken by the entry may still find PACT set for a
    // moment.
    rec->pact = FALSE;
    return status;
}

template <class R>
struct rset supportOf()
{
    struct rset s = {};
    s.number = 17;
    s.process = reinterpret_cast<RECSUPFUN>(reinterpret_cast<void (*)()>(process<R>));
    return s;
}

void markDone(CALLBACK *pcallback)
{
    static_cast<cantest::Counter *>(pcallback->user)->add();
}

void timerDone(void *done)
{
    static_cast<cantest::Counter *>(done)->add();
}

// Set aside for flushTransmit, which counts data frames of this identifier; a test sending it on
// its own would upset that count.
constexpr unsigned markerId = 0x7FE;

template <class R>
dbCommon *makeKind(const std::string &name, const std::string &link, epicsEnum16 scan)
{
    return common(makeRecord<R>(name, link, scan));
}
template <class R>
DBLINK &linkOfKind(dbCommon *rec)
{
    return linkOf(*reinterpret_cast<R *>(rec));
}
// The status of a good initialisation is no parameter, as it follows from the direction: 2 for
// outputs, 0 for inputs. noBus fills two neighbouring fields.
template <class R>
KindInfo kindInfo(const char *kind, const char *messageName, bool bitKind, long noBus, long requestSent)
{
    const long initialised = isOutput<R> ? 2 : 0;
    return {kind, messageName, isOutput<R> ? "OUT" : "INP", isOutput<R>, bitKind,
            initialised, noBus, noBus, requestSent, makeKind<R>, linkOfKind<R>};
}

} // namespace

// The last two numbers of a row are the statuses without a bus and after a request has been sent.
// The list is built at the first call and never freed, so the reference stays valid.
const std::vector<KindInfo> &canKinds()
{
    static const auto *kinds = new std::vector<KindInfo>{
        kindInfo<aiRecord>("ai", "devAiCan", false, 2, 0),
        kindInfo<aoRecord>("ao", "devAoCan", false, -1, 0),
        kindInfo<biRecord>("bi", "devBiCan", true, 2, 2),
        kindInfo<boRecord>("bo", "devBoCan", true, -1, 0),
        kindInfo<mbbiRecord>("mbbi", "devMbbiCan", true, 2, 2),
        kindInfo<mbboRecord>("mbbo", "devMbboCan", true, -1, 0),
        kindInfo<mbbiDirectRecord>("mbbiDirect", "devMbbiDirectCan", true, 2, 2),
        kindInfo<mbboDirectRecord>("mbboDirect", "devMbboDirectCan", true, -1, 0),
        kindInfo<stringinRecord>("stringin", "devSiCan", false, -1, 0),
    };
    return *kinds;
}

template <class R>
struct rset *recordSupport()
{
    static struct rset *s = new struct rset(supportOf<R>());
    return s;
}
// The template's body is visible only here, so each record type the tests use must be instantiated
// by name; a new type needs its own line.
template struct rset *recordSupport<aiRecord>();
template struct rset *recordSupport<aoRecord>();
template struct rset *recordSupport<biRecord>();
template struct rset *recordSupport<boRecord>();
template struct rset *recordSupport<mbbiRecord>();
template struct rset *recordSupport<mbboRecord>();
template struct rset *recordSupport<mbbiDirectRecord>();
template struct rset *recordSupport<mbboDirectRecord>();
template struct rset *recordSupport<stringinRecord>();

Table *findTable(const char *name)
{
    return reinterpret_cast<Table *>(host::findDset(name));
}

// The text is cut to 255 characters if it is longer.
std::string format(const char *pattern, ...)
{
    char text[256];
    va_list args;
    va_start(args, pattern);
    vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// A deque does not move its elements when it grows, so the pointers handed out earlier stay valid.
// In a vector, short strings would move with their characters.
char *keptText(const std::string &text)
{
    static auto *texts = new std::deque<std::string>;   /* never destroyed */
    static auto *lock = new std::mutex;
    std::lock_guard<std::mutex> guard(*lock);
    texts->push_back(text);
    return &texts->back()[0];
}

// The stored pointer keeps the object reachable for the rest of the process, so it may be used by
// late callbacks and is not reported as leaked.
void keep(const void *object)
{
    static auto *kept = new std::vector<const void *>;   /* never destroyed */
    static auto *lock = new std::mutex;
    std::lock_guard<std::mutex> guard(*lock);
    kept->push_back(object);
}

long initRecord(dbCommon *rec)
{
    return entryAs<long (*)(void *)>(tableOf(rec)->init_record)(rec);
}

// Calls the device routine alone: no conversion, no PACT handling and no entry in the log, unlike
// process.
long callIo(dbCommon *rec)
{
    return io(rec);
}

long getIointInfo(dbCommon *rec, int command, IOSCANPVT *list)
{
    using GetIointInfo = long (*)(int, dbCommon *, IOSCANPVT *);
    return entryAs<GetIointInfo>(tableOf(rec)->get_ioint_info)(command, rec, list);
}

// Only for records whose table has six entries, since the routine is the sixth.
long specialLinconv(dbCommon *rec, int after)
{
    return entryAs<long (*)(void *, int)>(tableOf(rec)->special_linconv)(rec, after);
}

long addToIoIntr(dbCommon *rec)
{
    return hostScanIoAdd(rec);
}

void acceptInterrupts()
{
    hostSetInterruptAccept(TRUE);
}

void scanOnce(dbCommon *rec)
{
    dbScanLock(rec);
    dbProcess(rec);
    dbScanUnlock(rec);
}

// Returns a copy made under the lock, so the caller can go through it while other threads add to
// the log. A record that never completed gives an empty list.
std::vector<Completion> completionsOf(const dbCommon *rec)
{
    Monitor &m = monitor();
    std::lock_guard<std::mutex> guard(m.lock);
    auto found = m.log.find(rec);
    return found == m.log.end() ? std::vector<Completion>() : found->second;
}

// count is the total since the record was made, not the number still to come: after one
// completion, the next is awaited with 2. Returns false when the time is over.
bool waitCompletions(const dbCommon *rec, size_t count, double seconds)
{
    Monitor &m = monitor();
    std::unique_lock<std::mutex> guard(m.lock);
    return m.changed.wait_for(guard, std::chrono::duration<double>(seconds),
                              [&] { return m.log[rec].size() >= count; });
}

// Must be set before the processing reaches the place; a second call for the same record and place
// replaces the gate.
void holdNext(const dbCommon *rec, At where, cantest::Gate *gate)
{
    Monitor &m = monitor();
    std::lock_guard<std::mutex> guard(m.lock);
    m.holds[{rec, where}] = gate;
}

// Requests of one priority are served in order by its callback thread, so once the marker has run,
// those queued before it are done. A failed assertion returns from this helper only, not from the
// calling test.
void drainCallbacks(int priority)
{
    /* kept: the callback thread may still be at them when the wait is over */
    auto *done = new cantest::Counter;
    auto *request = new CALLBACK{markDone, priority, done, nullptr};
    keep(done);
    keep(request);
    callbackRequest(request);
    ASSERT_TRUE(done->waitFor(1)) << "callbacks of priority " << priority << " did not drain";
}

// Timers expire in the order of their times, so those due before delay have run when this one
// does. Their expiry may have queued processing, hence the callbacks are drained last.
void drainTimers(double delay)
{
    auto *done = new cantest::Counter;
    keep(done);
    epicsTimerId timer = epicsTimerQueueCreateTimer(canTimerQ, timerDone, done);
    ASSERT_NE(timer, nullptr);
    keep(timer);
    epicsTimerStartDelay(timer, delay);
    ASSERT_TRUE(done->waitFor(1)) << "the timer queue did not reach " << delay << " s";
    drainAllCallbacks();
}

void flushTransmit(t810Device *bus, const sim::Node &node)
{
    // Markers of earlier calls are still in the node's list, so the wait is for one more than
    // there were.
    const size_t before = dataFramesOf(node, markerId).size();
    canFrame marker{};
    marker.identifier = markerId;
    marker.rtr = canDataFrame;
    ASSERT_EQ(canWrite(bus, &marker, patience), 0);
    /* the node's receipt is a change of the simulation */
    ASSERT_TRUE(sim::waitUntil([&] { return dataFramesOf(node, markerId).size() > before; }, patience));
}

cantest::Counter &watchFrames(t810Device *bus, unsigned identifier)
{
    auto *watch = new cantest::Counter;
    keep(watch);
    // EXPECT and not ASSERT, as a function that returns a value cannot use the latter.
    EXPECT_EQ(canMessage(bus, identifier, cantest::countFrame, watch), 0);
    return *watch;
}

// Runs the handlers on the calling thread, in the order of the list. next is read after the
// handler returns, so a handler must not free its own entry.
void dispatchAsReceiveThread(t810Device *bus, const canFrame &frame)
{
    for (canCallbackEntry *e = bus->messageHandlers[frame.identifier]; e; e = e->next)
        e->handler.msg(e->user, &frame);
}

// A remote frame can have the same identifier as a data frame, so both are compared. The order of
// receipt is kept.
std::vector<sim::Frame> dataFramesOf(const sim::Node &node, unsigned id)
{
    std::vector<sim::Frame> frames;
    for (const sim::Frame &f : node.received())
        if (f.id == id && !f.remote) frames.push_back(f);
    return frames;
}

std::vector<sim::Frame> remoteFramesOf(const sim::Node &node, unsigned id)
{
    std::vector<sim::Frame> frames;
    for (const sim::Frame &f : node.received())
        if (f.id == id && f.remote) frames.push_back(f);
    return frames;
}

} // namespace devsuptest
