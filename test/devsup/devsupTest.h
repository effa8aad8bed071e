/* devsupTest.h: records of the device-support tests in the framework's
 * IOC, running in the test program.
 *
 * A record is declared with its link text and loaded by the framework's
 * loader; iocInit initialises it through the framework's record support,
 * which calls the device support's tables; it is processed by the
 * framework (dbProcess under its lock, puts, I/O Intr scans, callbacks).
 * What the tests look at is seen on the way:
 *   - each CAN and TIP810 table is replaced, for the records, by a copy
 *     whose init_record and I/O entries call the library's and note what
 *     they returned (and hold a processing where a test asks);
 *   - each record's FLNK processes a completion record of its own (a
 *     longout of this folder's device "devsupCompletion"), which notes the
 *     processing the framework has just completed: the I/O routine's last
 *     result and the alarm the record was left with.
 *
 *   cantest::Crate crate;                          // buses configured
 *   auto &ai = devsuptest::makeRecord<aiRecord>("ai", "bus0/500:0x181 4095");
 *   ASSERT_TRUE(devsuptest::startIoc());           // iocInit
 *   EXPECT_EQ(devsuptest::initStatusOf(ai), 0);
 *   devsuptest::processNow(ai);                      // as a scan thread does
 *   ASSERT_TRUE(devsuptest::waitCompletions(ai, 1));
 *
 * iocInit starts the driver (the driver table's init), so Crate::start
 * is not called. Records and the notes live as long as the process (each
 * test case runs in a process of its own).
 */
#ifndef INC_devsupTest_H
#define INC_devsupTest_H

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <aiRecord.h>
#include <alarm.h>
#include <aoRecord.h>
#include <biRecord.h>
#include <boRecord.h>
#include <callback.h>
#include <dbCommon.h>
#include <dbLock.h>
#include <dbScan.h>
#include <devSup.h>
#include <link.h>
#include <mbbiDirectRecord.h>
#include <mbbiRecord.h>
#include <mbboDirectRecord.h>
#include <mbboRecord.h>
#include <stringinRecord.h>

#include "support/counter.h"
#include "support/crate.h"
#include "support/patience.h"

namespace devsuptest {

using cantest::patience;

/* Transmit error count that puts a controller at its error-warning limit
 * (a bus error) with room for a few successful transmissions, each of
 * which takes one off, before the warning clears (bus OK). */
constexpr unsigned errorWarning = 120;

/* ---- record types ----------------------------------------------------------- */

template <class R> struct RecordType;
#define DEVSUPTEST_RECORD(R, type, table, output)                  \
    template <> struct RecordType<R> {                              \
        static constexpr const char *name = type;                   \
        static constexpr const char *canTable = table;              \
        static constexpr bool isOutput = output;                    \
    };
DEVSUPTEST_RECORD(aiRecord, "ai", "devAiCan", false)
DEVSUPTEST_RECORD(aoRecord, "ao", "devAoCan", true)
DEVSUPTEST_RECORD(biRecord, "bi", "devBiCan", false)
DEVSUPTEST_RECORD(boRecord, "bo", "devBoCan", true)
DEVSUPTEST_RECORD(mbbiRecord, "mbbi", "devMbbiCan", false)
DEVSUPTEST_RECORD(mbboRecord, "mbbo", "devMbboCan", true)
DEVSUPTEST_RECORD(mbbiDirectRecord, "mbbiDirect", "devMbbiDirectCan", false)
DEVSUPTEST_RECORD(mbboDirectRecord, "mbboDirect", "devMbboDirectCan", true)
DEVSUPTEST_RECORD(stringinRecord, "stringin", "devSiWiener", false)
#undef DEVSUPTEST_RECORD

template <class R>
constexpr bool isOutput = RecordType<R>::isOutput;

template <class R>
DBLINK &linkOf(R &rec)
{
    if constexpr (isOutput<R>)
        return rec.out;
    else
        return rec.inp;
}

/* The wrappers below take a record by reference, or its dbCommon. */
template <class R>
using RecordRef = std::enable_if_t<!std::is_pointer_v<R>, int>;

template <class R, RecordRef<R> = 0>
dbCommon *common(R &rec)
{
    return reinterpret_cast<dbCommon *>(&rec);
}

/* A device-support table as the record support reads it. */
struct Table {
    long number;
    DEVSUPFUN report;
    DEVSUPFUN init;
    DEVSUPFUN init_record;
    DEVSUPFUN get_ioint_info;
    DEVSUPFUN io;               /* read or write */
    DEVSUPFUN special_linconv;  /* ai and ao only */
};

/* A table entry as the function it really is. */
template <class F>
F entryAs(DEVSUPFUN entry)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(entry));
}

