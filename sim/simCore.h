/* simCore.h: the simulation's internal state. Private to sim/.
 *
 * Locks. Each bus is a domain of its own: its mutex (Domain::mu) guards
 * the bus, its nodes and the modules attached to it, and its engine
 * thread runs the bus's events in order of simulated time and calls the
 * modules' interrupt routines, with the mutex released, in interrupt
 * context. Buses share no wire, so their domains run in parallel. Modules
 * on no bus belong to the loose domain, which only delivers interrupts.
 * Core::structure guards what ties the domains together (carriers,
 * slots, buses by name, windows by address, which domain a module is in):
 * shared by calls that reach a module, a bus or a node, exclusive for
 * changes to it. Lock order: structure, then one domain.
 *
 * Functions whose names end in Locked, and every member function of the
 * state structs, expect the caller to hold the mutex of the domain the
 * object is in.
 */
#ifndef INC_simCore_H
#define INC_simCore_H

#include "ipmCarrier.h"
#include "simLock.h"
#include "simRegisters.h"
#include "simulation.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sim {
namespace detail {

constexpr std::size_t maxRecorded = 1u << 16;    /* received frames, trace lines kept */

using Nanos = std::int64_t;
using WallClock = std::chrono::steady_clock;

struct Core;
struct BusState;
struct Controller;
struct Domain;
struct ModuleState;
struct NodeState;
using DomainLock = std::unique_lock<DomainMutex>;

/* The engine whose thread this is, or null. initial-exec: no look-up
 * call per access, as the library is loaded with the program. */
extern __attribute__((tls_model("initial-exec"))) thread_local Domain *engineHere;

/* A frame with its length on the wire, worked out once per content. */
struct WireFrame {
    Frame frame;
    unsigned bits = 0;
    WireFrame() = default;
    explicit WireFrame(const Frame &f) : frame(f), bits(frameBits(f)) {}
};

/* Something that sends and receives on a bus: a controller or a node. */
struct Participant {
    BusState *bus = nullptr;
    Controller *controller = nullptr;    /* set when this is one */
    unsigned order = 0;          /* attach order, breaks identical-frame ties */
    unsigned tec = 0;
    unsigned rec = 0;
    Nanos suspendUntil = 0;      /* error-passive suspend after sending */
    /* when its waiting frame was given to it: an arbitration that runs
     * late, in real time, does not start the frame before then */
    Nanos readySince = 0;

    virtual ~Participant() = default;
    virtual bool hasFrame() const = 0;      /* ready to start a frame now */
    virtual const WireFrame &frame() const = 0;
    virtual Nanos readyAt() const { return suspendUntil > readySince ? suspendUntil : readySince; }
    virtual bool onBus() const = 0;         /* receives and may acknowledge */
    virtual bool matched() const = 0;       /* bit timing agrees with the bus */
    virtual bool acknowledges() const = 0;
    virtual bool attemptValid() const { return true; }
    virtual bool queued() const = 0;        /* has a frame waiting to go */
    virtual void busActivity() {}
    virtual void setSending(bool) {}
    virtual void setReceiving(bool) {}
    virtual void transmitted(bool ok) = 0;
    virtual void deliver(const Frame &frame) = 0;
    virtual void countersChanged() = 0;

