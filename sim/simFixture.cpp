/* simFixture.cpp: one-line crates for tests and benchmarks. */
#include "simFixture.h"

#include "simRegisters.h"
#include "t810Window.h"

namespace sim {

// Builds a populated crate in the shared simulation and programs its modules for tests and
// benchmarks. makeCrate sets the time mode, then creates the carrier and the bus before seating
// modules that refer to both. startController later finds a module's bus by name, has bitTimingFor
// turn its rate into two register bytes, and writes them through the module's window.
Crate makeCrate(int slots, const std::vector<int> &tip810Slots, const std::string &bus,
                int kbit, TimeMode mode)
{
    Simulation &s = simulation();
    s.setTimeMode(mode);
    Crate crate;
    crate.carrier = s.createCarrier(slots);
    crate.bus = &s.bus(bus, kbit);
    for (int slot : tip810Slots)
        crate.modules.push_back(&s.seatTip810(crate.carrier, slot, bus, kbit));
    return crate;
}

bool bitTimingFor(int kbit, std::uint8_t &btr0, std::uint8_t &btr1)
{
    if (kbit <= 0)
        return false;
    /* quanta per bit in order of preference; a quantum is 2 clocks x prescaler */
    static const unsigned choices[] = {16, 20, 25, 10, 8, 5};
    for (unsigned quanta : choices) {
        // At 500 kbit/s and 16 quanta, per is 8000000, so the prescaler is 1, tseg2 2 and tseg1
        // 13, giving bytes 0x00 and 0x1C.
        unsigned long per = 1000ul * static_cast<unsigned long>(kbit) * quanta;
        if (8000000ul % per != 0)
            continue;
        unsigned long prescaler = 8000000ul / per;
        if (prescaler < 1 || prescaler > 64)
            continue;
        unsigned tseg2 = quanta >= 16 ? quanta / 8 : 2;
        if (tseg2 > 8)
            tseg2 = 8;
        unsigned tseg1 = quanta - 1 - tseg2;
        // For 25 quanta, tseg1 starts at 21; moving 5 over leaves 16 and 8.
        if (tseg1 > 16) {
            tseg2 += tseg1 - 16;
            tseg1 = 16;
        }
        btr0 = static_cast<std::uint8_t>(prescaler - 1);
        btr1 = static_cast<std::uint8_t>(((tseg2 - 1) << 4) | (tseg1 - 1));
        return true;
    }
    return false;
}

void startController(Module &module, std::uint8_t control)
{
    volatile void *w = module.window();
    std::uint8_t btr0 = 0, btr1 = 0;
    Bus *bus = simulation().findBus(module.busName());
    if (bus)
        bitTimingFor(bus->kbit(), btr0, btr1);
    using namespace reg;
    // Reset request goes first and the caller's control byte last, so the setup is complete before
    // the default 0x1E clears CR_RR.
    t810WindowWrite8(w, offsetOf(CONTROL), CR_RR);
    t810WindowWrite8(w, offsetOf(ACCEPT_CODE), 0x00);
    t810WindowWrite8(w, offsetOf(ACCEPT_MASK), 0xFF);
    t810WindowWrite8(w, offsetOf(TIMING0), btr0);
    t810WindowWrite8(w, offsetOf(TIMING1), btr1);
    t810WindowWrite8(w, offsetOf(OUTPUT), 0xDA);
    t810WindowWrite8(w, offsetOf(CONTROL), control);
}

} // namespace sim
