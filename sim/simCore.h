/* simCore.h: the simulation's internal state. Private to sim/.
 *
 * One mutex (Core::mu) guards everything here. Bus events run in one
 * engine thread in order of simulated time; each TIP810 module has an
 * interrupt-delivery thread that calls the connected routine with the
 * mutex released. Functions whose names end in Locked, and every member
 * function of the state structs, expect the caller to hold Core::mu.
 */
#ifndef INC_simCore_H
#define INC_simCore_H

#include "ipmCarrier.h"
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
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sim {
namespace detail {

using Nanos = std::int64_t;

struct Core;
struct BusState;

/* Something that sends and receives on a bus: a controller or a node. */
struct Participant {
    BusState *bus = nullptr;
    unsigned order = 0;          /* attach order, breaks identical-frame ties */
    unsigned tec = 0;
    unsigned rec = 0;
    Nanos suspendUntil = 0;      /* error-passive suspend after sending */

    virtual ~Participant() = default;
    virtual bool hasFrame() const = 0;      /* ready to start a frame now */
    virtual Frame frame() const = 0;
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
void receiveError(Participant &p);
void receiveSuccess(Participant &p);

struct ModuleState;

/* The CAN controller of a TIP810, BasicCAN layout. */
struct Controller : Participant {
    ModuleState *module;
    std::uint8_t control = reg::CR_RR;
    std::uint8_t status = reg::SR_TBS | reg::SR_TCS;
    std::uint8_t interrupts = 0;
    std::uint8_t acceptCode = 0, acceptMask = 0;
    std::uint8_t timing0 = 0, timing1 = 0, output = 0, test = 0, clockDiv = 0;
    std::uint8_t txBuffer[10] = {};
    std::uint8_t rxView[10] = {};       /* the receive buffer as the CPU sees it */
    std::deque<Frame> fifo;             /* two frames deep */
    bool txPending = false;
    bool abortRequested = false;
    bool singleShot = false;
    bool stalled = false;
    bool sleeping = false;
    bool busOffState = false;
    std::uint64_t recoveryGen = 0;
    /* bus-off recovery: runs of 11 recessive bits still to be seen, and
     * where the idle stretch being counted began (-1: a frame is on) */
    unsigned recoveryRuns = 0;
    Nanos idleSince = -1;
    unsigned sent = 0, stored = 0, lost = 0;

    explicit Controller(ModuleState *m) : module(m) {}

    bool operating() const { return !(control & reg::CR_RR); }
    std::uint8_t read(unsigned n);
    void write(unsigned n, std::uint8_t value);
    std::uint8_t peek(unsigned n) const;
    bool line() const;
    void raise(std::uint8_t flag);
    void writeControl(std::uint8_t value);
    void writeCommand(std::uint8_t value);
    void enterReset();
    void leaveReset();
    void releaseReceiveBuffer();
    void updateErrorStatus();
    void goBusOff();
    void finishRecovery(std::uint64_t gen);
    bool recovering() const { return busOffState && operating() && recoveryRuns > 0; }
    Nanos runNanos() const;
    void countIdleFrom(Nanos at);
    void recoveryFrameStarts(Nanos at);
    void recoveryFrameEnds(Nanos at);
    void wake();
    Frame latchTxBuffer() const;
    void showFront();
    void setOverrun();
    bool accepts(const Frame &f) const;

    bool hasFrame() const override;
    Frame frame() const override;
    bool onBus() const override;
    bool matched() const override;
    bool acknowledges() const override { return onBus() && matched(); }
    bool attemptValid() const override { return operating() && txPending; }
    bool queued() const override { return txPending; }
    void busActivity() override;
    void setSending(bool on) override;
    void setReceiving(bool on) override;
    void transmitted(bool ok) override;
    void deliver(const Frame &frame) override;
    void countersChanged() override;

    Frame onWire;                       /* the frame latched at the request */
};

struct ModuleState {
    Core *core;
    int carrier, slot;
    unsigned manufacturer, model;
    unsigned char *window;              /* address handed out, never reused */
    std::uint8_t vector = 0;
    std::unique_ptr<Controller> ctrl;   /* TIP810 only */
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
    std::condition_variable wake;
    std::thread deliveryThread;

    ModuleState(Core *c, int carrierNo, int slotNo, unsigned manuf,
                unsigned modelNo, unsigned char *win);
    std::uint8_t readByte(unsigned offset);
    void writeByte(unsigned offset, std::uint8_t value);
    void logAccess(unsigned offset, unsigned width, bool write, unsigned value);
    void lineChanged();                 /* after anything that may move the line */
    bool line() const { return ctrl && ctrl->line(); }
    bool deliveryDue() const { return isr && enabled && (latched || line()); }
    void deliveryLoop();
};

/* A simulated node. */
struct NodeState : Participant {
    std::string name;
    std::deque<Frame> queue;
    std::map<unsigned, RemoteAnswer> answers;
    bool ack = true;
    bool busOffState = false;
    std::deque<Frame> received;
    std::size_t receivedSinceClear = 0;
    unsigned sent = 0;
    std::uint64_t sendGen = 0;          /* bumped by stopSending */
    unsigned scheduled = 0;             /* replayed or counted periodic frames to come */
    Node facade{this};

    NodeState(BusState *b, const std::string &n);
    bool hasFrame() const override { return !busOffState && !queue.empty(); }
    Frame frame() const override { return queue.front(); }
    bool onBus() const override { return !busOffState; }
    bool matched() const override { return true; }
    bool acknowledges() const override { return ack && onBus(); }
    bool queued() const override { return !queue.empty() || scheduled; }
    void transmitted(bool ok) override;
    void deliver(const Frame &frame) override;
    void countersChanged() override;
    void enqueue(const Frame &frame);
    void periodic(Frame frame, Nanos period, unsigned remaining, std::uint64_t gen);
};

struct BusState {
    Core *core;
    std::string name;
    int kbit;
    std::vector<Participant *> participants;
    std::vector<std::unique_ptr<NodeState>> nodes;
    unsigned nextOrder = 0;

    bool busy = false;
    Participant *sender = nullptr;
    std::vector<Participant *> listeners;   /* on the bus when the frame began */
    Frame wire;
    Nanos frameStart = 0;
    std::uint64_t frameGen = 0;
    bool arbitrationScheduled = false;
    unsigned bitErrors = 0;
    unsigned completed = 0, errors = 0;

    bool tracing = false;
    std::deque<std::string> trace;
    std::unique_ptr<std::ofstream> traceFile;

    Bus facade{this};

    BusState(Core *c, const std::string &n, int rate) : core(c), name(n), kbit(rate) {}
    Nanos bitNanos() const { return 1000000 / kbit; }
    double bitNanosExact() const { return 1e6 / kbit; }
    void attach(Participant *p);
    void detach(Participant *p);
    void requestArbitration();
    void arbitrate();
    void start(Participant *p);
    void frameEnd(std::uint64_t gen);
    void traceFrame(const Frame &f, Nanos at);
    bool idle() const;
    NodeState &node(const std::string &n);
};

struct Event {
    Nanos at;
    std::uint64_t seq;
    std::function<void()> action;
    bool operator>(const Event &o) const
    {
        return at != o.at ? at > o.at : seq > o.seq;
    }
};

struct Core {
    mutable std::mutex mu;
    std::condition_variable changed;    /* for the engine: an interrupt was served */
    std::condition_variable engineWake;
    /* threads waiting for mu: in fast mode the engine steps aside for them
     * between events, or a busy bus would lock everybody else out */
    std::atomic<int> contenders{0};
    /* waiters on simulation state wait here, without mu */
    std::mutex changeMu;
    std::condition_variable changeCv;
    std::uint64_t changeGen = 0;

    TimeMode mode = TimeMode::realTime;
    double scale = 1.0;
    Nanos anchorVirtual = 0;
    std::chrono::steady_clock::time_point anchorWall;
    Nanos fastNow = 0;
    std::int64_t epochMicros = 0;       /* wall clock at reset, for traces */
    bool paused = false;

    std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events;
    std::uint64_t seq = 0;
    std::thread engine;
    bool stopping = false;

    std::vector<std::vector<std::unique_ptr<ModuleState>>> carriers;
    std::map<std::string, std::unique_ptr<BusState>> buses;
    std::unordered_map<const volatile void *, ModuleState *> windows;
    std::vector<std::unique_ptr<unsigned char[]>> windowBlocks;   /* kept for good */

    Core();
    void notifyChanged();
    Nanos now() const;
    void schedule(Nanos at, std::function<void()> action);
    void engineLoop();
    /* interrupts delivered per module when the wait began */
    using Deliveries = std::unordered_map<const ModuleState *, unsigned>;
    bool quiet(const Deliveries &snapshot) const;
    void waitQuiet(std::unique_lock<std::mutex> &lock);
    std::chrono::steady_clock::time_point wallFor(Nanos at) const;
    void rebase(TimeMode m, double s);
    void startThreads();
    void stopThreads(std::unique_lock<std::mutex> &lock);
    void clearLocked();

    ModuleState *slotLocked(int carrier, int slot);
    ModuleState *windowLocked(const volatile void *window);
    BusState &busLocked(const std::string &name, int kbit);
    ModuleState &seatLocked(int carrier, int slot, unsigned manuf, unsigned model);
};

Core &core();

/* Core::mu for a caller outside the engine thread. */
class ApiLock {
public:
    ApiLock();
    ~ApiLock() = default;
    std::unique_lock<std::mutex> &get() { return lock_; }
    ApiLock(const ApiLock &) = delete;
    ApiLock &operator=(const ApiLock &) = delete;
private:
    std::unique_lock<std::mutex> lock_;
};

/* true once pred() holds (checked with Core::mu held), false after
 * timeoutSeconds of wall time; the caller must not hold Core::mu */
template <class Pred>
bool waitChanged(double timeoutSeconds, Pred pred)
{
    return waitUntil(
        [&] {
            ApiLock lock;
            return pred();
        },
        timeoutSeconds);
}

constexpr std::size_t maxLogged = 1u << 16;      /* access log entries kept */
constexpr std::size_t maxRecorded = 1u << 16;    /* received frames, trace lines kept */
constexpr unsigned recoveryRuns = 128;          /* of 11 recessive bits */
constexpr unsigned recoveryBits = recoveryRuns * 11;

} // namespace detail
} // namespace sim

#endif /* INC_simCore_H */
