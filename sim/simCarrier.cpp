/* simCarrier.cpp: the simulated IndustryPack carrier: slots, register
 * windows, the driver's carrier calls (ipmCarrier.h) and the interrupt
 * line. The routines themselves are called by the module's engine
 * (simEngine.cpp). */
#include "simCore.h"

#include <stdexcept>

/* errSymbolAdd: declared in errMdef.h by 3.14, in errSymTbl.h by 7.0 */
#include <errMdef.h>
#include <errSymTbl.h>

namespace sim {
namespace detail {

using namespace reg;

// Only a module whose manufacturer and model both match the TIP810 gets a controller. For the
// others ctrl stays null: their line never rises, and of their window only the vector byte
// responds.
ModuleState::ModuleState(Core *c, Domain *d, int carrierNo, int slotNo, unsigned manuf,
                         unsigned modelNo, unsigned char *win)
    : core(c), domain(d), carrier(carrierNo), slot(slotNo), manufacturer(manuf),
      model(modelNo), window(win)
{
    if (manufacturer == tip810Manufacturer && model == tip810Model)
        ctrl = std::make_unique<Controller>(this);
}

// The vector is tested first, so it reads back on a module without a controller too. Registers sit
// at odd offsets below 0x40: offset 3 goes to the controller, while offset 2 gives 0x00. A read
// can change state, as reading the interrupt register clears its flags.
std::uint8_t ModuleState::readByte(unsigned offset)
{
    if (offset == VECTOR_OFFSET)
        return vector;
    if (!ctrl || offset >= WINDOW_BYTES)
        return 0xFF;
    if (offset < 0x40 && (offset & 1))
        return ctrl->read(registerOf(offset));
    return 0x00;                     /* the unused high byte of each word */
}

// Writes to even bytes, or to a module without a controller, are dropped. Neither this nor
// readByte calls lineChanged(), so following the interrupt line is left to the caller.
void ModuleState::writeByte(unsigned offset, std::uint8_t value)
{
    if (offset == VECTOR_OFFSET)
        vector = value;
    else if (ctrl && offset < 0x40 && (offset & 1))
        ctrl->write(registerOf(offset), value);
}

void ModuleState::record(unsigned offset, unsigned width, bool write, unsigned value)
{
    // A full log loses its oldest entry, so the latest maxLogged accesses remain.
    if (log.size() >= maxLogged)
        log.pop_front();
    log.push_back(Access{offset, width, write, value});
}

void ModuleState::wakeEngine()
{
    Domain *d = domain.load(std::memory_order_relaxed);
    // On the engine's own thread the engine is already running, so only other threads need to
    // notify it.
    if (currentEngine() != d)
        d->notifyEngine();
}

ModuleState *Core::slotLocked(int carrier, int slot)
{
    // Negative numbers are refused before the cast, which would turn -1 into a huge index. Null
    // stands for a bad number as well as for an empty slot; checkSlot tells them apart.
    if (carrier < 0 || carrier >= static_cast<int>(carriers.size()))
        return nullptr;
    auto &slots = carriers[static_cast<std::size_t>(carrier)];
    if (slot < 0 || slot >= static_cast<int>(slots.size()))
        return nullptr;
    return slots[static_cast<std::size_t>(slot)].get();
}

ModuleState *Core::windowLocked(const volatile void *window)
{
    // Only the exact base address matches; an address further inside a window is not found.
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : it->second;
}

// Needs the structure lock held exclusively. The checks come before the first change, so a refused
// call leaves the slot and the window table as they were.
ModuleState &Core::seatLocked(int carrier, int slot, unsigned manuf, unsigned model)
{
    if (carrier < 0 || carrier >= static_cast<int>(carriers.size()))
        throw std::invalid_argument("no such carrier");
    auto &slots = carriers[static_cast<std::size_t>(carrier)];
    if (slot < 0 || slot >= static_cast<int>(slots.size()))
        throw std::invalid_argument("no such slot");
    auto &place = slots[static_cast<std::size_t>(slot)];
    if (place)
        throw std::invalid_argument("slot already holds a module");
    // Core owns the block, not the module, so the address is not handed out again once the module
    // is gone.
    windowBlocks.push_back(std::make_unique<unsigned char[]>(WINDOW_BYTES));
    place = std::make_unique<ModuleState>(this, loose.get(), carrier, slot, manuf, model,
                                          windowBlocks.back().get());
    ModuleState *m = place.get();
    windows[m->window] = m;
    auto lock = lockDomain(*loose);
    loose->attachModule(m);
    return *m;
}

BusState &Core::busLocked(const std::string &name, int kbit)
{
    auto it = buses.find(name);
    // An existing bus is returned with its own rate; kbit is then neither checked nor applied.
    if (it != buses.end())
        return *it->second;
    if (kbit <= 0)
        throw std::invalid_argument("bus rate must be positive");
    /* a new bus starts at the time the others have reached, on their
     * anchor */
    Nanos t = latestNow();
    // This inserts a null entry, which forEachDomain would dereference, so the time must be taken
    // before it.
    auto &bus = buses[name];
    bus = std::make_unique<BusState>(this, name, kbit);
    bus->domain->setClock(mode, scale, anchorVirtual, anchorWall, t, paused);
    bus->domain->start();
    return *bus;
}

void Core::move(ModuleState &m, Domain &to)
{
    Domain &from = *m.domain.load();
    if (&from == &to)
        return;
    {
        // The two domains are locked in turn, never together, as the lock order allows just one.
        // In between the module is in neither, so the caller must hold the structure lock
        // exclusively.
        auto lock = lockDomain(from);
        from.detachModule(&m);
    }
    auto lock = lockDomain(to);
    to.attachModule(&m);
}

} // namespace detail
} // namespace sim

