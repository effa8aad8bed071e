/* crate.h: a simulated crate with configured CAN buses, for driver,
 * client and device-support tests (which link the driver, tip810canWhiteBox
 * or tip810can, and canSim); with the helpers that go with it (busRecord.h, frames.h,
 * handlers.h, outputCapture.h).
 *
 *   cantest::Crate crate({"bus0", "bus1"});   // TIP810s in slots 0, 1 of
 *                                             // carrier 0, on wire "can0"
 *   crate.start();                            // t810Initialise() == 0
 *   t810Device *bus = crate.bus(0);
 *   sim::Node &peer = crate.node("peer");     // a node on the wire
 *
 * The bus list and driver start-up are process-wide and never undone:
 * use one Crate per test case (each case runs in a process of its own).
 * Bus names are copied to storage that lives as long as the process, as
 * t810Create keeps the pointer.
 */
#ifndef INC_support_crate_H
#define INC_support_crate_H

#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canBus.h"
#include "testSeams.h"
#include "simFixture.h"
#include "simulation.h"
#include "support/busRecord.h"
#include "support/frames.h"
#include "support/handlers.h"
#include "support/outputCapture.h"
#include "t810Device.h"

namespace cantest {

/* A name that outlives every bus record (t810Create keeps the pointer). */
inline const char *persistentName(const std::string &name)
{
    static auto *names = new std::deque<std::string>;   // never destroyed
    names->push_back(name);
    return names->back().c_str();
}

struct CrateOptions {
    int kbit = 500;                     /* rate of the wire and of every bus */
    int firstVector = 0x60;             /* bus i gets firstVector + i */
    int slots = 4;                      /* slots on the carrier */
    std::string wire = "can0";          /* the virtual bus the modules sit on */
    sim::TimeMode mode = sim::TimeMode::fast;
    bool configure = true;              /* t810Create every bus */
};

class Crate {
public:
    /* Seats one TIP810 per name in slots 0, 1, ... of a new carrier and,
     * unless told not to, configures bus i with t810Create (a failing
     * create is a test failure). */
    explicit Crate(const std::vector<std::string> &names = {"bus0"},
                   const CrateOptions &options = CrateOptions())
        : options_(options)
    {
        seamFaultReset();
        std::vector<int> slots;
        for (size_t i = 0; i < names.size(); ++i) slots.push_back(static_cast<int>(i));
        crate_ = sim::makeCrate(options.slots, slots, options.wire, options.kbit, options.mode);
        for (const std::string &name : names) names_.push_back(persistentName(name));
        buses_.assign(names.size(), nullptr);
        if (options.configure) {
            for (size_t i = 0; i < names.size(); ++i) configure(i);
        }
    }
    Crate(const Crate &) = delete;
    Crate &operator=(const Crate &) = delete;

    /* t810Create for bus i with the crate's carrier, slot i, vector and rate. */
    epicsInt32 create(size_t i)
    {
        return t810Create(names_.at(i), crate_.carrier, static_cast<int>(i),
                          options_.firstVector + static_cast<int>(i), options_.kbit);
    }
    void configure(size_t i)
    {
        ASSERT_EQ(create(i), 0) << "t810Create " << names_.at(i);
        ASSERT_EQ(canOpen(names_.at(i), &buses_.at(i)), 0);
    }

    /* Driver start-up; a non-zero status is a test failure. Returns once
     * the receive thread runs (its start line is printed). */
    void start();

    t810Device *bus(size_t i = 0) const { return buses_.at(i); }
    const char *name(size_t i = 0) const { return names_.at(i); }
    sim::Module &module(size_t i = 0) const { return crate_[i]; }
    int carrier() const { return crate_.carrier; }
    int slot(size_t i = 0) const { return static_cast<int>(i); }
    sim::Bus &wire() const { return *crate_.bus; }
    /* A node on the wire (the existing one of that name if present). */
    sim::Node &node(const std::string &name = "peer") const { return crate_.bus->addNode(name); }
    size_t size() const { return names_.size(); }

private:
    sim::SimReset reset_;
    CrateOptions options_;
    sim::Crate crate_;
    std::vector<const char *> names_;
    std::vector<t810Device *> buses_;
};

/* Register writes only, as (offset, value), from an access log. */
struct Write {
    unsigned offset;
    unsigned value;
    bool operator==(const Write &o) const { return offset == o.offset && value == o.value; }
};
inline std::ostream &operator<<(std::ostream &out, const Write &w)
{
    char text[32];
    snprintf(text, sizeof text, "[0x%02X]<-0x%02X", w.offset, w.value);
    return out << text;
}
inline std::vector<Write> writesOf(const std::vector<sim::Access> &log)
{
    std::vector<Write> writes;
    for (const sim::Access &a : log)
        if (a.write) writes.push_back({a.offset, a.value});
    return writes;
}
/* How often the log reads a register at this offset. */
inline unsigned readsOf(const std::vector<sim::Access> &log, unsigned offset)
{
    unsigned n = 0;
    for (const sim::Access &a : log)
        if (!a.write && a.offset == offset) ++n;
    return n;
}

/* The receive-path tests run twice: as they are, and with receive
 * coalescing on (ctest sets CAN_TEST_COALESCE_US for the second run). */
inline void coalesceFromEnvironment()
{
    if (const char *us = getenv("CAN_TEST_COALESCE_US"))
        __atomic_store_n(&t810recvCoalesceUs, static_cast<epicsInt32>(atoi(us)), __ATOMIC_RELAXED);
}

inline void Crate::start()
{
    coalesceFromEnvironment();
    OutputCapture out;
    ASSERT_EQ(t810Initialise(), 0);
    ASSERT_TRUE(out.waitFor("CANbus receive task started\n"));
}

}  // namespace cantest

#endif /* INC_support_crate_H */
