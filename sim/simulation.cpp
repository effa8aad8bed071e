/* simulation.cpp: the Simulation, Module and Bus calls of simulation.h. */
#include "simCore.h"

#include <ostream>
#include <stdexcept>

namespace sim {
namespace detail {

// The function-local static is set up once even when several threads call first, and clear() runs
// with the structure lock held exclusively, as it does in reset().
Core &core()
{
    /* never destroyed: driver code may reach the carrier during exit */
    static Core *instance = [] {
        Core *c = new Core;
        std::unique_lock<std::shared_mutex> structure(c->structure);
        c->clear();
        return c;
    }();
    return *instance;
}

} // namespace detail

using detail::core;
using Structure = std::shared_lock<std::shared_mutex>;
using StructureChange = std::unique_lock<std::shared_mutex>;

/* ---- Simulation ---------------------------------------------------------- */

Simulation::Simulation() : core_(&core()) {}
Simulation::~Simulation() = default;

// The object is not deleted either, so calls made from exit handlers still find it.
Simulation &Simulation::instance()
{
    static Simulation *s = new Simulation;
    return *s;
}

void Simulation::reset()
{
    // The engines stop before the structure lock is taken: an interrupt routine on an engine's
    // thread may be inside a call here that waits for this very lock.
    core_->stopEngines();
    {
        StructureChange structure(core_->structure);
        core_->clear();
    }
    // Waiters are woken after the lock is released, because their conditions may take it
    // themselves.
    core_->notifyChanged();
}

// The scale is checked before any lock or change, so a throw leaves the clock as it was. Outside
// scaled mode the range is not enforced.
void Simulation::setTimeMode(TimeMode mode, double scale)
{
    /* also refuses NaN */
    if (mode == TimeMode::scaled && !(scale >= minScale && scale <= maxScale))
        throw std::invalid_argument("time scale out of range");
    StructureChange structure(core_->structure);
    /* every bus goes on from the time the furthest has reached */
    detail::Nanos t = core_->latestNow();
    core_->mode = mode;
    // Real time runs at 1 whatever was passed. In fast mode a scale that is zero, negative or NaN
    // becomes 1, as none of them compares greater than 0.
    core_->scale = mode == TimeMode::realTime ? 1.0 : (scale > 0 ? scale : 1.0);
    core_->anchorVirtual = t;
    core_->anchorWall = detail::WallClock::now();
    // Each domain keeps its own copy of the clock. All get the same pair of virtual and wall time,
    // so the buses stay in step, and passing d.paused keeps a paused simulation paused.
    core_->forEachDomain([&](detail::Domain &d) {
        auto lock = detail::lockDomain(d);
        d.setClock(mode, scale, t, core_->anchorWall, t, d.paused);
    });
}

TimeMode Simulation::timeMode() const
{
    Structure structure(core_->structure);
    return core_->mode;
}

double Simulation::now() const
{
    Structure structure(core_->structure);
    return static_cast<double>(core_->latestNow()) * 1e-9;
}

void Simulation::pause()
{
    StructureChange structure(core_->structure);
    // A second pause() must not record the time again; pauses do not nest, and one resume() ends
    // them.
    if (core_->paused)
        return;
    core_->paused = true;
    core_->forEachDomain([](detail::Domain &d) {
        auto lock = detail::lockDomain(d);
        if (d.paused)
            return;
        // The time is read while the domain's clock still runs and is parked in fastNow, where
        // resume() picks it up.
        d.fastNow = d.now();
        d.paused = true;
    });
}

// Each check walks the domains and locks them one at a time, so buses are looked at one after
// another, not at a single instant. One module with a routine running or due is enough to go on
// waiting.
bool Simulation::waitInterruptsServed(double timeoutSeconds) const
{
    return detail::waitChanged(timeoutSeconds, [this] {
        std::shared_lock<std::shared_mutex> structure(core_->structure);
        bool served = true;
        core_->forEachDomain([&served](detail::Domain &d) {
            auto lock = detail::lockDomain(d);
            for (detail::ModuleState *m : d.modules)
                if (m->running || m->deliveryDue())
                    served = false;
        });
        return served;
    });
}

// Needs two passes: the furthest time must be known before any domain gets its new anchor. With
// buses halted at 2000000 and 5000000 ns, both are anchored at 5000000 ns and at the same wall
// time.
void Simulation::resume()
{
    StructureChange structure(core_->structure);
    if (!core_->paused)
        return;
    core_->paused = false;
    /* time goes on from where the furthest bus stood, on one anchor */
    detail::Nanos t = 0;
    core_->forEachDomain([&t](detail::Domain &d) {
        auto lock = detail::lockDomain(d);
        if (d.fastNow > t)
            t = d.fastNow;
    });
    core_->anchorVirtual = t;
    core_->anchorWall = detail::WallClock::now();
    core_->forEachDomain([&](detail::Domain &d) {
        auto lock = detail::lockDomain(d);
        d.paused = false;
        d.anchorVirtual = t;
        d.anchorWall = core_->anchorWall;
        // The engine has to look at its clock again, since both the pause flag and the anchor it
        // reckons from have changed.
        d.notifyEngine();
    });
}

// The size is checked while still signed, as a negative value would turn into a huge one in the
// conversion. The number returned is the index in the list: the first carrier makes the size 1 and
// gets 0.
int Simulation::createCarrier(int slots)
{
    if (slots <= 0)
        throw std::invalid_argument("a carrier needs at least one slot");
    StructureChange structure(core_->structure);
    core_->carriers.emplace_back(static_cast<std::size_t>(slots));
    return static_cast<int>(core_->carriers.size()) - 1;
}

int Simulation::carrierCount() const
{
    Structure structure(core_->structure);
    return static_cast<int>(core_->carriers.size());
}

// Gives 0 for a carrier that does not exist instead of throwing, so callers may probe with any
// number.
int Simulation::slotCount(int carrier) const
{
    Structure structure(core_->structure);
    if (carrier < 0 || carrier >= static_cast<int>(core_->carriers.size()))
        return 0;
    return static_cast<int>(core_->carriers[static_cast<std::size_t>(carrier)].size());
}

// The rate matters only if the bus is new: kbit 0 is accepted when the named bus exists. The
// exclusive structure lock is held from that test to the end, so the bus cannot appear or vanish
// in between.
Module &Simulation::seatTip810(int carrier, int slot, const std::string &bus, int kbit)
{
    StructureChange structure(core_->structure);
    /* refuse a bad rate before the slot is taken */
    if (kbit <= 0 && core_->buses.find(bus) == core_->buses.end())
        throw std::invalid_argument("bus rate must be positive");
    detail::ModuleState &m = core_->seatLocked(carrier, slot, tip810Manufacturer, tip810Model);
    detail::BusState &b = core_->busLocked(bus, kbit);
    // The module enters the bus's domain before attach(), so that one domain lock then covers both
    // the bus and its controller.
    core_->move(m, *b.domain);
    auto lock = detail::lockDomain(*b.domain);
    b.attach(m.ctrl.get());
    return m.facade;
}

Module &Simulation::seatModule(int carrier, int slot, unsigned manufacturer, unsigned model)
{
    StructureChange structure(core_->structure);
    return core_->seatLocked(carrier, slot, manufacturer, model).facade;
}

Module *Simulation::module(int carrier, int slot)
{
    Structure structure(core_->structure);
    detail::ModuleState *m = core_->slotLocked(carrier, slot);
    // The facade is a member of the ModuleState, so null has to be tested before its address is
    // taken.
    return m ? &m->facade : nullptr;
}

// Takes the structure lock exclusively because the bus may be created; findBus() only looks and
// shares it.
Bus &Simulation::bus(const std::string &name, int kbit)
{
    StructureChange structure(core_->structure);
    return core_->busLocked(name, kbit).facade;
}

Bus *Simulation::findBus(const std::string &name)
{
    Structure structure(core_->structure);
    auto it = core_->buses.find(name);
    return it == core_->buses.end() ? nullptr : &it->second->facade;
}

// Counts are added up over the domains while the delay is the largest of them: 3 late events up to
// 2 ms and 1 of 5 ms give 4 and 0.005.
Simulation::Lateness Simulation::lateness() const
{
    Structure structure(core_->structure);
    Lateness l{0, 0.0};
    core_->forEachDomain([&l](detail::Domain &d) {
        auto lock = detail::lockDomain(d);
        l.lateEvents += d.lateEvents;
        double late = static_cast<double>(d.maxLate) * 1e-9;
        if (late > l.maxSeconds)
            l.maxSeconds = late;
    });
    return l;
}

// The structure lock is held for the whole report and each domain's lock while its lines are
// written, so a slow stream holds up that bus.
void Simulation::report(std::ostream &out, int level) const
{
    Structure structure(core_->structure);
    // The order must follow the TimeMode enumerators, whose value is the index.
    static const char *modes[] = {"real time", "scaled", "fast"};
    out << "Simulation: " << modes[static_cast<int>(core_->mode)];
    if (core_->mode == TimeMode::scaled)
        out << " x" << core_->scale;
    out << (core_->paused ? ", paused" : "") << ", t = "
        << static_cast<double>(core_->latestNow()) * 1e-9 << " s\n";
    for (std::size_t c = 0; c < core_->carriers.size(); ++c) {
        auto &slots = core_->carriers[c];
        out << "  carrier " << c << ": " << slots.size() << " slots\n";
        for (auto &m : slots) {
            if (!m)
                continue;
            auto lock = detail::lockDomain(*m->domain.load());
            // std::hex sticks to the caller's stream, so every hexadecimal stretch ends with
            // std::dec; otherwise later counts would come out in hexadecimal.
            out << "    slot " << m->slot << ": module 0x" << std::hex
                << m->manufacturer << "/0x" << m->model << std::dec;
            if (m->ctrl) {
                auto &k = *m->ctrl;
                out << " TIP810 on " << (k.bus ? k.bus->name : std::string("(no bus)"))
                    << ", vector 0x" << std::hex << m->isrVector << std::dec
                    << ", irq " << (m->enabled ? "enabled" : "disabled")
                    << (m->isr ? "" : ", no routine") << ", " << m->delivered
                    << " interrupts\n";
                // The conversions to unsigned make the register bytes print as numbers instead of
                // characters.
                if (level > 0)
                    out << "      control 0x" << std::hex << unsigned(k.control)
                        << " status 0x" << unsigned(k.status) << " interrupt 0x"
                        << unsigned(k.interrupts) << std::dec << ", tec " << k.tec
                        << " rec " << k.rec << ", sent " << k.sent << " stored "
                        << k.stored << " lost " << k.lost << "\n";
            } else {
                out << "\n";
            }
        }
    }
    for (auto &entry : core_->buses) {
        auto &b = *entry.second;
        auto lock = detail::lockDomain(*b.domain);
        out << "  bus " << b.name << ": " << b.kbit << " kbit/s, " << b.completed
            << " frames, " << b.errors << " errors" << (b.tracing ? ", tracing" : "")
            << "\n";
        for (auto &n : b.nodes) {
            out << "    node " << n->name << ": sent " << n->sent << ", received "
                << n->receivedSinceClear << ", tec " << n->tec << " rec " << n->rec
                << (n->ack ? "" : ", not acknowledging") << "\n";
            // Lists just the frames still kept, which can be fewer than the received count above,
            // as that one goes on counting when frames are dropped or taken.
            if (level > 0)
                for (std::size_t i = 0; i < n->received.size(); ++i)
                    out << "      " << formatFrame(n->received[i]) << "\n";
        }
    }
}

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0,
// and once more after the last sleep.
bool waitFor(const std::function<bool()> &condition, double timeoutSeconds)
{
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Is woken by notifyChanged() where waitFor() polls, so code that changes state a condition may
// look at has to notify.
bool waitUntil(const std::function<bool()> &condition, double timeoutSeconds)
{
    return detail::waitChanged(timeoutSeconds, condition);
}

/* ---- Module -------------------------------------------------------------- */

namespace {

// The reference is good only while the caller holds the module lock or the exclusive structure
// lock. A throw unwinds through the caller's lock object, which releases it.
detail::Controller &controllerOf(detail::ModuleState *s)
{
    if (!s->ctrl)
        throw std::invalid_argument("not a TIP810 module");
    return *s->ctrl;
}

using ModuleLock = detail::ModuleLock;
using BusLock = detail::BusLock;

} // namespace

// These getters take no lock, so what they read must not change while the module is seated.
int Module::carrier() const { return s_->carrier; }
int Module::slot() const { return s_->slot; }
unsigned Module::manufacturer() const { return s_->manufacturer; }
unsigned Module::model() const { return s_->model; }
bool Module::isTip810() const { return s_->ctrl != nullptr; }
volatile void *Module::window() const { return s_->window; }

// The module is checked for a controller before the bus is looked up, so a wrong module type does
// not leave a new bus behind. Attaching to the present bus does nothing.
void Module::attach(const std::string &bus, int kbit)
{
    StructureChange structure(core().structure);
    detail::Controller &c = controllerOf(s_);
    detail::BusState &b = core().busLocked(bus, kbit);
    if (c.bus == &b)
        return;
    if (c.bus) {
        // The old bus's lock ends with this block, before the move and before the new bus is
        // locked; the two locks are not held together here.
        auto lock = detail::lockDomain(*c.bus->domain);
        c.bus->detach(&c);
    }
    core().move(*s_, *b.domain);
    auto lock = detail::lockDomain(*b.domain);
    b.attach(&c);
}

std::string Module::busName() const
{
    ModuleLock lock(s_);
    return s_->ctrl && s_->ctrl->bus ? s_->ctrl->bus->name : std::string();
}

void Module::recordAccesses(bool on)
{
    ModuleLock lock(s_);
    s_->logging = on;
    if (on)
        s_->log.clear();
}

// Returns a copy made under the lock, so the caller can walk it while further accesses are
// recorded.
std::vector<Access> Module::accessLog() const
{
    ModuleLock lock(s_);
    return std::vector<Access>(s_->log.begin(), s_->log.end());
}

void Module::clearAccessLog()
{
    ModuleLock lock(s_);
    s_->log.clear();
}

unsigned Module::misalignedAccesses() const
{
    ModuleLock lock(s_);
    return s_->badAccesses;
}

// The order of the tests decides: the vector answers on any module, then a missing controller or
// an offset past the window gives 0xFF. Below 0x40 only odd offsets reach a controller register,
// so 0x05 does and 0x04 reads 0x00, like the rest of the window.
std::uint8_t Module::peek(unsigned offset) const
{
    ModuleLock lock(s_);
    if (offset == reg::VECTOR_OFFSET)
        return s_->vector;
    if (!s_->ctrl || offset >= reg::WINDOW_BYTES)
        return 0xFF;
    if (offset < 0x40 && (offset & 1))
        return s_->ctrl->peek(reg::registerOf(offset));
    return 0x00;
}

namespace {

// Common path of the back-door calls. The interrupt line is worked out after f, since f may have
// raised or cleared its cause, and then the waiters are woken. For a module without a controller
// it throws before f runs.
template <class F>
void change(detail::ModuleState *s, F f)
{
    ModuleLock lock(s);
    f(controllerOf(s));
    s->lineChanged();
    core().notifyChanged();
}

} // namespace

void Module::setInterruptFlags(std::uint8_t flags)
{
    change(s_, [flags](detail::Controller &c) { c.interrupts |= flags; });
}

void Module::setStatusBits(std::uint8_t bits)
{
    change(s_, [bits](detail::Controller &c) { c.status |= bits; });
}

void Module::clearStatusBits(std::uint8_t bits)
{
    change(s_, [bits](detail::Controller &c) {
        c.status = static_cast<std::uint8_t>(c.status & ~bits);
    });
}

void Module::stallTransmitter()
{
    change(s_, [](detail::Controller &c) { c.stalled = true; });
}

// Clearing the flag alone would not start a waiting frame, so the bus is asked to arbitrate again.
// A controller may have no bus.
void Module::resumeTransmitter()
{
    change(s_, [](detail::Controller &c) {
        c.stalled = false;
        if (c.bus)
            c.bus->requestArbitration();
    });
}

ErrorCounters Module::errorCounters() const
{
    ModuleLock lock(s_);
    auto &c = controllerOf(s_);
    return {c.tec, c.rec};
}

void Module::setErrorCounters(unsigned tec, unsigned rec)
{
    change(s_, [tec, rec](detail::Controller &c) {
        c.tec = tec;
        // The receive counter is capped at 255 but the transmit counter is not, because bus-off
        // shows as a value past the limit: 300 and 300 are stored as 300 and 255.
        c.rec = rec > 255 ? 255 : rec;
        c.countersChanged();
    });
}

BitTiming Module::bitTiming() const
{
    ModuleLock lock(s_);
    auto &c = controllerOf(s_);
    return decodeBitTiming(c.timing0, c.timing1);
}

bool Module::sleeping() const
{
    ModuleLock lock(s_);
    return controllerOf(s_).sleeping;
}

bool Module::busOff() const
{
    ModuleLock lock(s_);
    return controllerOf(s_).busOffState;
}

bool Module::joinedBus() const
{
    ModuleLock lock(s_);
    const detail::Controller &c = controllerOf(s_);
    // Being out of reset is not enough: integratedAt must also have been reached on the bus's own
    // clock. The bus pointer is tested first because that clock is reached through it.
    return c.bus && c.operating() && !c.busOffState && c.integratedAt <= c.bus->domain->now();
}

bool Module::interruptLine() const
{
    ModuleLock lock(s_);
    return s_->line();
}

bool Module::interruptEnabled() const
{
    ModuleLock lock(s_);
    return s_->enabled;
}

unsigned Module::interruptsDelivered() const
{
    ModuleLock lock(s_);
    return s_->delivered;
}

// count is compared with the running total, not with deliveries since the call; to wait for two
// more, pass interruptsDelivered() + 2. The module lock is taken afresh for each check, so
// deliveries can go on between checks.
bool Module::waitInterrupts(unsigned count, double timeoutSeconds) const
{
    return detail::waitChanged(timeoutSeconds, [&] {
        ModuleLock lock(s_);
        return s_->delivered >= count;
    });
}

unsigned Module::framesSent() const
{
    ModuleLock lock(s_);
    return controllerOf(s_).sent;
}

unsigned Module::framesStored() const
{
    ModuleLock lock(s_);
    return controllerOf(s_).stored;
}

unsigned Module::framesLost() const
{
    ModuleLock lock(s_);
    return controllerOf(s_).lost;
}

// All counters are copied under one lock, so the sums described in simulation.h are taken from a
// single moment.
FrameAccount Module::frameAccount() const
{
    ModuleLock lock(s_);
    const detail::Controller &c = controllerOf(s_);
    FrameAccount a;
    a.stored = c.stored;
    a.lost = c.lost;
    a.filtered = c.filtered;
    a.busOff = c.missedBusOff;
    a.offBus = c.missedOffBus;
    a.read = c.readOut;
    a.flushed = c.flushed;
    a.releasedUnread = c.releasedUnread;
    a.leftUnread = c.view == detail::Controller::View::unread && c.viewGone ? 1 : 0;
    a.held = c.fifoCount;
    // A head already read is still in the FIFO but counts under read. With 5 stored, 3 read and 3
    // in the FIFO, held becomes 2 and 3 + 2 gives 5 again. Testing held first keeps the unsigned
    // count from wrapping below 0.
    if (a.held && c.view == detail::Controller::View::read)
        --a.held;                                           /* the head, read already */
    a.requested = c.requested;
    a.sent = c.sent;
    a.sentUnconfirmed = c.sentUnconfirmed;
    a.aborted = c.aborted;
    a.pending = c.txPending;
    return a;
}

// Copying and clearing under the same lock means a frame aborted meanwhile is neither lost nor
// handed out twice.
std::vector<Frame> Module::takeAborted()
{
    ModuleLock lock(s_);
    detail::Controller &c = controllerOf(s_);
    std::vector<Frame> frames(c.abortedFrames.begin(), c.abortedFrames.end());
    c.abortedFrames.clear();
    return frames;
}

void Module::forceBusOff()
{
    change(s_, [](detail::Controller &c) {
        // A counter already past the limit keeps its value; a lower one is lifted to the first
        // value that means bus-off. countersChanged() then draws the consequences.
        if (c.tec <= reg::busOffLimit)
            c.tec = reg::busOffLimit + 1;
        c.countersChanged();
    });
}

void Module::forceOverrun()
{
    change(s_, [](detail::Controller &c) { c.setOverrun(); });
}

/* ---- Bus ----------------------------------------------------------------- */

const std::string &Bus::name() const { return s_->name; }

int Bus::kbit() const
{
    BusLock lock(s_);
    return s_->kbit;
}

void Bus::setRate(int kbit)
{
    if (kbit <= 0)
        throw std::invalid_argument("bus rate must be positive");
    BusLock lock(s_);
    s_->setRate(kbit);
}

Node &Bus::addNode(const std::string &name)
{
    BusLock lock(s_);
    return s_->node(name).facade;
}

// Searches without creating, unlike addNode(), and returns null for an unknown name.
Node *Bus::node(const std::string &name)
{
    BusLock lock(s_);
    for (auto &n : s_->nodes)
        if (n->name == name)
            return &n->facade;
    return nullptr;
}

void Bus::injectBitErrors(unsigned count)
{
    BusLock lock(s_);
    // Adds to what is still outstanding: calls with 2 and then 3 make five attempts fail.
    s_->bitErrors += count;
}

void Bus::wakeUp()
{
    BusLock lock(s_);
    // All participants see the activity first; only then are the interrupt lines worked out, as
    // waking may have raised a flag.
    for (detail::Participant *p : s_->participants)
        p->busActivity();
    for (detail::Controller *c : s_->controllers)
        c->module->lineChanged();
    core().notifyChanged();
}

void Bus::startTrace()
{
    BusLock lock(s_);
    // Dropping the file ends a trace into a file that was still running.
    s_->traceFile.reset();
    s_->trace.clear();
    s_->tracing = true;
}

bool Bus::startTrace(const std::string &path)
{
    // The file is opened before the bus is locked, so slow storage does not hold up the bus, and a
    // failed open leaves the current trace settings alone.
    auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
    if (!*file)
        return false;
    BusLock lock(s_);
    s_->traceFile = std::move(file);
    s_->tracePath = path;
    s_->traceWritten = s_->traceLost = 0;
    s_->traceError = 0;
    s_->tracing = true;
    return true;
}

// The tally is filled before the file is dropped, because traceFile tells whether there is a path
// to report; without a file the path is empty. The lines in memory are kept for traceLines().
void Bus::stopTrace(TraceTally *tally)
{
    BusLock lock(s_);
    if (tally) {
        tally->path = s_->traceFile ? s_->tracePath : std::string();
        tally->written = s_->traceWritten;
        tally->lost = s_->traceLost;
        tally->error = s_->traceError;
    }
    s_->tracing = false;
    s_->traceFile.reset();
}

std::vector<std::string> Bus::traceLines() const
{
    BusLock lock(s_);
    return std::vector<std::string>(s_->trace.begin(), s_->trace.end());
}

bool Bus::waitIdle(double timeoutSeconds) const
{
    return detail::waitChanged(timeoutSeconds, [&] {
        BusLock lock(s_);
        return s_->idle();
    });
}

bool Bus::busy() const
{
    BusLock lock(s_);
    return s_->busy;
}

unsigned Bus::framesCompleted() const
{
    BusLock lock(s_);
    return s_->completed;
}

unsigned Bus::errorFrames() const
{
    BusLock lock(s_);
    return s_->errors;
}

void Bus::observeFrames(FrameObserver observer, void *user)
{
    BusLock lock(s_);
    // Both values change under the bus lock, under which the observer also runs, so a new observer
    // is not called with the old user pointer. Once this returns, the previous observer is no
    // longer running.
    s_->observer = observer;
    s_->observerUser = user;
}

} // namespace sim
