/* simulation.h: the simulated crate, for tests, benchmarks and the demo.
 *
 * One global Simulation holds IndustryPack carriers whose slots hold
 * modules; a TIP810 module carries a register-level model of the CAN
 * controller and is attached to a named virtual CAN bus. Simulated nodes
 * on a bus send, receive and answer remote requests; fault injection and
 * candump-format trace and replay work per bus. The driver's carrier
 * calls (driver/ipmCarrier.h) and window accessors (driver/t810Window.h)
 * are implemented here and reach this model.
 *
 * Objects returned by reference (Module, Bus, Node) belong to the
 * simulation and stay valid until reset(). Every call is thread-safe.
 * Misuse (a bad carrier or slot, an occupied slot, a bus rate <= 0, a
 * period or a time scale outside the ranges below) throws
 * std::invalid_argument; nothing else throws.
 *
 * Each bus runs in a thread of its own, which also calls the interrupt
 * routines of the modules on that bus (between the interrupt marks, see
 * setInterruptMarks, with the bus unlocked: a routine may make register
 * accesses and calls here, and so may other threads while it runs).
 * Buses run in parallel.
 *
 * Callbacks given to the simulation (remote answers, frame observers) run
 * in a bus's thread with the bus locked: they must not call back into it.
 */
#ifndef INC_simulation_H
#define INC_simulation_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace sim {

constexpr unsigned tip810Manufacturer = 0xB3;
constexpr unsigned tip810Model = 0x01;

/* What can be scheduled: a period from shortestPeriod (the clock's step;
 * a period is taken to the nearest step) to longestSpan seconds, a
 * replayed frame up to longestSpan seconds after the first; a scaled
 * clock runs at minScale to maxScale simulated seconds per wall second. */
constexpr double shortestPeriod = 1e-9;
constexpr double longestSpan = 1e6;
constexpr double minScale = 1e-6;
constexpr double maxScale = 1e3;

/* Called around every interrupt routine the simulated carriers run, on the
 * thread that runs it (null: nothing). Tests mark that thread as being in
 * interrupt context with them. */
void setInterruptMarks(void (*enter)(), void (*exit)());

/* One standard CAN frame. length is the length code (0..15); a data frame
 * carries min(length, 8) bytes, a remote request none. */
struct Frame {
    std::uint16_t id = 0;
    bool remote = false;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 8> data{};

    unsigned dataBytes() const { return remote ? 0u : (length > 8 ? 8u : length); }
    /* equal on the wire: unused data bytes are not compared */
    bool operator==(const Frame &other) const;
    bool operator!=(const Frame &other) const { return !(*this == other); }
};

Frame dataFrame(unsigned id, std::vector<std::uint8_t> bytes);
Frame remoteFrame(unsigned id, unsigned length = 0);

/* candump frame text: "123#DEADBEEF", "123#R", "123#R4",
 * "123#1122334455667788_C" and "123#R8_C" (length code above 8). */
std::string formatFrame(const Frame &frame);
/* false, with the reason in *why, for text that is not one standard frame */
bool parseFrame(const std::string &text, Frame &frame, std::string *why = nullptr);

/* Bits the frame occupies on the bus: start of frame to the end of the
 * intermission, with the stuff bits that its actual contents need. */
unsigned frameBits(const Frame &frame);

/* Controller bit timing as decoded from bus timing 0 and 1 (16 MHz clock). */
struct BitTiming {
    unsigned prescaler;       /* 1..64; a quantum is 125 ns x prescaler */
    unsigned syncJumpWidth;   /* 1..4 quanta */
    unsigned tseg1;           /* 1..16 quanta */
    unsigned tseg2;           /* 1..8 quanta */
    bool tripleSampling;
    unsigned quanta;          /* per bit: 1 + tseg1 + tseg2 */
    double bitRate;           /* bit/s */
    double samplePoint;       /* percent of the bit */
};
BitTiming decodeBitTiming(std::uint8_t btr0, std::uint8_t btr1);

enum class TimeMode {
    realTime,   /* simulated time follows the wall clock (default) */
    scaled,     /* simulated seconds = wall seconds x scale */
    fast        /* as fast as possible, deterministic order of bus events */
};

