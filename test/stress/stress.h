/* stress.h: the stress program's shared state.
 *
 * Four buses, each its own wire with one TIP810 and four simulated nodes
 * (a flood of data frames at full rate, an answerer of remote requests, a
 * requester of the outputs' values and a silent recorder of every frame),
 * records of every kind in the framework's IOC (run in this process), 8
 * writer threads, 4 reader threads, a thread that registers and deletes
 * message handlers on live identifiers, and a fault injector. What must
 * hold is checked while it runs and once everything has come to rest;
 * every breach is a violation, named on the console.
 *
 * Identifiers of bus b are 0x200 * b + an offset of the plan below, so a
 * frame's identifier tells its bus. Lower identifiers win arbitration:
 * the records' frames and the readers' before the writers', all before the
 * flood's.
 */
#ifndef INC_stress_H
#define INC_stress_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "canBus.h"

namespace sim {
class Bus;
class Module;
class Node;
}

namespace stress {

constexpr int busCount = 4;
constexpr int writerCount = 8;
constexpr int readerCount = 4;

/* ---- identifier plan, offsets within a bus's 0x200 ---- */
constexpr unsigned recordOffset = 0x000;      /* the records' own, to 0x01F */
constexpr unsigned readerOffset = 0x030;      /* answered, 15 of them */
constexpr unsigned readerAnswered = 15;
constexpr unsigned unansweredOffset = 0x03F;  /* nobody answers or sends it */
constexpr unsigned writerOffset = 0x040;      /* + writer number */
constexpr unsigned floodOffset = 0x080;       /* the flood's, 32 of them */
constexpr unsigned floodIds = 32;

constexpr unsigned idBase(int bus) { return 0x200u * static_cast<unsigned>(bus); }
constexpr int busOfId(unsigned id) { return static_cast<int>(id >> 9); }
constexpr unsigned offsetOfId(unsigned id) { return id & 0x1FFu; }

const char *busName(int bus);                 /* "can0" ... */

/* ---- what the command line asks for ---- */
struct Options {
    double seconds = 0;           /* long form: run this long */
    unsigned long frames = 0;     /* short form: until the nodes sent this many */
    double slow = 1;              /* waits and fault spacing stretched by this */
    unsigned seed = 1;
};

/* ---- violations and figures ---- */
void violation(const char *format, ...) __attribute__((format(printf, 1, 2)));
unsigned long violationCount();

constexpr int faultKindCount = 7;     /* the injector's (stressFaults.cpp) */

struct Figures {
    std::atomic<unsigned long> faults{0};
    std::atomic<unsigned long> faultKinds[faultKindCount]{};
    std::atomic<unsigned long> writes{0}, writesAccepted{0};
    std::atomic<unsigned long> reads{0}, readsAnswered{0};
    std::atomic<unsigned long> registrations{0};
    std::atomic<unsigned long> stalls{0};
};
Figures &figures();

/* ---- one bus ---- */
struct Bus {
    int index = 0;
    t810Device *device = nullptr;
    sim::Module *module = nullptr;
    sim::Bus *wire = nullptr;
    sim::Node *flood = nullptr, *answerer = nullptr, *requester = nullptr, *recorder = nullptr;

    /* Fault epochs: bumped after each fault on this bus has been injected
     * (or undone, for faults that last). What must come back after fault k
     * records k when it is seen: a node's frame reaching the receive
     * thread, a canWrite begun after it returning 0, each record's
     * processing (without an alarm, if it has a time-out). */
    std::atomic<std::uint64_t> faultEpoch{0};
    std::atomic<std::uint64_t> deliveredEpoch{0};
    std::atomic<std::uint64_t> writtenEpoch{0};

