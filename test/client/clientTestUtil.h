/* clientTestUtil.h: small helpers shared by the client operation tests. */
#ifndef INC_clientTestUtil_H
#define INC_clientTestUtil_H

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <epicsEvent.h>
#include <epicsMutex.h>

#include "canBus.h"
#include "simulation.h"
#include "t810Device.h"

namespace clienttest {

/* Long enough for anything that is going to happen, under qemu and TSan. */
constexpr double patience = 20.0;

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

class Stopwatch {
public:
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

/* readBuffer as the receive thread sees it. */
inline canFrame *readBufferOf(t810Device *bus)
{
    epicsMutexLock(bus->handoffLock);
    canFrame *reader = bus->readBuffer;
    epicsMutexUnlock(bus->handoffLock);
    return reader;
}

/* True when another thread can take the mutex within the time given (the
 * mutexes are recursive, so the calling thread would always get it). A
 * thread that stays blocked is left behind; the test has failed then. */
inline bool lockableFromAnotherThread(epicsMutexId mutex, double seconds = patience)
{
    auto locked = std::make_shared<std::promise<void>>();
    std::future<void> done = locked->get_future();
    std::thread([mutex, locked] {
        if (epicsMutexLock(mutex) == epicsMutexLockOK) {
            epicsMutexUnlock(mutex);
            locked->set_value();
        }
    }).detach();
    return done.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}

inline epicsInt32 counterOf(const epicsInt32 &counter)
{
    return __atomic_load_n(&counter, __ATOMIC_RELAXED);
}

} // namespace clienttest

#endif /* INC_clientTestUtil_H */