/* One register access through the window accessors, in the order made. */
struct Access {
    unsigned offset;
    unsigned width;          /* 8 or 16 */
    bool write;
    unsigned value;          /* value written, or value the access returned */
    bool operator==(const Access &o) const
    {
        return offset == o.offset && width == o.width && write == o.write &&
               value == o.value;
    }
};

struct ErrorCounters {
    unsigned tec;            /* transmit error counter */
    unsigned rec;            /* receive error counter */
};

struct ReplayError {
    unsigned line;           /* 1-based line number in the log */
    std::string text;        /* the line as read */
    std::string reason;
};
struct ReplayResult {
    unsigned frames = 0;     /* frames scheduled for sending */
    std::vector<ReplayError> errors;   /* malformed lines, skipped */
};

/* What became of every frame another participant completed on a
 * controller's bus, and of the controller's transmission requests, since
 * the module was seated: with the bus idle,
 *   frames the others sent = stored + lost - forced overruns + filtered
 *                            + busOff + offBus
 *   stored = read + flushed + releasedUnread + leftUnread + held
 *   requested = sent + sentUnconfirmed + aborted (+ 1 while pending)
 * A frame is read when the CPU first reads a receive-buffer register while
 * the buffer shows it, also after a reset emptied the FIFO under it (the
 * buffer keeps showing the last frame). A release command or a reset that
 * comes between an interrupt routine's reading of the interrupt register
 * and of the buffer can make a frame leave unread. */
struct FrameAccount {
    unsigned stored = 0;     /* accepted into the receive FIFO */
    unsigned lost = 0;       /* arrived with the FIFO full (and forced overruns) */
    unsigned filtered = 0;   /* refused by the acceptance filter */
    unsigned busOff = 0;     /* went by while the controller was bus-off */
    unsigned offBus = 0;     /* went by while it was in reset, asleep or at another rate */
    unsigned read = 0;       /* read out of the receive buffer by the CPU */
    unsigned flushed = 0;    /* emptied from the FIFO by a reset, unread */
    unsigned releasedUnread = 0;   /* released by a release command, unread */
    unsigned leftUnread = 0; /* 1 while the buffer shows a frame that left the FIFO
                                unread: read, flushed or released unread once it is
                                read or another replaces it */
    unsigned held = 0;       /* in the FIFO now, unread */
    unsigned requested = 0;  /* transmission requests taken, in reset too */
    unsigned sent = 0;       /* acknowledged transmissions */
    unsigned sentUnconfirmed = 0;  /* received by the others, then cut off by a
                                      reset before the controller saw its end */
    unsigned aborted = 0;    /* requests that ended without the frame going out: cut
                                off by a reset or bus-off, made in reset, aborted */
    bool pending = false;    /* a request waits or is on the bus now */
};

namespace detail {
struct Core;
struct ModuleState;
struct BusState;
struct NodeState;
}

class Bus;

/* A module seated in a carrier slot. */
class Module {
public:
    int carrier() const;
    int slot() const;
    unsigned manufacturer() const;
    unsigned model() const;
    bool isTip810() const;
    /* base of the register window, as ipmBaseAddr(carrier, slot, 1) gives */
    volatile void *window() const;

    /* (Re)attach to a bus, creating it at kbit if needed. TIP810 only. */
    void attach(const std::string &bus, int kbit);
    std::string busName() const;     /* "" when not attached */

    /* ---- access log, for tests: off unless asked for ---- */
    /* on: start recording every window access, in order, from an empty
     * log; off: stop recording (what was recorded stays) */
    void recordAccesses(bool on = true);
    std::vector<Access> accessLog() const;
    void clearAccessLog();
    /* accesses the board would refuse: 16 bits at an odd offset, or
     * outside the window (logged, without effect) */
    unsigned misalignedAccesses() const;

    /* ---- back door: no side effects beyond what each says ---- */
    std::uint8_t peek(unsigned offset) const;   /* window byte, not cleared */
    void setInterruptFlags(std::uint8_t flags); /* OR into the interrupt register */
    void setStatusBits(std::uint8_t bits);
    void clearStatusBits(std::uint8_t bits);
    void stallTransmitter();    /* a requested frame waits, buffer stays locked */
    void resumeTransmitter();
    ErrorCounters errorCounters() const;
    /* set both counters; status bits, interrupts and bus-off follow */
    void setErrorCounters(unsigned tec, unsigned rec);
    BitTiming bitTiming() const;     /* from the current timing registers */
    bool sleeping() const;
    bool busOff() const;
    /* operating and on the bus: since it left reset it has seen the 11
     * recessive bits a controller waits for before it may send */
    bool joinedBus() const;