using sim::detail::core;
using sim::detail::ModuleState;

namespace {

/* The carrier's statuses in the framework's error-symbol table, as a real
 * carrier driver has its own: the driver passes them on, and the messages
 * that print them show their text. Added at load, before the first
 * look-up (3.14 builds its table then); in this object, which every
 * program that uses the carrier links. */
struct CarrierSymbols {
    CarrierSymbols()
    {
        const struct {
            long status;
            const char *text;
        } symbols[] = {
            {S_ipm_badCarrier, "IP carrier: no such carrier"},
            {S_ipm_badSlot, "IP carrier: no such slot"},
            {S_ipm_noModule, "IP carrier: the slot is empty"},
            {S_ipm_badModule, "IP carrier: another kind of module in the slot"},
            {S_ipm_badAddress, "IP carrier: no such address space"},
            {S_ipm_badCommand, "IP carrier: unknown interrupt command"},
        };
        /* 3.14 takes the text as char * but only keeps the pointer */
        for (const auto &s : symbols)
            errSymbolAdd(s.status, const_cast<char *>(s.text));
    }
};
const CarrierSymbols carrierSymbols;

/* With the structure lock held: the module, or the carrier's status. */
int checkSlot(int carrier, int slot, ModuleState *&m)
{
    auto &c = core();
    if (carrier < 0 || carrier >= static_cast<int>(c.carriers.size()))
        return S_ipm_badCarrier;
    if (slot < 0 || slot >= static_cast<int>(c.carriers[static_cast<std::size_t>(carrier)].size()))
        return S_ipm_badSlot;
    m = c.slotLocked(carrier, slot);
    return m ? 0 : S_ipm_noModule;
}

} // namespace

extern "C" {

int ipmValidate(int carrier, int slot, int manufacturerId, int modelId)
{
    std::shared_lock<std::shared_mutex> structure(core().structure);
    ModuleState *m = nullptr;
    if (int status = checkSlot(carrier, slot, m))
        return status;
    if (m->manufacturer != static_cast<unsigned>(manufacturerId) ||
        m->model != static_cast<unsigned>(modelId))
        return S_ipm_badModule;
    return 0;
}

void *ipmBaseAddr(int carrier, int slot, int space)
{
    std::shared_lock<std::shared_mutex> structure(core().structure);
    ModuleState *m = nullptr;
    // Null covers a bad slot as well as a space other than 1.
    if (checkSlot(carrier, slot, m) || space != 1)
        return nullptr;
    return m->window;
}

int ipmIrqCmd(int carrier, int slot, int irqNumber, int cmd)
{
    std::shared_lock<std::shared_mutex> structure(core().structure);
    ModuleState *m = nullptr;
    if (int status = checkSlot(carrier, slot, m))
        return status;
    if (irqNumber != 0)
        return S_ipm_badCommand;     /* the modules use request line 0 only */
    // The shared structure lock keeps the module from moving to another domain between the load
    // and the lock.
    auto lock = sim::detail::lockDomain(*m->domain.load());
    switch (cmd) {
    case ipmIrqEnable:
        m->enabled = true;
        break;
    case ipmIrqDisable:
        m->enabled = false;
        // A request latched so far is forgotten; after enabling again, delivery needs a line that
        // is still active or a new rising edge.
        m->latched = false;
        break;
    case ipmIrqClear:
        m->latched = false;
        break;
    default:
        return S_ipm_badCommand;
    }
    // Edges are latched even while disabled, so enabling can make an old request due at once.
    // After a clear, a line still active wakes the engine again.
    m->lineChanged();
    core().notifyChanged();
    return 0;
}

int ipmIntConnect(int carrier, int slot, int vector, ipmIsr routine, void *parameter)
{
    std::shared_lock<std::shared_mutex> structure(core().structure);
    ModuleState *m = nullptr;
    if (int status = checkSlot(carrier, slot, m))
        return status;
    auto lock = sim::detail::lockDomain(*m->domain.load());
    m->isr = routine;                /* a null routine disconnects */
    m->isrParameter = parameter;
    m->isrVector = vector;
    // A request that arose before a routine was connected may be due now.
    m->lineChanged();
    return 0;
}

} // extern "C"