    bool errorPassive() const { return tec >= 128 || rec >= 128; }
};

/* Fault-confinement counter steps shared by every participant. */
void transmitError(Participant &p, bool passiveAckError);
void transmitSuccess(Participant &p);
void receiveError(Participant &p, unsigned step = 1);
void receiveSuccess(Participant &p);

/* A growing ring of values: no allocation once it has reached its size. */
template <class T>
class Fifo {
public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    T &front() { return items_[head_]; }
    const T &front() const { return items_[head_]; }
    const T &operator[](std::size_t i) const { return items_[(head_ + i) % items_.size()]; }
    void push_back(const T &v)
    {
        if (count_ == items_.size())
            grow();
        items_[(head_ + count_) % items_.size()] = v;
        ++count_;
    }
    void pop_front()
    {
        head_ = (head_ + 1) % items_.size();
        --count_;
    }
    void pop_back() { --count_; }
    void clear() { head_ = count_ = 0; }
    std::vector<T> all() const
    {
        std::vector<T> out;
        out.reserve(count_);
        for (std::size_t i = 0; i < count_; ++i)
            out.push_back((*this)[i]);
        return out;
    }

private:
    void grow()
    {
        std::vector<T> bigger(items_.empty() ? 16 : 2 * items_.size());
        for (std::size_t i = 0; i < count_; ++i)
            bigger[i] = (*this)[i];
        items_.swap(bigger);
        head_ = 0;
    }
    std::vector<T> items_;
    std::size_t head_ = 0, count_ = 0;
};

/* The CAN controller of a TIP810, BasicCAN layout. */
struct Controller : Participant {
    ModuleState *module;
    std::uint8_t control = reg::CR_RR;
    std::uint8_t status = reg::SR_TBS | reg::SR_TCS;
    std::uint8_t interrupts = 0;
    std::uint8_t enabledInterrupts = reg::IR_WUI;   /* flags the control register lets through */
    std::uint8_t acceptCode = 0, acceptMask = 0;
    std::uint8_t timing0 = 0, timing1 = 0, output = 0, test = 0, clockDiv = 0;
    std::uint8_t txBuffer[10] = {};
    std::uint8_t rxView[10] = {};       /* the receive buffer as the CPU sees it */
    Frame fifo[2];                      /* the receive FIFO, two frames deep */
    unsigned fifoCount = 0;
    bool rateMatches = false;           /* bit timing within 1 % of the bus */
    bool txPending = false;
    bool abortRequested = false;
    bool singleShot = false;
    bool stalled = false;
    bool sleeping = false;
    bool busOffState = false;
    /* after leaving reset it may send only once it has seen 11 recessive
     * bits; waitForFree: not before the frame on the bus has ended */
    Nanos integratedAt = 0;
    static constexpr Nanos waitForFree = INT64_MAX;
    std::uint64_t recoveryGen = 0;
    /* bus-off recovery: runs of 11 recessive bits still to be seen, and
     * where the idle stretch being counted began (-1: a frame is on) */
    unsigned recoveryRuns = 0;
    Nanos idleSince = -1;
    unsigned sent = 0, stored = 0, lost = 0;
    WireFrame onWire;                   /* the frame latched at the request */
    /* the rest of the frame account (Module::frameAccount) */
    unsigned filtered = 0, missedBusOff = 0, missedOffBus = 0;
    unsigned readOut = 0, flushed = 0, releasedUnread = 0;
    unsigned requested = 0, aborted = 0, sentUnconfirmed = 0;
    std::uint64_t tookFrame = 0;        /* the frameGen of the last frame it took */
    std::deque<Frame> abortedFrames;    /* latest maxRecorded, for takeAborted */
    /* The frame rxView shows: not read yet, or read by the CPU. One that
     * left the FIFO unread (viewGone) may still be read from the view; it
     * counts as flushed or released unread once another replaces it. */
    enum class View { none, unread, read } view = View::none;
    bool viewGone = false, viewFlushed = false;

    explicit Controller(ModuleState *m) : module(m) { controller = this; }

    bool operating() const { return !(control & reg::CR_RR); }
    std::uint8_t read(unsigned n);
    void write(unsigned n, std::uint8_t value);
    std::uint8_t peek(unsigned n) const;
    bool line() const { return (interrupts & enabledInterrupts) != 0; }
    void raise(std::uint8_t flag) { interrupts |= static_cast<std::uint8_t>(flag & enabledInterrupts); }
    void writeControl(std::uint8_t value);
    void writeCommand(std::uint8_t value);
    void enterReset();
    void leaveReset();
    void releaseReceiveBuffer();
    void updateErrorStatus();
    void updateRate();
    void goBusOff();
    void finishRecovery(std::uint64_t gen);
    bool recovering() const { return busOffState && operating() && recoveryRuns > 0; }
    Nanos runNanos() const;
    void countIdleFrom(Nanos at);
    void recoveryFrameStarts(Nanos at);
    void recoveryFrameEnds(Nanos at);
    void wake();
    WireFrame latchTxBuffer() const;
    void showFront();
    void settleView();                  /* count an unread view that left the FIFO */
    void abort(const Frame &f);         /* a request ends without the frame going out */
    void missed();                      /* another's frame went by unheard */
    void setOverrun();
    bool accepts(const Frame &f) const;