    /* ---- interrupt line and delivery ---- */
    bool interruptLine() const;      /* asserted: an enabled flag is pending */
    bool interruptEnabled() const;   /* slot enabled with ipmIrqCmd 9 */
    unsigned interruptsDelivered() const;   /* completed ISR calls */
    bool waitInterrupts(unsigned count, double timeoutSeconds) const;

    /* ---- counts ---- */
    unsigned framesSent() const;      /* acknowledged transmissions */
    unsigned framesStored() const;    /* accepted into the receive FIFO */
    unsigned framesLost() const;      /* arrived with the FIFO full */
    FrameAccount frameAccount() const;
    /* The frames of the requests counted as aborted since the last take
     * (the latest 65536), oldest first. */
    std::vector<Frame> takeAborted();

    /* ---- fault injection ---- */
    void forceBusOff();               /* transmit counter past 255 now */
    void forceOverrun();              /* as if a frame arrived with the FIFO full */

    explicit Module(detail::ModuleState *state) : s_(state) {}
private:
    detail::ModuleState *s_;
};

using RemoteAnswer = std::function<std::vector<std::uint8_t>(const Frame &request)>;

/* Told of every frame the receivers of a bus take, at its receive point
 * (the end of the sixth bit of end of frame), with that simulated time in
 * seconds. Runs in the simulation's thread with the bus locked: it must
 * be quick and must not call the simulation. */
using FrameObserver = void (*)(void *user, const Frame &frame, double seconds);

/* A simulated CAN node: an ideal controller with its own error counters,
 * acknowledging every frame (unless told not to) and recording every
 * frame it sees except its own. It recovers from bus-off by itself. */
class Node {
public:
    const std::string &name() const;
    const std::string &busName() const;

    /* Answer remote requests for id with a data frame of these bytes. */
    void answerRemote(unsigned id, std::vector<std::uint8_t> bytes);
    /* ... or with the bytes the function returns, called once per request. */
    void answerRemote(unsigned id, RemoteAnswer value);
    void stopAnswering(unsigned id);

    /* Queue the frame `times` times, back to back. */
    void send(const Frame &frame, unsigned times = 1);
    /* Send every period (first one now); times 0: until stopSending().
     * The period is shortestPeriod to longestSpan seconds. */
    void sendPeriodic(const Frame &frame, double periodSeconds, unsigned times = 0);
    /* Drop queued frames and periodic sends (one on the bus completes). */
    void stopSending();

    void setAcknowledge(bool on);

    std::vector<Frame> received() const;
    std::size_t receivedCount() const;
    /* true once at least count frames were received (since the last clear) */
    bool waitReceived(std::size_t count, double timeoutSeconds) const;
    void clearReceived();
    /* Keep only the latest count frames for received() (1 to 65536, the
     * default): the record then takes no more memory as frames go by. */
    void keepReceived(std::size_t count);
    /* The frames received() would give, which are then forgotten
     * (receivedCount() goes on counting). */
    std::vector<Frame> takeReceived();

    unsigned framesSent() const;     /* acknowledged transmissions */
    ErrorCounters errorCounters() const;

    explicit Node(detail::NodeState *state) : s_(state) {}
private:
    detail::NodeState *s_;
};

/* A named virtual CAN bus. */
class Bus {
public:
    const std::string &name() const;
    int kbit() const;
    void setRate(int kbit);

    Node &addNode(const std::string &name);   /* the existing one if present */
    Node *node(const std::string &name);

    /* The next count frame attempts on this bus fail with a bit error. */
    void injectBitErrors(unsigned count);
    /* Bus activity without a frame: wakes sleeping controllers. */
    void wakeUp();

    /* Trace every frame sent on the bus, as candump log lines. */
    void startTrace();                          /* into memory */
    bool startTrace(const std::string &path);   /* into a file; false if not opened */
    /* What a trace into a file wrote, and lost after a failed write. */
    struct TraceTally {
        std::string path;
        unsigned long written = 0, lost = 0;
        int error = 0;               /* errno of the failed write; 0: none */
    };
    void stopTrace(TraceTally *tally = nullptr);
    std::vector<std::string> traceLines() const;  /* the in-memory trace */

