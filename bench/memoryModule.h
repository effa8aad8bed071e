/* memoryModule.h: a carrier whose TIP810s are registers in memory, for
 * measuring the driver and the framework layer without the simulator.
 *
 * It answers the driver's carrier calls and window accessors (linked into
 * the benchmark instead of canSim). A module has only what the receive
 * path needs: the receive buffer, the status and interrupt registers
 * (reading the interrupt register clears it; releasing the receive buffer
 * clears the buffer status). The caller plays the controller: arrive()
 * puts a frame into the buffer and calls the connected routine on the
 * calling thread (a Linux IOC has no interrupt context: the routine runs
 * on the thread that delivers the interrupt). */
#ifndef INC_memoryModule_H
#define INC_memoryModule_H

#include <cstdint>

namespace membench {

constexpr int slots = 8;

struct Frame {
    std::uint16_t id;
    std::uint8_t length;
    std::uint8_t data[8];
};

/* Seconds taken by the interrupt routine (with the wake-up it makes). */
struct Timing {
    double routine;
};

/* One frame into slot's receive buffer, then its interrupt routine;
 * false if the buffer still held the previous frame. */
bool arrive(int slot, const Frame &frame, Timing *timing = nullptr);

} // namespace membench

#endif /* INC_memoryModule_H */