    bool hasFrame() const override;
    const WireFrame &frame() const override { return onWire; }
    Nanos readyAt() const override
    {
        Nanos ready = Participant::readyAt();
        return integratedAt > ready ? integratedAt : ready;
    }
    bool onBus() const override;
    bool matched() const override { return bus && rateMatches; }
    bool acknowledges() const override { return onBus() && matched(); }
    bool attemptValid() const override { return operating() && txPending; }
    bool queued() const override { return txPending; }
    void busActivity() override;
    void setSending(bool on) override;
    void setReceiving(bool on) override;
    void transmitted(bool ok) override;
    void deliver(const Frame &frame) override;
    void countersChanged() override;
};

struct ModuleState {
    Core *core;
    std::atomic<Domain *> domain;       /* changed only with structure held exclusively */
    int carrier, slot;
    unsigned manufacturer, model;
    unsigned char *window;              /* address handed out, never reused */
    std::uint8_t vector = 0;
    std::unique_ptr<Controller> ctrl;   /* TIP810 only */
    bool logging = false;               /* access log asked for by a test */
    std::deque<Access> log;
    unsigned badAccesses = 0;
    Module facade{this};

    /* carrier side of the interrupt line */
    ipmIsr isr = nullptr;
    void *isrParameter = nullptr;
    int isrVector = 0;
    bool enabled = false;
    bool latched = false;               /* request latched on a rising edge */
    bool lineWas = false;
    bool running = false;
    unsigned delivered = 0;
    std::uint64_t servedPhase = 0;      /* the engine's phase it was last served in */

    ModuleState(Core *c, Domain *d, int carrierNo, int slotNo, unsigned manuf,
                unsigned modelNo, unsigned char *win);
    std::uint8_t readByte(unsigned offset);
    void writeByte(unsigned offset, std::uint8_t value);
    void logAccess(unsigned offset, unsigned width, bool write, unsigned value)
    {
        if (logging)
            record(offset, width, write, value);
    }
    void record(unsigned offset, unsigned width, bool write, unsigned value);
    /* after anything that may move the line */
    void lineChanged()
    {
        bool now = line();
        if (now && !lineWas)
            latched = true;              /* the carrier latches the rising edge */
        lineWas = now;
        if (isr && enabled && (latched || now))
            wakeEngine();
    }
    void wakeEngine();                  /* an interrupt is due: its engine serves it */
    bool line() const { return ctrl && ctrl->line(); }
    bool deliveryDue() const { return isr && enabled && (latched || line()); }
};

/* A frame a node sends every period (remaining 0: until stopped). */
struct PeriodicSend {
    NodeState *node;
    WireFrame frame;
    Nanos period;
    unsigned remaining;
    std::uint64_t gen;
};

/* What a node answers a remote request with: fixed bytes or a function. */
struct Answer {
    WireFrame fixed;
    RemoteAnswer function;
};

/* A simulated node. */
struct NodeState : Participant {
    std::string name;
    Fifo<WireFrame> queue;
    std::map<unsigned, Answer> answers;
    bool ack = true;
    bool busOffState = false;
    Fifo<Frame> received;
    std::size_t kept = maxRecorded;     /* received frames kept, the latest */
    std::size_t receivedSinceClear = 0;
    unsigned sent = 0;
    std::uint64_t sendGen = 0;          /* bumped by stopSending */
    unsigned scheduled = 0;             /* replayed or counted periodic frames to come */
    std::vector<std::unique_ptr<PeriodicSend>> periodics;
    Node facade{this};