    /* canBusReset clears the driver's counters: odd while one runs */
    std::atomic<unsigned> resetEpoch{0};
    std::atomic<unsigned long> forcedOverruns{0};
    /* node frames the receive thread was handed, by the identifier's bus */
    std::atomic<unsigned long> delivered{0};
    /* of those the flood's, and the calls of the flood's lasting handlers:
     * every flood frame taken must reach its handler */
    std::atomic<unsigned long> floodDelivered{0};
    std::atomic<unsigned long> floodDispatched{0};
    /* bus errors and bus-offs signalled by the interrupt routine */
    std::atomic<unsigned long> busEvents{0};
    /* odd while a canBusStop is in force: a CAN record processed on a
     * stopped bus takes alarm 9 at every processing, not once an event */
    std::atomic<unsigned long> stopSpells{0};
    /* frames taken from the recorder */
    std::atomic<unsigned long> recorded{0};

    std::mutex floodLock;
    unsigned long floodQueued = 0;
};
Bus &bus(int index);

/* Raise the epoch mark to at least value. */
inline void markEpoch(std::atomic<std::uint64_t> &mark, std::uint64_t value)
{
    std::uint64_t seen = mark.load();
    while (seen < value && !mark.compare_exchange_weak(seen, value)) {
    }
}

/* ---- the parts, each in its own source ---- */

/* stressCrate.cpp: crate, buses, nodes, the IOC and its records. */
/* One line through the framework's shell, which takes no status from a
 * command: true unless the shell refused it or what it printed meanwhile
 * names the command (our commands' "<command>: error <n>") or says "not
 * found" (an unknown command or variable). What it printed goes on to
 * the console. */
bool shellLine(const std::string &line);
void buildCrate();
void startIoc(const std::string &sourceDir);
void feedFloods();            /* keeps every flood node's queue topped up */
void stopFloods();
void drainRecorders();        /* recorder and aborted frames into the writers' ledger */
unsigned long framesOffered();
/* frames the receive thread took from its queue so far, each counted
 * (and numbered) by the seams' receive hook before its dispatch */
std::uint64_t dispatchCount();

/* stressWatch.cpp: the records and what their processings showed. */
void checkAlarmsAgainstBusEvents();   /* alarm 9 never more often than bus events */
bool recordsClean(int bus, std::uint64_t epoch, std::string *lagging);
/* per record on the bus: processings with alarm 9 so far */
std::vector<unsigned long> alarm9Counts(int bus);   /* outside stop spells */
/* Every record of the bus processed since its last stop spell ended: an
 * alarm 9 from then on is a bus event's. */
bool caughtUpWithStops(int bus);
std::vector<std::string> recordNames(int bus);
unsigned long recordProcessings();

/* stressClients.cpp: canWrite and canRead threads. */
void startClients(unsigned seed);
void stopClients();
/* writer frames: on the wire (seen) or aborted, by bus */
void writerFrameSeen(int bus, const canFrame &frame, bool aborted);
bool isWriterFrame(unsigned id);
/* every accepted write accounted for (seen or aborted once) */
bool writersSettled();
void checkWriters();
unsigned long writerFramesAborted();

/* stressHandlers.cpp: registrations made and deleted on live identifiers. */
void startHandlerChurn(unsigned seed, double slow);
void stopHandlerChurn();
void onDispatch(std::uint64_t number, const canFrame &frame);   /* the receive thread's hook */
void releaseHandlerContexts();            /* once the receive thread is at rest */

/* stressFaults.cpp: the injector and the checks that follow each fault. */
void startFaults(unsigned seed, double slow);
void stopFaults();
void checkRecovery();                     /* expectations met, or overdue */
bool recoveryPending();
const char *faultName(int kind);
void drainCallbacks(int priority);

/* stressAccount.cpp: counters that only grow, and the frame account. */
void checkCounters();
void reportBuses();                       /* a line per bus, after a violation */
struct Account {
    unsigned long offered = 0, delivered = 0, overrun = 0, queueFull = 0, busOff = 0,
                  cutByReset = 0, aborted = 0;
};
Account settleAndAccount(double slow);

} // namespace stress

#endif /* INC_stress_H */
