/* simIo.cpp: register accesses to a simulated module's window. A window
 * that no seated module owns (one from before a reset, or a stray
 * pointer) reads as all ones and ignores writes. */
#include "simIo.h"

#include "simCore.h"

using sim::detail::core;
using sim::detail::ModuleState;

namespace {

ModuleState *owner(volatile void *window)
{
    return core().windowLocked(window);
}

void done(ModuleState *m)
{
    m->lineChanged();
    core().notifyChanged();
}

} // namespace

extern "C" {

unsigned char simIoRead8(volatile void *window, unsigned offset)
{
    sim::detail::ApiLock lock;
    ModuleState *m = owner(window);
    if (!m)
        return 0xFF;
    std::uint8_t v = m->readByte(offset);
    if (offset >= sim::reg::WINDOW_BYTES)
        ++m->badAccesses;
    m->logAccess(offset, 8, false, v);
    done(m);
    return v;
}

void simIoWrite8(volatile void *window, unsigned offset, unsigned char value)
{
    sim::detail::ApiLock lock;
    ModuleState *m = owner(window);
    if (!m)
        return;
    if (offset >= sim::reg::WINDOW_BYTES)
        ++m->badAccesses;
    m->logAccess(offset, 8, true, value);
    m->writeByte(offset, value);
    done(m);
}

unsigned short simIoRead16(volatile void *window, unsigned offset)
{
    sim::detail::ApiLock lock;
    ModuleState *m = owner(window);
    if (!m)
        return 0xFFFF;
    unsigned short v = 0xFFFF;
    if ((offset & 1) || offset + 1 >= sim::reg::WINDOW_BYTES)
        ++m->badAccesses;            /* a bus error on the board */
    else
        v = m->readByte(offset + 1); /* the register is the low-order byte */
    m->logAccess(offset, 16, false, v);
    done(m);
    return v;
}

void simIoWrite16(volatile void *window, unsigned offset, unsigned short value)
{
    sim::detail::ApiLock lock;
    ModuleState *m = owner(window);
    if (!m)
        return;
    m->logAccess(offset, 16, true, value);
    if ((offset & 1) || offset + 1 >= sim::reg::WINDOW_BYTES)
        ++m->badAccesses;
    else
        m->writeByte(offset + 1, static_cast<std::uint8_t>(value & 0xFF));
    done(m);
}

} // extern "C"
