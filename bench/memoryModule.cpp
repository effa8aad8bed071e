/* memoryModule.cpp: see memoryModule.h. */
#include "memoryModule.h"

#include <chrono>

#include "ipmCarrier.h"
#include "pca82c200.h"
#include "t810Window.h"

namespace membench {

namespace {

// Register bytes in memory take the place of each module. The driver connects a routine through
// ipmIntConnect, arrive() fills the receive buffer and calls that routine on its own thread, and
// the window accessors the routine uses work on the same bytes. The routine must be connected
// before the first arrive(), which calls it unchecked. No lock guards a module.
struct Module {
    alignas(64) epicsUInt8 regs[0x80] = {};
    ipmIsr isr = nullptr;
    void *parameter = nullptr;
};

Module modules[slots];

// Matches only the exact base address that ipmBaseAddr returned; the accessors use the result
// without a null test.
Module *owner(volatile void *window)
{
    for (Module &m : modules)
        if (static_cast<volatile void *>(m.regs) == window)
            return &m;
    return nullptr;
}

} // namespace

bool arrive(int slot, const Frame &frame, Timing *timing)
{
    Module &m = modules[slot];
    // A refused frame changes no register.
    if (m.regs[pca::STATUS] & pca::SR_RBS)
        return false;
    m.regs[pca::RX_ID] = pca::idRegister(frame.id);
    m.regs[pca::RX_DESC] = pca::descriptor(frame.id, false, frame.length);
    // Each data byte goes into the second byte of its word, where t810WindowRead16 looks.
    for (unsigned i = 0; i < frame.length; ++i)
        m.regs[pca::rxDataWord(i) + 1] = frame.data[i];
    m.regs[pca::STATUS] |= pca::SR_RBS;
    m.regs[pca::INTERRUPT] = pca::IR_RI;
    if (!timing) {
        m.isr(m.parameter);
        return true;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    m.isr(m.parameter);
    timing->routine = std::chrono::duration<double>(Clock::now() - start).count();
    return true;
}

} // namespace membench

using membench::modules;
using membench::owner;

extern "C" {

int ipmValidate(int carrier, int slot, int, int)
{
    if (carrier != 0) return S_ipm_badCarrier;
    return slot >= 0 && slot < membench::slots ? 0 : S_ipm_badSlot;
}

void *ipmBaseAddr(int carrier, int slot, int space)
{
    if (carrier != 0 || slot < 0 || slot >= membench::slots || space != 1) return nullptr;
    return modules[slot].regs;
}

int ipmIrqCmd(int, int, int, int) { return 0; }

int ipmIntConnect(int carrier, int slot, int, ipmIsr routine, void *parameter)
{
    if (carrier != 0 || slot < 0 || slot >= membench::slots) return S_ipm_badSlot;
    modules[slot].isr = routine;
    modules[slot].parameter = parameter;
    return 0;
}

epicsUInt8 t810WindowRead8(volatile void *window, unsigned offset)
{
    epicsUInt8 *regs = owner(window)->regs;
    epicsUInt8 v = regs[offset];
    // The value is taken first, so a second read gives 0 until the next arrive().
    if (offset == pca::INTERRUPT) regs[offset] = 0;   /* read clears */
    return v;
}

void t810WindowWrite8(volatile void *window, unsigned offset, epicsUInt8 value)
{
    epicsUInt8 *regs = owner(window)->regs;
    // Commands are not stored; releasing the buffer lets the next arrive() in, and other bits are
    // dropped.
    if (offset == pca::COMMAND) {
        if (value & pca::CMR_RRB) regs[pca::STATUS] &= static_cast<epicsUInt8>(~pca::SR_RBS);
        return;
    }
    regs[offset] = value;
}

epicsUInt16 t810WindowRead16(volatile void *window, unsigned offset)
{
    return owner(window)->regs[offset + 1];
}

void t810WindowWrite16(volatile void *window, unsigned offset, epicsUInt16 value)
{
    // Keeps the low byte: 0x1234 stores 0x34 at offset + 1.
    owner(window)->regs[offset + 1] = static_cast<epicsUInt8>(value);
}

} // extern "C"
