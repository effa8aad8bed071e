/* frames.h: frames as a client of the driver builds them, and as they
 * should then appear on the simulated wire. */
#ifndef INC_support_frames_H
#define INC_support_frames_H

#include <cstdint>
#include <vector>

#include "canBus.h"
#include "simulation.h"

namespace cantest {

inline canFrame makeFrame(unsigned id, epicsInt32 rtr, unsigned length,
                          std::vector<std::uint8_t> bytes = {})
{
    canFrame f{};
    f.identifier = static_cast<epicsUInt16>(id);
    f.rtr = rtr;
    f.length = static_cast<epicsUInt8>(length);
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) f.data[i] = bytes[i];
    return f;
}

/* The frame as it should appear on the wire. */
inline sim::Frame onWire(const canFrame &f)
{
    if (f.rtr == canRemoteRequest) return sim::remoteFrame(f.identifier, f.length);
    return sim::dataFrame(f.identifier, std::vector<std::uint8_t>(f.data, f.data + f.length));
}

}  // namespace cantest

#endif  // INC_support_frames_H
