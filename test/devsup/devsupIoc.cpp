/* devsupIoc.cpp: the device-support tests' records in the framework's
 * IOC: loading, iocInit with the library's tables wrapped, the
 * completion records and what the tests wait on. */
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <dbAccess.h>
#include <dbBase.h>
#include <initHooks.h>
#include <longoutRecord.h>
#include <registryDeviceSupport.h>

#include "devsupTest.h"
#include "support/testIoc.h"
#include "testSeams.h"

#include <epicsExport.h>

namespace devsuptest {

namespace {

/* The library's tables, as the framework finds them by name. */
const char *const libraryTables[] = {
    "devAiCan",   "devAoCan",         "devBiCan",         "devBoCan",    "devMbbiCan",
    "devMbboCan", "devMbbiDirectCan", "devMbboDirectCan", "devSiWiener", "devBiTip810",
    "devLiTip810", "devAiTip810",
};

// One record's observations and test hooks, created empty the first time the record is looked up.
// Monitor's lock guards it.
struct RecordNotes {
    InitResult init;
    std::vector<IoCall> io;
    std::vector<Completion> completions;
    // Status of the latest read or write call, kept here because the completion record runs later
    // and cannot see what the call returned.
    long lastIo = 0;
    std::function<void()> beforeInit, afterInit;
    // Each gate serves one pass; passHold clears the slot as it takes the gate.
    cantest::Gate *hold[2] = {nullptr, nullptr};   /* by At */
};

// State shared by the tests, the iocInit thread and the callback threads. The lock covers records,
// originals and sequence; beforeInterrupts and startOutput are used without it, being set before
// iocInit and read from its hook.
struct Monitor {
    std::mutex lock;
    std::condition_variable changed;
    std::map<const dbCommon *, RecordNotes> records;
    std::map<const Table *, const Table *> originals;   /* wrapped copy -> library's */
    // Counts completions over all records together, so completions of different records can be put
    // in order.
    unsigned sequence = 0;
    std::function<void()> beforeInterrupts;
    cantest::OutputCapture *startOutput = nullptr;
};

Monitor &monitor()
{
    static auto *m = new Monitor;   /* never destroyed: callback threads outlive main */
    return *m;
}

// Finds the library's table from the copy the record now points at. at() throws for a table that
// was not wrapped. The reference outlives the lock because the map holds pointers, not the tables
// themselves.
const Table &originalOf(const dbCommon *rec)
{
    Monitor &m = monitor();
    std::lock_guard<std::mutex> guard(m.lock);
    return *m.originals.at(tableOf(rec));
}

void passHold(const dbCommon *rec, At where)
{
    cantest::Gate *gate = nullptr;
    {
        Monitor &m = monitor();
        std::lock_guard<std::mutex> guard(m.lock);
        cantest::Gate *&held = m.records[rec].hold[static_cast<int>(where)];
        // Takes the gate and leaves null in one step under the lock, so that a later pass of the
        // same record is not held.
        std::swap(gate, held);
    }
    // Called after the lock is released: a thread held here would otherwise block each function
    // that needs the monitor, including those the test uses while it is held.
    if (gate) cantest::Gate::handler(gate, nullptr);
}

/* ---- the wrapped entries ---- */

long wrappedInitRecord(void *record)
{
    dbCommon *rec = static_cast<dbCommon *>(record);
    const Table &original = originalOf(rec);
    // Copied out so that the steps run without the lock. They may call functions of this file that
    // take it, and the mutex is not recursive.
    std::function<void()> before, after;
    {
        Monitor &m = monitor();
        std::lock_guard<std::mutex> guard(m.lock);
        before = m.records[rec].beforeInit;
        after = m.records[rec].afterInit;
    }
    InitResult result;
    result.called = true;
    // The difference is taken around the two steps as well, so what they allocate or release
    // through the seam counts too.
    const int allocations = seamAllocationsLive();
    {
        cantest::OutputCapture out;
        if (before) before();
        result.status = entryAs<long (*)(void *)>(original.init_record)(record);
        // Sets the failure seams back to 0 right after the call, so that a failure requested by
        // the before step does not carry over to the next record's init.
        seamFailAllocation(0);
        for (int kind = 0; kind < seamObjKinds; ++kind) seamFailCreate(static_cast<seamObjKind>(kind), 0);
        result.printed = out.text();
        // Runs after the text has been taken, so what this step prints is not counted as
        // init_record's message.
        if (after) after();
    }
    result.allocations = seamAllocationsLive() - allocations;
    Monitor &m = monitor();
    std::lock_guard<std::mutex> guard(m.lock);
    m.records[rec].init = result;
    // The record support gets the library's own status, and thus behaves as it would without the
    // wrapper.
    return result.status;
}

long wrappedIo(void *record)
{
    dbCommon *rec = static_cast<dbCommon *>(record);
    const Table &original = originalOf(rec);
    passHold(rec, At::beforeIo);
    // Taken before the call, so that an alarm already pending or a PACT already set is not put
    // down to this call.
    const epicsEnum16 nsta = rec->nsta, nsev = rec->nsev;
    const bool active = rec->pact;
    const long status = entryAs<long (*)(void *)>(original.io)(record);
    // The last flag is true when this call began an asynchronous operation: PACT went from 0 to 1.
    // In the completing pass PACT is 1 on entry, so it is false.
    const IoCall call{status, rec->nsta != nsta || rec->nsev != nsev, !active && rec->pact};
    {
        Monitor &m = monitor();
        std::lock_guard<std::mutex> guard(m.lock);
        RecordNotes &notes = m.records[rec];
        notes.io.push_back(call);
        // Must be stored before returning: the record support follows FLNK afterwards, and
        // completed() copies this status.
        notes.lastIo = status;
    }
    // Held here, the call is already in ioCallsOf but the completion is not yet made, which lets a
    // test act between the two.
    passHold(rec, At::afterIo);
    return status;
}

/* Every device of the library's tables gets a copy of its table with the
 * two entries wrapped; the records are initialised with the copy. */
void wrapLibraryTables()
{
    const std::set<std::string> names(std::begin(libraryTables), std::end(libraryTables));
    Monitor &m = monitor();
    for (auto *type = reinterpret_cast<dbRecordType *>(ellFirst(&pdbbase->recordTypeList)); type;
         type = reinterpret_cast<dbRecordType *>(ellNext(&type->node))) {
        for (auto *device = reinterpret_cast<devSup *>(ellFirst(&type->devList)); device;
             device = reinterpret_cast<devSup *>(ellNext(&device->node))) {
            // A device whose support was not found has no table to copy; devices not named in
            // libraryTables keep theirs unwrapped.
            if (!names.count(device->name) || !device->pdset) continue;
            const auto *original = reinterpret_cast<const Table *>(device->pdset);
            auto *copy = new Table{};   /* kept: records point at it */
            /* a table of five entries has no sixth */
            const long entries = original->number < 6 ? original->number : 6;
            // With number 5 the loop copies report, init, init_record, get_ioint_info and io; the
            // sixth entry stays null from the zeroed copy. Reading through the pointer relies on
            // the entries lying side by side in Table.
            copy->number = original->number;
            DEVSUPFUN *to = &copy->report;
            const DEVSUPFUN *from = &original->report;
            for (long i = 0; i < entries; ++i) to[i] = from[i];
            copy->init_record = reinterpret_cast<DEVSUPFUN>(reinterpret_cast<void (*)()>(wrappedInitRecord));
            copy->io = reinterpret_cast<DEVSUPFUN>(reinterpret_cast<void (*)()>(wrappedIo));
            {
                std::lock_guard<std::mutex> guard(m.lock);
                // Entered before the device gets the copy, because the wrapped entries look their
                // original up here on each call.
                m.originals[copy] = original;
            }
            // Records take their table from the device when they are initialised, so this has to
            // happen before that stage of iocInit.
            device->pdset = reinterpret_cast<struct dset *>(copy);
        }
    }
}

// Called by iocInit at each stage, in its own thread. The stages used here come in this order:
// drivers started, device supports initialised but records not yet, then everything built but
// interrupts not yet accepted.
void iocHook(initHookState state)
{
    Monitor &m = monitor();
    switch (state) {
    case initHookAfterInitDrvSup:
        /* the driver's receive thread has said it runs: nothing of it is
         * printed while init_record's messages are taken */
        if (m.startOutput) {
            EXPECT_TRUE(m.startOutput->waitFor("CANbus receive task started\n"));
            // Ends this capture before wrappedInitRecord opens its own for each record.
            delete m.startOutput;
            m.startOutput = nullptr;
        }
        break;
    case initHookAfterInitDevSup:
        wrapLibraryTables();
        break;
    case initHookAfterIocBuilt:
        // The last point at which a test can act while interruptAccept is still 0.
        if (m.beforeInterrupts) m.beforeInterrupts();
        break;
    default:
        break;
    }
}

void markDone(CALLBACK *pcallback)
{
    static_cast<cantest::Counter *>(pcallback->user)->add();
}

/* A request of each priority, made once before iocInit starts the
 * callback threads: a thread that takes a request from the framework's
 * queue without waiting for it is not ordered after the request's making
 * (the queue's indices are plain words), only after its own start. */
struct Drain {
    CALLBACK request;
    cantest::Counter done;
    // The counter is never reset, so the target grows with each drain: the third drain waits for a
    // count of 3.
    int requested = 0;
};
Drain *drains = nullptr;   /* by priority; never destroyed */

bool definitionsLoaded = false;

// Does its work once per process. A failed load leaves the flag false and the hook unregistered,
// so a later call can try again without registering it twice.
bool loadDefinitions()
{
    if (definitionsLoaded) return true;
    if (!cantest::iocLoadDefinitions()) return false;
    initHookRegister(iocHook);
    drains = new Drain[NUM_CALLBACK_PRIORITIES];
    for (int p = 0; p < NUM_CALLBACK_PRIORITIES; ++p)
        drains[p].request = CALLBACK{markDone, p, &drains[p].done, nullptr};
    definitionsLoaded = true;
    return true;
}

/* ---- completion records ---- */

void completed(const dbCommon *rec)
{
    Monitor &m = monitor();
    {
        std::lock_guard<std::mutex> guard(m.lock);
        // Shows which thread finished the processing; the tests tell callback threads from their
        // own by it.
        const char *thread = epicsThreadGetNameSelf();
        RecordNotes &notes = m.records[rec];
        notes.completions.push_back(
            Completion{notes.lastIo, rec->stat, rec->sevr, ++m.sequence, thread ? thread : "?"});
    }
    // All waiters are woken, since each may wait for a different record and count.
    m.changed.notify_all();
}

/* OUT "@<record>": the record whose FLNK processes this one */
long completionInit(void *record)
{
    auto &self = *static_cast<longoutRecord *>(record);
    DBADDR source;
    // On failure dpvt stays null, and completionWrite then records nothing.
    if (self.out.type != INST_IO || dbNameToAddr(self.out.value.instio.string, &source) != 0) {
        ADD_FAILURE() << self.name << ": no record " << self.out.value.instio.string;
        return -1;
    }
    self.dpvt = source.precord;
    return 0;
}

/* in the thread that completed the source's processing, under its lock
 * (a forward link puts both records in one lock set) */
long completionWrite(void *record)
{
    auto &self = *static_cast<longoutRecord *>(record);
    if (self.dpvt) completed(static_cast<const dbCommon *>(self.dpvt));
    return 0;
}

// Builds two records: "rate" gets FLNK "rate:done", and "rate:done" is a longout that points back
// with OUT "@rate". Each completed processing of the first thus runs completionWrite. Texts are
// inserted unescaped, so a quote in a value would end the string early.
std::string recordText(const std::string &type, const std::string &name, const char *linkField,
                       const std::string &linkText, const Fields &fields, const char *dtyp)
{
    std::string text = "record(" + type + ", \"" + name + "\") {\n";
    auto field = [&](const std::string &f, const std::string &v) { text += "  field(" + f + ", \"" + v + "\")\n"; };
    /* DTYP first: it decides how the link text is read */
    field("DTYP", dtyp);
    field(linkField, linkText);
    for (const auto &f : fields) field(f.first, f.second);
    field("FLNK", name + ":done");
    text += "}\n";
    text += "record(longout, \"" + name + ":done\") {\n";
    text += "  field(DTYP, \"devsupCompletion\")\n";
    text += "  field(OUT, \"@" + name + "\")\n";
    text += "}\n";
    return text;
}

void timerDone(void *done)
{
    static_cast<cantest::Counter *>(done)->add();
}

/* Keeps the object reachable until the process ends. */
void keep(const void *object)
{
    static auto *kept = new std::vector<const void *>;   /* never destroyed */
    static auto *lock = new std::mutex;
    std::lock_guard<std::mutex> guard(*lock);
    kept->push_back(object);
}

// Reserved for flushTransmit: a test's own data frame with this identifier could be taken for the
// marker.
constexpr unsigned markerId = 0x7FE;

// Derives the init status from the direction, 2 for outputs and 0 for inputs, and uses noBus for
// two neighbouring members of KindInfo. The order must follow that structure's.
KindInfo kindInfo(const char *kind, const char *messageName, bool output, bool bitKind, long noBus,
                  long requestSent)
{
    return {kind, messageName, output ? "OUT" : "INP", output, bitKind, output ? 2 : 0, noBus, noBus,
            requestSent};
}

} // namespace

// The last two numbers are expected statuses. A 2 from an input's read means success without
// conversion from RVAL, which leaves VAL as it is.
const std::vector<KindInfo> &canKinds()
{
    static const auto *kinds = new std::vector<KindInfo>{
        kindInfo("ai", "devAiCan", false, false, 2, 0),
        kindInfo("ao", "devAoCan", true, false, -1, 0),
        kindInfo("bi", "devBiCan", false, true, 2, 2),
        kindInfo("bo", "devBoCan", true, true, -1, 0),
        kindInfo("mbbi", "devMbbiCan", false, true, 2, 2),
        kindInfo("mbbo", "devMbboCan", true, true, -1, 0),
        kindInfo("mbbiDirect", "devMbbiDirectCan", false, true, 2, 2),
        kindInfo("mbboDirect", "devMbboDirectCan", true, true, -1, 0),
        kindInfo("stringin", "devSiCan", false, false, -1, 0),
    };
    return *kinds;
}

// Loads the definitions first, because the registry is searched by name and this may run in a test
// that has loaded no record.
Table *findTable(const char *name)
{
    if (!loadDefinitions()) return nullptr;
    return reinterpret_cast<Table *>(registryDeviceSupportFind(name));
}

std::string format(const char *pattern, ...)
{
    char text[256];
    va_list args;
    va_start(args, pattern);
    // A longer result is cut at 255 characters without an error.
    vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// Has to be called before startIoc, as records cannot be added once iocInit has run. A null result
// means that the load failed and must not be dereferenced.
dbCommon *loadRecord(const std::string &type, const std::string &name, const char *linkField,
                     const std::string &linkText, const Fields &fields, const char *dtyp)
{
    if (!loadDefinitions()) return nullptr;
    if (!cantest::iocLoadRecords(recordText(type, name, linkField, linkText, fields, dtyp))) {
        ADD_FAILURE() << "the loader refused " << type << " " << name;
        return nullptr;
    }
    dbCommon *rec = cantest::iocRecord(name);
    EXPECT_NE(rec, nullptr) << name;
    return rec;
}

bool startIoc()
{
    if (!loadDefinitions()) return false;
    Monitor &m = monitor();
    // Opened before iocInit so that the receive thread's message cannot be missed; the hook waits
    // for it, then closes the capture.
    m.startOutput = new cantest::OutputCapture;
    const bool started = cantest::iocStart();
    delete m.startOutput;   /* iocInit failed before the driver started */
    m.startOutput = nullptr;
    return started;
}

// Must be set before startIoc, whose hook calls it. A step set later has no effect.
void beforeInterruptsAccepted(std::function<void()> step)
{
    monitor().beforeInterrupts = std::move(step);
}

void beforeInit(const dbCommon *rec, std::function<void()> step)
{
    Monitor &m = monitor();
    std::lock_guard<std::mutex> guard(m.lock);
    m.records[rec].beforeInit = std::move(step);
}

void afterInit(const dbCommon *rec, std::function<void()> step)
{
    Monitor &m = monitor();
    std::lock_guard<std::mutex> guard(m.lock);
    m.records[rec].afterInit = std::move(step);
}

// Gives a default result, with called not set by the wrapper, for a record whose init_record has
// not run.
InitResult initOf(const dbCommon *rec)
{
    Monitor &m = monitor();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.records[rec].init;
}

std::vector<IoCall> ioCallsOf(const dbCommon *rec)
{
    Monitor &m = monitor();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.records[rec].io;
}

// dbProcess requires the record's lock. An asynchronous record may return from here with PACT
// still 1 and its completion to come.
void processNow(dbCommon *rec)
{
    dbScanLock(rec);
    dbProcess(rec);
    dbScanUnlock(rec);
}

namespace {

void put(dbCommon *rec, const std::string &field, short type, const void *value)
{
    DBADDR addr;
    const std::string name = std::string(rec->name) + "." + field;
    ASSERT_EQ(dbNameToAddr(name.c_str(), &addr), 0) << name;
    dbScanLock(rec);
    // dbPut changes the field without processing a passive record, unlike dbPutField, so a test
    // can set several fields and then process once.
    const long status = dbPut(&addr, type, value, 1);
    dbScanUnlock(rec);
    EXPECT_EQ(status, 0) << "dbPut " << name;
}

} // namespace

void setField(dbCommon *rec, const std::string &field, const std::string &value)
{
    char text[MAX_STRING_SIZE] = {};
    // Copies at most 39 characters; the zeroed buffer supplies the terminator that copy() does not
    // write.
    value.copy(text, sizeof text - 1);
    put(rec, field, DBR_STRING, text);
}

void setField(dbCommon *rec, const std::string &field, double value)
{
    put(rec, field, DBR_DOUBLE, &value);
}

std::vector<Completion> completionsOf(const dbCommon *rec)
{
    Monitor &m = monitor();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.records[rec].completions;
}

bool waitCompletions(const dbCommon *rec, size_t count, double seconds)
{
    Monitor &m = monitor();
    std::unique_lock<std::mutex> guard(m.lock);
    // Counts from the record's first completion, not from this call, so it returns at once if
    // enough came earlier. To wait for one more, pass the present count plus one.
    return m.changed.wait_for(guard, std::chrono::duration<double>(seconds),
                              [&] { return m.records[rec].completions.size() >= count; });
}

void holdNext(const dbCommon *rec, At where, cantest::Gate *gate)
{
    Monitor &m = monitor();
    std::lock_guard<std::mutex> guard(m.lock);
    m.records[rec].hold[static_cast<int>(where)] = gate;
}

void drainCallbacks(int priority)
{
    ASSERT_NE(drains, nullptr) << "no IOC";
    Drain &drain = drains[priority];
    // The request queues behind those already waiting at this priority, so its turn comes after
    // theirs. The same CALLBACK is used again each time, which is why the call waits for it before
    // returning.
    callbackRequest(&drain.request);
    ASSERT_TRUE(drain.done.waitFor(++drain.requested)) << "callbacks of priority " << priority << " did not drain";
}

void drainTimers(double delay)
{
    // On the heap and kept, because after a timeout the function returns while the timer may still
    // fire and use the counter.
    auto *done = new cantest::Counter;
    keep(done);
    epicsTimerId timer = epicsTimerQueueCreateTimer(canTimerQ, timerDone, done);
    ASSERT_NE(timer, nullptr);
    keep(timer);
    epicsTimerStartDelay(timer, delay);
    ASSERT_TRUE(done->waitFor(1)) << "the timer queue did not reach " << delay << " s";
    // An expired timer may itself have queued callbacks, so those are drained after the timer
    // queue has been reached.
    drainAllCallbacks();
}

void flushTransmit(t810Device *bus, const sim::Node &node)
{
    // Markers of earlier flushes stay in the node's list, so the wait is for one more than there
    // were, not for the first.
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
    // Never freed: the bus keeps the pointer in its handler list for as long as the handler is
    // registered.
    auto *watch = new cantest::Counter;
    keep(watch);
    EXPECT_EQ(canMessage(bus, identifier, cantest::countFrame, watch), 0);
    return *watch;
}

void dispatchAsReceiveThread(t810Device *bus, const canFrame &frame)
{
    // Calls the identifier's handlers in list order, in the caller's thread, so their effects are
    // there on return. The identifier indexes the table directly and must lie within it.
    for (canCallbackEntry *e = bus->messageHandlers[frame.identifier]; e; e = e->next)
        e->handler.msg(e->user, &frame);
}

// Leaves out remote requests, which may carry the same identifier and would otherwise count as
// sent values.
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

/* The completion records' device support (devsupTest.dbd). */
extern "C" {
// Five entries: report, init and get_ioint_info are null, so the completion records are driven
// through FLNK and not by I/O Intr scanning. The trailing null lies beyond the stated number.
devsuptest::Table devsupCompletion = {
    5,
    nullptr,
    nullptr,
    reinterpret_cast<DEVSUPFUN>(reinterpret_cast<void (*)()>(devsuptest::completionInit)),
    nullptr,
    reinterpret_cast<DEVSUPFUN>(reinterpret_cast<void (*)()>(devsuptest::completionWrite)),
    nullptr,
};
// Exports the table under the name that the database definition's device line refers to; without
// it the completion records would find no support.
epicsExportAddress(dset, devsupCompletion);
}
