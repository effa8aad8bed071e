/* simIo.cpp: the window accessors of t810Window.h for simulated modules.
 * A window that no seated module owns (one from before a reset, or a
 * stray pointer) reads as all ones and ignores writes. */
#include "t810Window.h"

#include "simCore.h"

using sim::detail::core;
using sim::detail::ModuleState;
using sim::detail::WindowLock;

namespace {

void done(ModuleState *m)
{
    m->lineChanged();
    m->core->notifyChanged();
}

} // namespace

extern "C" {

epicsUInt8 t810WindowRead8(volatile void *window, unsigned offset)
{
    WindowLock lock(window);
    ModuleState *m = lock.module();
    if (!m)
        return 0xFF;
    std::uint8_t v = m->readByte(offset);
    if (offset >= sim::reg::WINDOW_BYTES)
        ++m->badAccesses;
    m->logAccess(offset, 8, false, v);
    done(m);
    return v;
}

void t810WindowWrite8(volatile void *window, unsigned offset, epicsUInt8 value)
{
    WindowLock lock(window);
    ModuleState *m = lock.module();
    if (!m)
        return;
    if (offset >= sim::reg::WINDOW_BYTES)
        ++m->badAccesses;
    m->logAccess(offset, 8, true, value);
    m->writeByte(offset, value);
    done(m);
}

epicsUInt16 t810WindowRead16(volatile void *window, unsigned offset)
{
    WindowLock lock(window);
    ModuleState *m = lock.module();
    if (!m)
        return 0xFFFF;
    epicsUInt16 v = 0xFFFF;
    if ((offset & 1) || offset + 1 >= sim::reg::WINDOW_BYTES)
        ++m->badAccesses;            /* a bus error on the board */
    else
        v = m->readByte(offset + 1); /* the register is the low-order byte */
    m->logAccess(offset, 16, false, v);
    done(m);
    return v;
}

void t810WindowWrite16(volatile void *window, unsigned offset, epicsUInt16 value)
{
    WindowLock lock(window);
    ModuleState *m = lock.module();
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
