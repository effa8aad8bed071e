/* simTestUtil.h: drive a simulated controller through its register
 * window, as a driver would. */
#ifndef INC_simTestUtil_H
#define INC_simTestUtil_H

#include <gtest/gtest.h>

#include "ipmCarrier.h"
#include "simFixture.h"
#include "t810Window.h"
#include "simRegisters.h"
#include "simulation.h"
#include "support/patience.h"

namespace simtest {

using namespace sim::reg;
using cantest::patience;

struct Chip {
    volatile void *w;

    explicit Chip(sim::Module &m) : w(m.window()) {}
    std::uint8_t rd(unsigned n) const { return t810WindowRead8(w, offsetOf(n)); }
    void wr(unsigned n, std::uint8_t v) const { t810WindowWrite8(w, offsetOf(n), v); }

    /* reset, accept all, timing, output control, then control */
    void program(std::uint8_t btr0, std::uint8_t btr1, std::uint8_t control = 0x1E,
                 std::uint8_t code = 0x00, std::uint8_t mask = 0xFF) const
    {
        wr(CONTROL, CR_RR);
        wr(ACCEPT_CODE, code);
        wr(ACCEPT_MASK, mask);
        wr(TIMING0, btr0);
        wr(TIMING1, btr1);
        wr(OUTPUT, 0xDA);
        wr(CONTROL, control);
    }
    /* 500 kbit/s */
    void start(std::uint8_t control = 0x1E, std::uint8_t code = 0x00,
               std::uint8_t mask = 0xFF) const
    {
        program(0x00, 0x1C, control, code, mask);
    }
    /* until the controller, out of reset, has seen its 11 recessive bits
     * and may send */
    bool join(sim::Module &m) const
    {
        return sim::waitUntil([&] { return m.joinedBus(); }, patience);
    }

    void load(const sim::Frame &f) const
    {
        for (unsigned i = 0; i < f.dataBytes(); ++i)
            t810WindowWrite16(w, txDataWord(i), f.data[i]);
        wr(TX_ID, static_cast<std::uint8_t>(f.id >> 3));
        wr(TX_DESC, static_cast<std::uint8_t>(((f.id & 7) << 5) | (f.remote ? DESC_RTR : 0) |
                                              (f.length & DESC_LENGTH)));
    }
    void send(const sim::Frame &f) const
    {
        load(f);
        wr(COMMAND, CMD_TR);
    }
    /* the frame in the receive buffer; the buffer is not released */
    sim::Frame receive() const
    {
        sim::Frame f;
        std::uint8_t id = rd(RX_ID), desc = rd(RX_DESC);
        f.id = static_cast<std::uint16_t>((id << 3) | (desc >> 5));
        f.remote = (desc & DESC_RTR) != 0;
        f.length = desc & DESC_LENGTH;
        for (unsigned i = 0; i < f.dataBytes(); ++i)
            f.data[i] = static_cast<std::uint8_t>(t810WindowRead16(w, rxDataWord(i)) & 0xFF);
        return f;
    }
};

/* A fresh simulation per test. */
class SimTest : public ::testing::Test {
protected:
    sim::SimReset guard;
    sim::Simulation &simu = sim::simulation();
};

inline bool statusHas(sim::Module &m, std::uint8_t bits)
{
    return (m.peek(offsetOf(STATUS)) & bits) == bits;
}

} // namespace simtest

#endif /* INC_simTestUtil_H */
