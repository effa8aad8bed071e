/* crate.h: a simulated crate with configured CAN buses, for driver and
 * client tests.
 *
 *   drvtest::Crate crate({"bus0", "bus1"});   // TIP810s in slots 0, 1 of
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
#ifndef INC_drvtest_crate_H
#define INC_drvtest_crate_H

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canBus.h"
#include "hostHooks.h"
#include "simFixture.h"
#include "simulation.h"
#include "t810Device.h"

namespace drvtest {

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
        hostFaultReset();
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

/* Message handler that counts its calls in the std::atomic<int> user. */
inline void countFrame(void *user, const canFrame *)
{
    static_cast<std::atomic<int> *>(user)->fetch_add(1);
}

/* Message handler that holds the receive thread until the gate opens;
 * entered counts the calls that reached it. */
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool isOpen = false;
    std::atomic<int> entered{0};

    void open()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            isOpen = true;
        }
        opened.notify_all();
    }
    static void handler(void *user, const canFrame *)
    {
        Gate *gate = static_cast<Gate *>(user);
        gate->entered++;
        std::unique_lock<std::mutex> hold(gate->lock);
        gate->opened.wait(hold, [gate] { return gate->isOpen; });
    }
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

/* Everything written to file descriptors 1 and 2 while it exists (the
 * receive thread's and the interrupt-context messages). */
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;
    /* What has been written so far. */
    std::string text();

private:
    FILE *file_;
    int saved_[2];
};

inline OutputCapture::OutputCapture() : file_(tmpfile()), saved_{-1, -1}
{
    fflush(stdout);
    fflush(stderr);
    if (!file_) return;
    for (int fd = 1; fd <= 2; ++fd) {
        saved_[fd - 1] = dup(fd);
        dup2(fileno(file_), fd);
    }
}

inline OutputCapture::~OutputCapture()
{
    if (!file_) return;
    std::string captured = text();
    for (int fd = 1; fd <= 2; ++fd) {
        dup2(saved_[fd - 1], fd);
        close(saved_[fd - 1]);
    }
    fclose(file_);
    /* hand it on, so that nothing printed meanwhile (a test failure
     * included) is lost */
    fwrite(captured.data(), 1, captured.size(), stdout);
    fflush(stdout);
}

inline std::string OutputCapture::text()
{
    fflush(stdout);
    fflush(stderr);
    std::string all;
    if (!file_) return all;
    char chunk[512];
    off_t at = 0;
    for (ssize_t n; (n = pread(fileno(file_), chunk, sizeof chunk, at)) > 0; at += n)
        all.append(chunk, static_cast<size_t>(n));
    return all;
}

inline void Crate::start()
{
    OutputCapture out;
    ASSERT_EQ(t810Initialise(), 0);
    ASSERT_TRUE(sim::waitFor(
        [&] { return out.text().find("CANbus receive task started\n") != std::string::npos; }, 20.0));
}

} // namespace drvtest

#endif /* INC_drvtest_crate_H */
