/* devsupTest.h: records for device-support tests, without the database.
 *
 * A record is the record struct of host/include, zero-initialised, with
 * its link set as an instrument-I/O link and its table found by name as
 * the framework finds it. Its record support is a small one of this
 * folder (testRecordSupport.cpp): process calls the table's read or write
 * the way the framework's record support does (PACT, results 0 and 2, the
 * conversions the tests need) and logs every completed processing.
 *
 *   cantest::Crate crate;  crate.start();
 *   auto &ai = devsuptest::makeRecord<aiRecord>("ai", "bus0/500:0x181 4095");
 *   ASSERT_EQ(devsuptest::initRecord(ai), 0);
 *   devsuptest::acceptInterrupts();
 *   devsuptest::scanOnce(ai);                     // as a scan thread does
 *   ASSERT_TRUE(devsuptest::waitCompletions(ai, 1));
 *
 * Records, their link texts and the log live as long as the process: the
 * device support keeps pointers to them (each test case runs in a process
 * of its own).
 */
#ifndef INC_devsupTest_H
#define INC_devsupTest_H

#include <cstdint>
#include <string>
#include <type_traits>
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
#include <menuScan.h>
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
#define DEVSUPTEST_RECORD(R, table, output)                        \
    template <> struct RecordType<R> {                              \
        static constexpr const char *canTable = table;              \
        static constexpr bool isOutput = output;                    \
    };
DEVSUPTEST_RECORD(aiRecord, "devAiCan", false)
DEVSUPTEST_RECORD(aoRecord, "devAoCan", true)
DEVSUPTEST_RECORD(biRecord, "devBiCan", false)
DEVSUPTEST_RECORD(boRecord, "devBoCan", true)
DEVSUPTEST_RECORD(mbbiRecord, "devMbbiCan", false)
DEVSUPTEST_RECORD(mbboRecord, "devMbboCan", true)
DEVSUPTEST_RECORD(mbbiDirectRecord, "devMbbiDirectCan", false)
DEVSUPTEST_RECORD(mbboDirectRecord, "devMbboDirectCan", true)
DEVSUPTEST_RECORD(stringinRecord, "devSiWiener", false)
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

/* The table registered under that name (null if none). */
Table *findTable(const char *name);
inline Table *tableOf(const dbCommon *rec) { return reinterpret_cast<Table *>(rec->dset); }

/* ---- records ---------------------------------------------------------------- */

/* printf into a string (link texts with identifiers in hex). */
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

/* A text that lives as long as the process. */
char *keptText(const std::string &text);

/* The record support of this folder for R; attached by makeRecord. */
template <class R> struct rset *recordSupport();

/* Keeps the object reachable until the process ends. */
void keep(const void *object);

/* A new zero-initialised record: NAME, DISV 1 (enabled), SCAN, the
 * instrument-I/O link with this text, the table of that name (R's CAN
 * table by default) and this folder's record support. */
template <class R>
R &makeRecord(const std::string &name, const std::string &linkText,
              epicsEnum16 scan = menuScanPassive, const char *table = nullptr)
{
    R *rec = new R{};
    keep(rec);
    dbCommon *c = common(*rec);
    name.copy(c->name, sizeof c->name - 1);
    c->disv = 1;
    c->scan = scan;
    c->dset = reinterpret_cast<struct dset *>(findTable(table ? table : RecordType<R>::canTable));
    c->rset = recordSupport<R>();
    DBLINK &link = linkOf(*rec);
    link.type = INST_IO;
    link.value.instio.string = keptText(linkText);
    return *rec;
}

/* The table's init_record, as record initialisation calls it. */
long initRecord(dbCommon *rec);
template <class R, RecordRef<R> = 0> long initRecord(R &rec) { return initRecord(common(rec)); }

/* The table's I/O routine called directly (not through processing). */
long callIo(dbCommon *rec);
template <class R, RecordRef<R> = 0> long callIo(R &rec) { return callIo(common(rec)); }

/* The table's get_ioint_info, as the scan layer calls it (command 0: the
 * record enters I/O Intr scanning, 1: it leaves). */
long getIointInfo(dbCommon *rec, int command, IOSCANPVT *list);

/* The analog tables' special_linconv. */
long specialLinconv(dbCommon *rec, int after);

/* Puts the record on its I/O Intr list, as the scan layer does for a
 * record with SCAN I/O Intr (get_ioint_info); 0 on success. */
long addToIoIntr(dbCommon *rec);
template <class R, RecordRef<R> = 0> long addToIoIntr(R &rec) { return addToIoIntr(common(rec)); }

/* interruptAccept, set once record initialisation is over. */
void acceptInterrupts();

/* One processing as a scan thread makes it: dbProcess under the record's
 * lock (nothing happens while PACT is set). */
void scanOnce(dbCommon *rec);
template <class R, RecordRef<R> = 0> void scanOnce(R &rec) { scanOnce(common(rec)); }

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
    dbCommon *(*make)(const std::string &name, const std::string &link, epicsEnum16 scan);
    DBLINK &(*link)(dbCommon *rec);
};
const std::vector<KindInfo> &canKinds();

/* ---- what processing did ------------------------------------------------------ */

/* One completed processing: the I/O routine's result and the alarm the
 * record was left with. */
struct Completion {
    long status;
    epicsEnum16 stat;
    epicsEnum16 sevr;
    unsigned sequence;    /* order of completion over all records */
    std::string thread;   /* the host thread that completed it ("cbLow", ...) */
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
 * as the receive thread does (white-box: for frames the driver never
 * delivers, such as data bytes beyond the length that are not 0). */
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