/* The table registered under that name (null if none); loads the
 * program's definitions first if need be. */
Table *findTable(const char *name);
/* The table the record was initialised with: the copy whose init_record
 * and I/O entries note their results; its other entries are the
 * library's. */
inline Table *tableOf(const dbCommon *rec) { return reinterpret_cast<Table *>(rec->dset); }

/* ---- records ---------------------------------------------------------------- */

/* Fields of a record as the database file gives them, in order. */
using Fields = std::vector<std::pair<std::string, std::string>>;
inline const Fields ioIntr = {{"SCAN", "I/O Intr"}};

/* printf into a string (link texts with identifiers in hex). */
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

/* Loads a record of that type (with its completion record): DTYP, the
 * INP or OUT field with exactly this text (linkField names it), the
 * fields given, FLNK to the completion record. The program's definitions
 * are loaded first if need be; a refused record is a test failure (null). */
dbCommon *loadRecord(const std::string &type, const std::string &name, const char *linkField,
                     const std::string &linkText, const Fields &fields, const char *dtyp);

/* A record of type R with DTYP "CAN" (or dtyp) and the instrument-I/O
 * link "@" + address. The struct is the database's: valid from now on,
 * processed only once startIoc has run. */
template <class R>
R &makeRecord(const std::string &name, const std::string &address, const Fields &fields = {},
              const char *dtyp = "CAN")
{
    dbCommon *rec = loadRecord(RecordType<R>::name, name, isOutput<R> ? "OUT" : "INP", "@" + address,
                               fields, dtyp);
    if (!rec) throw std::runtime_error("record " + name + " not loaded");
    return *reinterpret_cast<R *>(rec);
}

/* iocInit (once per process); false when it failed. Definitions are
 * loaded first if no record was. */
bool startIoc();

/* Runs once record initialisation is over and the scan lists are made,
 * before interruptAccept is set (iocInit's end of iocBuild); set before
 * startIoc. */
void beforeInterruptsAccepted(std::function<void()> step);

/* Runs just before the library's init_record is called for that record,
 * in iocInit's thread; set before startIoc. Fault injections armed by it
 * are disarmed once that init_record has returned. */
void beforeInit(const dbCommon *rec, std::function<void()> step);
template <class R, RecordRef<R> = 0> void beforeInit(R &rec, std::function<void()> step)
{
    beforeInit(common(rec), std::move(step));
}
/* Runs just after the library's init_record has returned for that record. */
void afterInit(const dbCommon *rec, std::function<void()> step);

/* What the library's init_record did for the record during iocInit. */
struct InitResult {
    bool called = false;
    long status = 0;
    std::string printed;     /* its messages, as the framework printed them */
    int allocations = 0;     /* the library's heap blocks it left allocated */
};
InitResult initOf(const dbCommon *rec);
template <class R, RecordRef<R> = 0> InitResult initOf(R &rec) { return initOf(common(rec)); }
template <class R> long initStatusOf(R &rec) { return initOf(rec).status; }

/* One call of the library's I/O routine through the record support. */
struct IoCall {
    long status;
    bool raisedAlarm;    /* it changed NSTA or NSEV */
    bool startedAsync;   /* it set PACT */
};
std::vector<IoCall> ioCallsOf(const dbCommon *rec);
template <class R, RecordRef<R> = 0> std::vector<IoCall> ioCallsOf(R &rec) { return ioCallsOf(common(rec)); }

/* One processing as a scan thread makes it: dbProcess under the record's
 * lock (nothing happens while PACT is set). */
void processNow(dbCommon *rec);
template <class R, RecordRef<R> = 0> void processNow(R &rec) { processNow(common(rec)); }

/* dbPut of one field under the record's lock, as a put does before it
 * processes: the record's special processing runs (and a put of VAL
 * clears UDF), the record is not processed. A failing put is a test
 * failure. */