    NodeState(BusState *b, const std::string &n);
    bool hasFrame() const override { return !busOffState && !queue.empty(); }
    const WireFrame &frame() const override { return queue.front(); }
    bool onBus() const override { return !busOffState; }
    bool matched() const override { return true; }
    bool acknowledges() const override { return ack && onBus(); }
    bool queued() const override { return !queue.empty() || scheduled; }
    void transmitted(bool ok) override;
    void deliver(const Frame &frame) override;
    void countersChanged() override;
    void enqueue(const WireFrame &frame);
    void periodic(PeriodicSend &p);
    void backOnBus();
};

/* Where the frame on a bus stands. */
enum class FramePhase : std::uint8_t {
    idle,
    sending,       /* start of frame to the acknowledge slot */
    acknowledged,  /* to the receive point: end of the sixth end-of-frame bit */
    received,      /* to the end of end of frame, the transmit point */
    ending,        /* intermission */
    errorFrame,    /* after a failed attempt: error flag, delimiter, intermission */
    cutOff,        /* the sender went into reset: receivers find an error */
};

struct BusState {
    Core *core;
    std::unique_ptr<Domain> ownDomain;
    Domain *domain;
    std::string name;
    int kbit;
    std::vector<Participant *> participants;
    std::vector<Controller *> controllers;
    std::vector<std::unique_ptr<NodeState>> nodes;
    unsigned nextOrder = 0;

    bool busy = false;
    FramePhase phase = FramePhase::idle;
    Participant *sender = nullptr;
    std::vector<Participant *> listeners;   /* on the bus when the frame began */
    WireFrame wire;
    Nanos frameStart = 0;
    Nanos freeAt = 0;                   /* end of the intermission, once known */
    std::uint64_t frameGen = 0;
    bool arbitrationScheduled = false;
    unsigned bitErrors = 0;
    unsigned completed = 0, errors = 0;

    bool tracing = false;
    std::deque<std::string> trace;
    std::unique_ptr<std::ofstream> traceFile;
    /* the file's lines: written, and lost once a write failed (the
     * failure's errno, 0 while none) */
    std::string tracePath;
    unsigned long traceWritten = 0, traceLost = 0;
    int traceError = 0;
    FrameObserver observer = nullptr;
    void *observerUser = nullptr;

    Bus facade{this};

    BusState(Core *c, const std::string &n, int rate);
    ~BusState();
    Nanos bitNanos() const { return 1000000 / kbit; }
    double bitNanosExact() const { return 1e6 / kbit; }
    Nanos bitsAfter(Nanos from, double bits) const;
    void attach(Participant *p);
    void detach(Participant *p);
    void setRate(int rate);
    void requestArbitration();
    void arbitrate();
    void start(Participant *p);
    void acknowledgeSlot(std::uint64_t gen);
    void receivePoint(std::uint64_t gen);
    void transmitPoint(std::uint64_t gen);
    void busFree(std::uint64_t gen);
    void cutError(std::uint64_t gen);
    void cutOff(Participant *p);
    void endSignals();
    void traceFrame(const Frame &f, Nanos at);
    bool idle() const;
    NodeState &node(const std::string &n);
};

/* When a controller leaving reset now may first send on the bus. */
Nanos integrationEnd(const BusState &bus, Nanos now);

enum class EventKind : std::uint8_t {
    arbitrate, acknowledgeSlot, receivePoint, transmitPoint, busFree, cutError,
    recoveryDone, nodeBack, periodic, action
};

struct Event {
    Nanos at;
    std::uint64_t seq;
    void *target;
    std::uint64_t gen;
    EventKind kind;
    bool operator>(const Event &o) const
    {
        return at != o.at ? at > o.at : seq > o.seq;
    }
};

/* One bus (or the modules on none): its lock, events, clock and engine. */
struct Domain {
    Core *core;
    BusState *bus;                      /* null for the loose domain */
    DomainMutex mu;
    std::condition_variable_any wake;   /* for the engine */
    bool engineWaiting = false;
    std::atomic<std::uint32_t> scheduled{0};   /* bumped by every schedule() */
    /* threads waiting for mu: in fast mode the engine steps aside for them
     * between events, or a busy bus would lock everybody else out */
    std::atomic<int> contenders{0};
    std::vector<Event> events;          /* a heap, earliest on top */
    std::uint64_t seq = 0;
    std::vector<ModuleState *> modules;
    std::uint64_t phase = 0;

