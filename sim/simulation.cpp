/* simulation.cpp: the Simulation, Module and Bus calls of simulation.h. */
#include "simCore.h"

#include <ostream>
#include <stdexcept>

namespace sim {
namespace detail {

Core &core()
{
    /* never destroyed: driver code may reach the carrier during exit */
    static Core *instance = [] {
        Core *c = new Core;
        std::lock_guard<std::mutex> lock(c->mu);
        c->clearLocked();
        c->startThreads();
        return c;
    }();
    return *instance;
}

} // namespace detail

using detail::core;
using Lock = detail::ApiLock;

/* ---- Simulation ---------------------------------------------------------- */

Simulation::Simulation() : core_(&core()) {}
Simulation::~Simulation() = default;

Simulation &Simulation::instance()
{
    static Simulation *s = new Simulation;
    return *s;
}

void Simulation::reset()
{
    Lock lock;
    core_->stopThreads(lock.get());
    core_->clearLocked();
    core_->startThreads();
    core_->notifyChanged();
}

void Simulation::setTimeMode(TimeMode mode, double scale)
{
    Lock lock;
    core_->rebase(mode, scale);
    core_->engineWake.notify_all();
}

TimeMode Simulation::timeMode() const
{
    Lock lock;
    return core_->mode;
}

double Simulation::now() const
{
    Lock lock;
    return static_cast<double>(core_->now()) * 1e-9;
}

void Simulation::pause()
{
    Lock lock;
    if (core_->paused)
        return;
    core_->fastNow = core_->now();
    core_->paused = true;
}

void Simulation::resume()
{
    Lock lock;
    if (!core_->paused)
        return;
    core_->paused = false;
    core_->anchorVirtual = core_->fastNow;
    core_->anchorWall = std::chrono::steady_clock::now();
    core_->engineWake.notify_all();
}

int Simulation::createCarrier(int slots)
{
    if (slots <= 0)
        throw std::invalid_argument("a carrier needs at least one slot");
    Lock lock;
    core_->carriers.emplace_back(static_cast<std::size_t>(slots));
    return static_cast<int>(core_->carriers.size()) - 1;
}

int Simulation::carrierCount() const
{
    Lock lock;
    return static_cast<int>(core_->carriers.size());
}

int Simulation::slotCount(int carrier) const
{
    Lock lock;
    if (carrier < 0 || carrier >= static_cast<int>(core_->carriers.size()))
        return 0;
    return static_cast<int>(core_->carriers[static_cast<std::size_t>(carrier)].size());
}

Module &Simulation::seatTip810(int carrier, int slot, const std::string &bus, int kbit)
{
    Lock lock;
    /* refuse a bad rate before the slot is taken */
    if (kbit <= 0 && core_->buses.find(bus) == core_->buses.end())
        throw std::invalid_argument("bus rate must be positive");
    detail::ModuleState &m = core_->seatLocked(carrier, slot, tip810Manufacturer, tip810Model);
    core_->busLocked(bus, kbit).attach(m.ctrl.get());
    return m.facade;
}

Module &Simulation::seatModule(int carrier, int slot, unsigned manufacturer, unsigned model)
{
    Lock lock;
    return core_->seatLocked(carrier, slot, manufacturer, model).facade;
}

Module *Simulation::module(int carrier, int slot)
{
    Lock lock;
    detail::ModuleState *m = core_->slotLocked(carrier, slot);
    return m ? &m->facade : nullptr;
}

Bus &Simulation::bus(const std::string &name, int kbit)
{
    Lock lock;
    return core_->busLocked(name, kbit).facade;
}

Bus *Simulation::findBus(const std::string &name)
{
    Lock lock;
    auto it = core_->buses.find(name);
    return it == core_->buses.end() ? nullptr : &it->second->facade;
}

void Simulation::report(std::ostream &out, int level) const
{
    Lock lock;
    static const char *modes[] = {"real time", "scaled", "fast"};
    out << "Simulation: " << modes[static_cast<int>(core_->mode)];
    if (core_->mode == TimeMode::scaled)
        out << " x" << core_->scale;
    out << (core_->paused ? ", paused" : "") << ", t = "
        << static_cast<double>(core_->now()) * 1e-9 << " s\n";
    for (std::size_t c = 0; c < core_->carriers.size(); ++c) {
        auto &slots = core_->carriers[c];
        out << "  carrier " << c << ": " << slots.size() << " slots\n";
        for (auto &m : slots) {
            if (!m)
                continue;
            out << "    slot " << m->slot << ": module 0x" << std::hex
                << m->manufacturer << "/0x" << m->model << std::dec;
            if (m->ctrl) {
                auto &k = *m->ctrl;
                out << " TIP810 on " << (k.bus ? k.bus->name : std::string("(no bus)"))
                    << ", vector 0x" << std::hex << m->isrVector << std::dec
                    << ", irq " << (m->enabled ? "enabled" : "disabled")
                    << (m->isr ? "" : ", no routine") << ", " << m->delivered
                    << " interrupts\n";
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
        out << "  bus " << b.name << ": " << b.kbit << " kbit/s, " << b.completed
            << " frames, " << b.errors << " errors" << (b.tracing ? ", tracing" : "")
            << "\n";
        for (auto &n : b.nodes) {
            out << "    node " << n->name << ": sent " << n->sent << ", received "
                << n->receivedSinceClear << ", tec " << n->tec << " rec " << n->rec
                << (n->ack ? "" : ", not acknowledging") << "\n";
            if (level > 0)
                for (auto &f : n->received)
                    out << "      " << formatFrame(f) << "\n";
        }
    }
}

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

bool waitUntil(const std::function<bool()> &condition, double timeoutSeconds)
{
    detail::Core &c = core();
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard<std::mutex> g(c.changeMu);
            seen = c.changeGen;
        }
        /* a change after the generation was read wakes the wait below */
        if (condition())
            return true;
        std::unique_lock<std::mutex> g(c.changeMu);
        if (!c.changeCv.wait_until(g, until, [&] { return c.changeGen != seen; })) {
            g.unlock();
            return condition();
        }
    }
}

/* ---- Module -------------------------------------------------------------- */

namespace {

detail::Controller &controllerOf(detail::ModuleState *s)
{
    if (!s->ctrl)
        throw std::invalid_argument("not a TIP810 module");
    return *s->ctrl;
}

} // namespace

int Module::carrier() const { return s_->carrier; }
int Module::slot() const { return s_->slot; }
unsigned Module::manufacturer() const { return s_->manufacturer; }
unsigned Module::model() const { return s_->model; }
bool Module::isTip810() const { return s_->ctrl != nullptr; }
volatile void *Module::window() const { return s_->window; }

void Module::attach(const std::string &bus, int kbit)
{
    Lock lock;
    detail::Controller &c = controllerOf(s_);
    detail::BusState &b = core().busLocked(bus, kbit);
    if (c.bus == &b)
        return;
    if (c.bus)
        c.bus->detach(&c);
    b.attach(&c);
}

std::string Module::busName() const
{
    Lock lock;
    return s_->ctrl && s_->ctrl->bus ? s_->ctrl->bus->name : std::string();
}

std::vector<Access> Module::accessLog() const
{
    Lock lock;
    return std::vector<Access>(s_->log.begin(), s_->log.end());
}

void Module::clearAccessLog()
{
    Lock lock;
    s_->log.clear();
}

unsigned Module::misalignedAccesses() const
{
    Lock lock;
    return s_->badAccesses;
}

std::uint8_t Module::peek(unsigned offset) const
{
    Lock lock;
    if (offset == reg::VECTOR_OFFSET)
        return s_->vector;
    if (!s_->ctrl || offset >= reg::WINDOW_BYTES)
        return 0xFF;
    if (offset < 0x40 && (offset & 1))
        return s_->ctrl->peek(reg::registerOf(offset));
    return 0x00;
}

namespace {

template <class F>
void change(detail::ModuleState *s, F f)
{
    Lock lock;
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
    Lock lock;
    auto &c = controllerOf(s_);
    return {c.tec, c.rec};
}

void Module::setErrorCounters(unsigned tec, unsigned rec)
{
    change(s_, [tec, rec](detail::Controller &c) {
        c.tec = tec;
        c.rec = rec > 255 ? 255 : rec;
        c.countersChanged();
    });
}

BitTiming Module::bitTiming() const
{
    Lock lock;
    auto &c = controllerOf(s_);
    return decodeBitTiming(c.timing0, c.timing1);
}

bool Module::sleeping() const
{
    Lock lock;
    return controllerOf(s_).sleeping;
}

bool Module::busOff() const
{
    Lock lock;
    return controllerOf(s_).busOffState;
}

bool Module::interruptLine() const
{
    Lock lock;
    return s_->line();
}

bool Module::interruptEnabled() const
{
    Lock lock;
    return s_->enabled;
}

unsigned Module::interruptsDelivered() const
{
    Lock lock;
    return s_->delivered;
}

bool Module::waitInterrupts(unsigned count, double timeoutSeconds) const
{
    return detail::waitChanged(timeoutSeconds, [&] { return s_->delivered >= count; });
}

unsigned Module::framesSent() const
{
    Lock lock;
    return controllerOf(s_).sent;
}

unsigned Module::framesStored() const
{
    Lock lock;
    return controllerOf(s_).stored;
}

unsigned Module::framesLost() const
{
    Lock lock;
    return controllerOf(s_).lost;
}

void Module::forceBusOff()
{
    change(s_, [](detail::Controller &c) {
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
    Lock lock;
    return s_->kbit;
}

void Bus::setRate(int kbit)
{
    if (kbit <= 0)
        throw std::invalid_argument("bus rate must be positive");
    Lock lock;
    s_->kbit = kbit;
}

Node &Bus::addNode(const std::string &name)
{
    Lock lock;
    return s_->node(name).facade;
}

Node *Bus::node(const std::string &name)
{
    Lock lock;
    for (auto &n : s_->nodes)
        if (n->name == name)
            return &n->facade;
    return nullptr;
}

void Bus::injectBitErrors(unsigned count)
{
    Lock lock;
    s_->bitErrors += count;
}

void Bus::wakeUp()
{
    Lock lock;
    for (detail::Participant *p : s_->participants) {
        p->busActivity();
        if (auto *c = dynamic_cast<detail::Controller *>(p))
            c->module->lineChanged();
    }
    core().notifyChanged();
}

void Bus::startTrace()
{
    Lock lock;
    s_->traceFile.reset();
    s_->trace.clear();
    s_->tracing = true;
}

bool Bus::startTrace(const std::string &path)
{
    auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
    if (!*file)
        return false;
    Lock lock;
    s_->traceFile = std::move(file);
    s_->tracing = true;
    return true;
}

void Bus::stopTrace()
{
    Lock lock;
    s_->tracing = false;
    s_->traceFile.reset();
}

std::vector<std::string> Bus::traceLines() const
{
    Lock lock;
    return std::vector<std::string>(s_->trace.begin(), s_->trace.end());
}

bool Bus::waitIdle(double timeoutSeconds) const
{
    return detail::waitChanged(timeoutSeconds, [&] { return s_->idle(); });
}

unsigned Bus::framesCompleted() const
{
    Lock lock;
    return s_->completed;
}

unsigned Bus::errorFrames() const
{
    Lock lock;
    return s_->errors;
}

} // namespace sim