void setField(dbCommon *rec, const std::string &field, const std::string &value);
void setField(dbCommon *rec, const std::string &field, double value);
template <class R, class V, RecordRef<R> = 0> void setField(R &rec, const std::string &field, V value)
{
    setField(common(rec), field, value);
}

/* Run f on the record with its lock held (its fields are written by the
 * callback threads). */
template <class R, class F>
auto locked(R &rec, F f)
{
    dbScanLock(common(rec));
    auto result = f(rec);
    dbScanUnlock(common(rec));
    return result;
}

/* ---- the nine CAN kinds, for tables of cases ------------------------------ */

struct KindInfo {
    const char *kind;          /* record type */
    const char *messageName;   /* the kind as its init messages name it */
    const char *linkField;     /* "INP" or "OUT" */
    bool output;
    bool bitKind;              /* parameter is a bit number or shift */
    long initialised;          /* init_record success */
    long noBus;                /* read or write without a bus */
    long pending;              /* read or write reporting a condition */
    long requestSent;          /* read that sent a request (inputs) */
    /* a record of the kind with the link "@" + address */
    dbCommon *make(const std::string &name, const std::string &address, const Fields &fields = {}) const
    {
        return loadRecord(kind, name, linkField, "@" + address, fields, "CAN");
    }
};
const std::vector<KindInfo> &canKinds();

/* ---- what processing did ------------------------------------------------------ */

/* One completed processing: the I/O routine's last result and the alarm
 * the record was left with. */
struct Completion {
    long status;
    epicsEnum16 stat;
    epicsEnum16 sevr;
    unsigned sequence;    /* order of completion over all records */
    std::string thread;   /* the framework's thread that completed it ("cbLow", ...) */
};

std::vector<Completion> completionsOf(const dbCommon *rec);
template <class R, RecordRef<R> = 0> std::vector<Completion> completionsOf(R &rec) { return completionsOf(common(rec)); }
/* True once the record has completed at least count processings. */
bool waitCompletions(const dbCommon *rec, size_t count, double seconds = patience);
template <class R, RecordRef<R> = 0> bool waitCompletions(R &rec, size_t count, double seconds = patience)
{
    return waitCompletions(common(rec), count, seconds);
}

/* The next processing of this record stops just before (or just after)
 * its I/O routine until the gate opens; gate.waitEntered(1) holds then. */
enum class At { beforeIo, afterIo };
void holdNext(const dbCommon *rec, At where, cantest::Gate *gate);
template <class R, RecordRef<R> = 0> void holdNext(R &rec, At where, cantest::Gate *gate) { holdNext(common(rec), where, gate); }

/* Returns once every callback request of that priority made before the
 * call has run (each priority's queue is served in order by one thread). */
void drainCallbacks(int priority);
inline void drainAllCallbacks()
{
    for (int p = priorityLow; p <= priorityHigh; ++p) drainCallbacks(p);
}

/* Returns once every timer of canTimerQ due within the given delay has
 * expired and the callbacks its expiry requested have run: a timer of
 * that delay is started on the queue, whose thread serves timers in the
 * order they are due, and waited for. */
void drainTimers(double delay);

/* Returns once every frame the bus was given before has gone out: a
 * marker frame is sent after them and waited for at the node. */
void flushTransmit(t810Device *bus, const sim::Node &node);

/* A counter of the frames of one identifier that the receive thread has
 * dispatched, registered on the bus and kept as long as the registration.
 * Registered after the records, it is called after their handlers: a
 * count reached (waitFor) means their handlers are done with the frame. */
cantest::Counter &watchFrames(t810Device *bus, unsigned identifier);

/* Hands the frame to the message handlers of its identifier on the bus,
 * as the receive thread does (for frames the driver never delivers, such
 * as data bytes beyond the length that are not 0). */
void dispatchAsReceiveThread(t810Device *bus, const canFrame &frame);

/* ---- frames ------------------------------------------------------------------- */

inline sim::Frame frame(unsigned id, std::vector<std::uint8_t> bytes)
{
    return sim::dataFrame(id, std::move(bytes));
}
/* The data frames with this identifier that the node has received. */
std::vector<sim::Frame> dataFramesOf(const sim::Node &node, unsigned id);
std::vector<sim::Frame> remoteFramesOf(const sim::Node &node, unsigned id);

} // namespace devsuptest

#endif /* INC_devsupTest_H */