    /* time */
    TimeMode mode = TimeMode::realTime;
    double scale = 1.0;
    Nanos anchorVirtual = 0;
    WallClock::time_point anchorWall;
    Nanos fastNow = 0;                  /* fast or paused: now; else the last event's time */
    bool paused = false;
    bool inEvent = false;               /* the engine runs an event: now is its time */
    unsigned long lateEvents = 0;
    Nanos maxLate = 0;
    /* In real time the engine sleeps until spinWindow before an event and
     * spins the rest: the window follows how late its timed waits have
     * woken lately (wakeLate, a decaying maximum), with a margin, so that
     * a machine that wakes it on time lets it spin little. Engine only. */
    std::chrono::nanoseconds spinWindow{std::chrono::microseconds(20)};
    std::chrono::nanoseconds wakeLate{std::chrono::microseconds(20)};
    void learnWakeUp(std::chrono::nanoseconds late);
    /* a change for waitUntil's waiters not yet passed on, and when the
     * last was */
    bool changePending = false;
    WallClock::time_point lastNotified;

    std::thread engine;
    bool stopping = false;

    Domain(Core *c, BusState *b);
    ~Domain();
    Nanos now() const;
    WallClock::time_point wallFor(Nanos at) const;
    /* the time settings every domain shares: simulated time anchorVirtual
     * was wall time anchorWall; fast (or paused) time starts at fast */
    void setClock(TimeMode m, double s, Nanos atVirtual, WallClock::time_point atWall,
                  Nanos fast, bool pause);
    void schedule(Nanos at, EventKind kind, void *target, std::uint64_t gen = 0);
    void scheduleAction(Nanos at, std::function<void()> action);
    /* drops the pending events of the bus's frame */
    void cancelFrameEvents(BusState *bus);
    /* true when an arbitration asked for now may run at once, as the
     * very next event would */
    bool nextInLine() const;
    void notifyEngine();
    void start();
    void engineLoop();
    bool serveInterrupts(DomainLock &lock);
    void deliver(ModuleState &m, DomainLock &lock);
    void dispatch(const Event &ev);
    void stepAside(DomainLock &lock);
    /* passes a pending change on; unless now, only notifyEvery after the
     * last, else *retry says when. True if it did, letting go of the lock
     * meanwhile. */
    bool passChangesOn(DomainLock &lock, bool now, WallClock::time_point *retry = nullptr);
    void attachModule(ModuleState *m);
    void detachModule(ModuleState *m);
};

struct Core {
    std::shared_mutex structure;
    /* waiters on simulation state (waitUntil) sleep here, without any
     * simulation lock; a change wakes them only when there are some */
    std::mutex changeMu;
    std::condition_variable changeCv;
    std::uint64_t changeGen = 0;
    std::atomic<int> changeWaiters{0};

    /* the time settings every domain follows, kept for new domains: all
     * share the one anchor, so that their clocks agree in real time */
    TimeMode mode = TimeMode::realTime;
    double scale = 1.0;
    bool paused = false;
    Nanos anchorVirtual = 0;
    WallClock::time_point anchorWall;
    std::int64_t epochMicros = 0;       /* wall clock at reset, for traces */

    std::unique_ptr<Domain> loose;
    std::vector<std::vector<std::unique_ptr<ModuleState>>> carriers;
    std::map<std::string, std::unique_ptr<BusState>> buses;
    std::unordered_map<const volatile void *, ModuleState *> windows;
    std::vector<std::unique_ptr<unsigned char[]>> windowBlocks;   /* kept for good */

    Core();
    /* after a change waitUntil may be waiting for; on an engine's thread
     * the engine passes it on, at most every notifyEvery of wall time
     * while it is busy and always before it waits */
    void notifyChanged()
    {
        if (changeWaiters.load(std::memory_order_relaxed) == 0)
            return;
        if (Domain *d = engineHere)
            d->changePending = true;
        else
            wakeWaiters();
    }
    void wakeWaiters();
    /* every domain, the loose one first */
    template <class F>
    void forEachDomain(F f)
    {
        if (loose)
            f(*loose);
        for (auto &b : buses)
            f(*b.second->domain);
    }
    Nanos latestNow();                  /* structure held; locks each domain */
    void clear();                       /* structure held exclusively, engines stopped */
    void stopEngines();                 /* takes and releases the structure lock */