    /* Replay a candump log: frames keep their relative timing and are sent
     * by a node named "replay" on this bus, in the log's order (a frame
     * whose time stamp lies before its predecessor's goes right after
     * it). With an interface name, only lines of that interface are
     * replayed. A line more than longestSpan seconds after the first is
     * refused like a malformed one. */
    ReplayResult replay(std::istream &log, const std::string &interface = "");
    ReplayResult replayText(const std::string &log, const std::string &interface = "");
    /* An unreadable file gives one error with line 0. */
    ReplayResult replayFile(const std::string &path, const std::string &interface = "");

    /* true once nothing is on the bus, queued or scheduled to be sent
     * (replays and periodic sends with a count; an endless periodic send
     * is not waited for) */
    bool waitIdle(double timeoutSeconds) const;
    /* a frame or an error frame is on the bus now (with time paused, it
     * stays there: its receivers may have it before its sender's end) */
    bool busy() const;
    unsigned framesCompleted() const;   /* acknowledged frames */
    unsigned errorFrames() const;       /* failed attempts, and frames cut off */

    /* For benchmarks: the observer (null: none) of frames received. */
    void observeFrames(FrameObserver observer, void *user);

    explicit Bus(detail::BusState *state) : s_(state) {}
private:
    detail::BusState *s_;
};

class Simulation {
public:
    static Simulation &instance();

    /* Remove every carrier, module, bus and node, stop every simulation
     * thread, disconnect every interrupt routine; time mode back to real
     * time. Window addresses handed out before are never reused. */
    void reset();

    /* scale: for scaled time only, minScale to maxScale */
    void setTimeMode(TimeMode mode, double scale = 1.0);
    TimeMode timeMode() const;
    double now() const;               /* simulated seconds since reset */

    /* Freeze simulated time and bus events, e.g. to make several
     * transmitters ready before they arbitrate; resume() goes on. */
    void pause();
    void resume();
    /* true once no module's interrupt routine runs or is due (false after
     * timeoutSeconds of wall time); with time paused only register
     * accesses and fault injection raise one again */
    bool waitInterruptsServed(double timeoutSeconds) const;

    /* A carrier with slots 0..slots-1; returns its number (0, 1, ...). */
    int createCarrier(int slots);
    int carrierCount() const;
    int slotCount(int carrier) const;

    /* A TIP810 (0xB3/0x01) in the slot, attached to bus (created at kbit
     * if it does not exist yet). */
    Module &seatTip810(int carrier, int slot, const std::string &bus, int kbit);
    /* A module of any identification, not attached to a bus; one with the
     * TIP810's identification gets the controller model. */
    Module &seatModule(int carrier, int slot, unsigned manufacturer, unsigned model);
    Module *module(int carrier, int slot);

    /* The named bus, created at kbit if new (an existing one keeps its rate). */
    Bus &bus(const std::string &name, int kbit);
    Bus *findBus(const std::string &name);

    /* Events that ran later than 1 ms after their time (real and scaled
     * time only), and the latest of all, since reset: when the machine
     * cannot keep up, events run late, but each is still reckoned from
     * the simulated time its predecessor had, so the bus keeps its rate. */
    struct Lateness {
        unsigned long lateEvents;
        double maxSeconds;
    };
    Lateness lateness() const;

    /* Human-readable state of everything, for the shell. */
    void report(std::ostream &out, int level = 0) const;

    Simulation(const Simulation &) = delete;
    Simulation &operator=(const Simulation &) = delete;
private:
    Simulation();
    ~Simulation();
    detail::Core *core_;
};

inline Simulation &simulation() { return Simulation::instance(); }

/* Poll condition until true or timeoutSeconds of wall time have passed. */
bool waitFor(const std::function<bool()> &condition, double timeoutSeconds);

/* For tests: true once condition holds, false after timeoutSeconds of wall
 * time. It is checked at once and again whenever the simulation changes:
 * after each bus event (a frame's start or end, a node's send), each
 * return of an interrupt routine, each register access and each call that
 * changes state. It runs without the simulation's lock and may call it.
 * A condition on anything else (a driver thread's state) is not looked at
 * again until the simulation next changes. */
bool waitUntil(const std::function<bool()> &condition, double timeoutSeconds);

} // namespace sim

#endif /* INC_simulation_H */
