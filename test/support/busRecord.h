/* busRecord.h: reading and setting what the driver keeps in a bus record.
 *
 * The counters are written by the interrupt routine and the receive
 * thread; read them with counterOf. */
#ifndef INC_support_busRecord_H
#define INC_support_busRecord_H

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "canBus.h"
#include "support/patience.h"
#include "t810Device.h"

namespace cantest {

/* A counter (or other word) of the record that another thread writes. */
template <class T>
T counterOf(const T &word)
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

/* Every counter that the bus-control calls clear. */
inline void setCounters(t810Device *bus, epicsInt32 value)
{
    bus->messagesSent = bus->messagesReceived = bus->messageOverruns = value;
    bus->discardedMessages = bus->errorInterrupts = bus->busOffEvents = value;
}
inline void expectCounters(const t810Device *bus, epicsInt32 value)
{
    EXPECT_EQ(counterOf(bus->messagesSent), value);
    EXPECT_EQ(counterOf(bus->messagesReceived), value);
    EXPECT_EQ(counterOf(bus->messageOverruns), value);
    EXPECT_EQ(counterOf(bus->discardedMessages), value);
    EXPECT_EQ(counterOf(bus->errorInterrupts), value);
    EXPECT_EQ(counterOf(bus->busOffEvents), value);
}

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

/* Stands in for a canRead of the identifier, so that the receive thread
 * signals readDone once it is through with the next frame of that
 * identifier: it has counted it, its handlers have returned and the
 * entries they removed are released. Not while a canRead runs on the bus. */
class DispatchWatch {
public:
    DispatchWatch(t810Device *bus, unsigned identifier) : bus_(bus)
    {
        slot_.identifier = static_cast<epicsUInt16>(identifier);
        epicsMutexLock(bus->handoffLock);
        bus->readBuffer = &slot_;
        epicsMutexUnlock(bus->handoffLock);
    }
    ~DispatchWatch()
    {
        epicsMutexLock(bus_->handoffLock);
        if (bus_->readBuffer == &slot_) bus_->readBuffer = nullptr;
        epicsMutexUnlock(bus_->handoffLock);
        epicsEventTryWait(bus_->readDone);
    }
    DispatchWatch(const DispatchWatch &) = delete;
    DispatchWatch &operator=(const DispatchWatch &) = delete;

    bool wait(double seconds = patience)
    {
        return epicsEventWaitWithTimeout(bus_->readDone, seconds) == epicsEventWaitOK;
    }

private:
    t810Device *bus_;
    canFrame slot_{};
};

}  // namespace cantest

#endif  // INC_support_busRecord_H
