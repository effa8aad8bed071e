/* simFixture.h: one-line crates for tests and benchmarks.
 *
 *   sim::SimReset guard;                        // reset() on scope exit
 *   auto crate = sim::makeCrate(4, {1, 2}, "can0", 500);
 *   sim::Module &m = crate[0];                  // the TIP810 in slot 1
 *   sim::startController(m);                    // program it as a driver would
 */
#ifndef INC_simFixture_H
#define INC_simFixture_H

#include "simulation.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

/* Resets the simulation when it goes out of scope (and when made). */
struct SimReset {
    SimReset() { simulation().reset(); }
    ~SimReset() { simulation().reset(); }
    SimReset(const SimReset &) = delete;
    SimReset &operator=(const SimReset &) = delete;
};

struct Crate {
    int carrier = -1;
    Bus *bus = nullptr;
    std::vector<Module *> modules;     /* in the order of the slots given */
    Module &operator[](std::size_t i) const { return *modules.at(i); }
};

/* A new carrier with `slots` slots, a TIP810 in each of tip810Slots, all on
 * the named bus at kbit, and the simulation's time mode set to mode. */
Crate makeCrate(int slots, const std::vector<int> &tip810Slots,
                const std::string &bus = "can0", int kbit = 500,
                TimeMode mode = TimeMode::fast);

/* Bus timing 0 and 1 for a rate in kbit/s (16 quanta where possible,
 * sample point near 87.5 %); false when no timing fits. */
bool bitTimingFor(int kbit, std::uint8_t &btr0, std::uint8_t &btr1);

/* Program a module through its register window the way a driver does:
 * reset request, accept everything, the timing of its bus's rate, output
 * control 0xDA, then write `control` (0x1E: operating, four interrupts). */
void startController(Module &module, std::uint8_t control = 0x1E);

} // namespace sim

#endif /* INC_simFixture_H */