    ModuleState *slotLocked(int carrier, int slot);
    ModuleState *windowLocked(const volatile void *window);
    BusState &busLocked(const std::string &name, int kbit);
    ModuleState &seatLocked(int carrier, int slot, unsigned manuf, unsigned model);
    void move(ModuleState &m, Domain &to);
};

Core &core();

inline Domain *currentEngine()
{
    return engineHere;
}

/* Window to module, for an engine's thread: modules outlive the engines,
 * so a module found once stays valid for the thread's life. */
struct WindowCache {
    const volatile void *window[8] = {};
    ModuleState *module[8] = {};
    unsigned next = 0, last = 0;

    ModuleState *find(const volatile void *w)
    {
        if (window[last] == w)
            return module[last];          /* a routine stays with its module */
        for (unsigned i = 0; i < 8; ++i)
            if (window[i] == w) {
                last = i;
                return module[i];
            }
        return nullptr;
    }
    void add(const volatile void *w, ModuleState *m)
    {
        window[next] = w;
        module[next] = m;
        last = next;
        next = (next + 1) % 8;
    }
};
extern __attribute__((tls_model("initial-exec"))) thread_local WindowCache windowCache;

/* The mutex of a domain, taken by a thread other than its engine: the
 * engine steps aside for it in fast mode. */
DomainLock lockDomain(Domain &d);

/* Structure shared, then the domain of the module. */
class ModuleLock {
public:
    explicit ModuleLock(ModuleState *m);
    ModuleLock(const ModuleLock &) = delete;
    ModuleLock &operator=(const ModuleLock &) = delete;
private:
    std::shared_lock<std::shared_mutex> structure_;
    DomainLock domain_;
};

/* Structure shared, then the bus's domain. */
class BusLock {
public:
    explicit BusLock(BusState *b);
    BusLock(const BusLock &) = delete;
    BusLock &operator=(const BusLock &) = delete;
private:
    std::shared_lock<std::shared_mutex> structure_;
    DomainLock domain_;
};

/* A register access's hold on the module that owns the window, or none
 * when no seated module owns it. On an engine's thread (an interrupt
 * routine) the structure lock is not taken: modules live as long as the
 * engines run. */
class WindowLock {
public:
    explicit WindowLock(const volatile void *window)
    {
        /* an interrupt routine on its engine's thread, at its own module */
        Domain *engine = engineHere;
        if (engine) {
            ModuleState *m = windowCache.find(window);
            if (m && m->domain.load(std::memory_order_acquire) == engine) {
                engine->mu.lock();
                if (m->domain.load(std::memory_order_relaxed) == engine) {
                    domain_ = engine;
                    module_ = m;
                    return;
                }
                engine->mu.unlock();
            }
        }
        find(window);
    }
    ~WindowLock()
    {
        if (domain_)
            domain_->mu.unlock();
        if (structure_)
            structure_->unlock_shared();
    }
    ModuleState *module() const { return module_; }
    WindowLock(const WindowLock &) = delete;
    WindowLock &operator=(const WindowLock &) = delete;
private:
    void find(const volatile void *window);
    std::shared_mutex *structure_ = nullptr;
    Domain *domain_ = nullptr;
    ModuleState *module_ = nullptr;
};

/* true once pred() holds (checked with the object's lock taken by pred),
 * false after timeoutSeconds of wall time */
bool waitChanged(double timeoutSeconds, const std::function<bool()> &pred);

constexpr std::size_t maxLogged = 1u << 16;      /* access log entries kept */
constexpr unsigned recoveryRuns = 128;          /* of 11 recessive bits */
constexpr unsigned recoveryBits = recoveryRuns * 11;
/* an event run later than this after its time in real time is late */
constexpr Nanos lateAfter = 1000000;
/* how often a busy engine wakes waitUntil's waiters at most */
constexpr std::chrono::microseconds notifyEvery{100};

} // namespace detail
} // namespace sim

#endif /* INC_simCore_H */
