/* simBench: the whole receive path and the client operations on the
 * simulated crate: controller model, interrupt routine, receive queue,
 * receive thread, handler. Eight TIP810s, each on a 1 Mbit/s bus of its
 * own with a sending node; bus 0 also has a node that answers remote
 * requests.
 *
 *   simBench [seconds]        table rows (fast mode: receive on 1, 4 and 8
 *                             buses, canRead, canWrite; real time: a
 *                             saturated bus for 10 s, latency on 4 buses,
 *                             canRead)
 *   simBench --fast [seconds] only the fast-mode receive rows
 *   simBench --frames N       N frames on one bus in fast mode and nothing
 *                             else, for counting instructions under
 *                             callgrind
 *
 * In fast mode the simulation outruns the driver's receive thread, so the
 * frames go in a window per bus that keeps the driver's receive queue
 * from overflowing: the figure is what the whole path sustains. */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "benchCallgrind.h"
#include "benchRow.h"
#include "canBus.h"
#include "simulation.h"

using Clock = std::chrono::steady_clock;
using benchrow::number;
using benchrow::row;

namespace {

constexpr int buses = 8;
constexpr int kbit = 1000;
constexpr unsigned frameId = 0x100;
constexpr unsigned askedId = 0x181;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

/* Receive-point times of frames, from the bus's thread (at the frame's
 * receive point) to the handler on the receive thread, in order. */
struct Arrivals {
    static constexpr std::size_t size = 1 << 16;
    std::vector<double> at = std::vector<double>(size);
    std::atomic<std::uint64_t> in{0}, out{0};
    double first = 0, last = 0;
};

struct BusBench {
    t810Device *device = nullptr;
    sim::Bus *wire = nullptr;
    sim::Node *sender = nullptr;
    std::atomic<std::uint64_t> handled{0};
    Arrivals arrivals;
    std::vector<double> latencies;      /* seconds; filled by the receive thread */
    std::atomic<bool> measuring{false};
    double offset = 0;                  /* steady clock minus simulated time */
};

BusBench bench[buses];
sim::Frame saturating;                  /* 8 bytes, no stuff bits if there is such */

void observe(void *user, const sim::Frame &, double at)
{
    auto *b = static_cast<BusBench *>(user);
    if (!b->measuring.load(std::memory_order_relaxed)) return;
    std::uint64_t n = b->arrivals.in.load(std::memory_order_relaxed);
    if (n == 0) b->arrivals.first = at;
    b->arrivals.last = at;
    b->arrivals.at[n % Arrivals::size] = at;
    b->arrivals.in.store(n + 1, std::memory_order_release);
}

void countFrame(void *user, const canFrame *)
{
    auto *b = static_cast<BusBench *>(user);
    b->handled.fetch_add(1, std::memory_order_relaxed);
    if (!b->measuring.load(std::memory_order_relaxed)) return;
    std::uint64_t n = b->arrivals.out.load(std::memory_order_relaxed);
    if (n == b->arrivals.in.load(std::memory_order_acquire)) return;
    double now = seconds(Clock::now().time_since_epoch()) - b->offset;
    b->latencies.push_back(now - b->arrivals.at[n % Arrivals::size]);
    b->arrivals.out.store(n + 1, std::memory_order_relaxed);
}

sim::Frame leastBits()
{
    sim::Frame best = sim::dataFrame(frameId, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55});
    for (unsigned id = 0x100; id < 0x7FF; ++id)
        for (std::uint8_t fill : {0x55, 0xAA, 0x5A, 0xA5, 0x69, 0x96}) {
            sim::Frame f = sim::dataFrame(id, std::vector<std::uint8_t>(8, fill));
            if (sim::frameBits(f) < sim::frameBits(best)) best = f;
            if (sim::frameBits(best) == 111) return best;
        }
    return best;
}

bool setUp()
{
    sim::Simulation &s = sim::simulation();
    s.setTimeMode(sim::TimeMode::fast);
    int carrier = s.createCarrier(buses);
    saturating = leastBits();
    static const char *names[buses] = {"sb0", "sb1", "sb2", "sb3", "sb4", "sb5", "sb6", "sb7"};
    for (int i = 0; i < buses; ++i) {
        std::string w = "w" + std::to_string(i);
        s.seatTip810(carrier, i, w, kbit);
        bench[i].wire = &s.bus(w, kbit);
        bench[i].sender = &bench[i].wire->addNode("src");
        bench[i].wire->observeFrames(observe, &bench[i]);
        if (t810Create(names[i], carrier, i, 0x60 + i, kbit) != 0 ||
            canOpen(names[i], &bench[i].device) != 0)
            return false;
    }
    bench[0].wire->addNode("answer").answerRemote(askedId, {1, 2, 3, 4, 5, 6, 7, 8});
    if (t810Initialise() != 0) return false;
    for (int i = 0; i < buses; ++i)
        if (canMessage(bench[i].device, saturating.id, countFrame, &bench[i]) != 0) return false;
    return true;
}

/* perBus frames on each of n buses in fast mode, at most window of them
 * on their way at a time; frames/s and the wall time taken. */
struct Throughput {
    double rate;
    double wall;
};

Throughput receiveFast(int n, std::uint64_t perBus)
{
    const std::uint64_t window = 800 / static_cast<std::uint64_t>(n), chunk = window / 4;
    std::vector<std::uint64_t> sent(static_cast<std::size_t>(n), 0), base(static_cast<std::size_t>(n));
    for (int b = 0; b < n; ++b) base[static_cast<std::size_t>(b)] = bench[b].handled.load();
    const Clock::time_point start = Clock::now();
    for (bool done = false; !done;) {
        done = true;
        for (int b = 0; b < n; ++b) {
            const std::size_t i = static_cast<std::size_t>(b);
            const std::uint64_t got = bench[b].handled.load(std::memory_order_relaxed) - base[i];
            if (got < perBus) done = false;
            if (sent[i] < perBus && sent[i] - got + chunk <= window) {
                const std::uint64_t k = std::min(chunk, perBus - sent[i]);
                bench[b].sender->send(saturating, static_cast<unsigned>(k));
                sent[i] += k;
            }
        }
        /* a pause between looks: reading the handlers' counts takes their
         * cache lines from the receive thread, which bumps them per frame */
        if (!done)
            for (const Clock::time_point until = Clock::now() + std::chrono::microseconds(5);
                 Clock::now() < until;)
                std::this_thread::yield();
    }
    const double wall = seconds(Clock::now() - start);
    return {static_cast<double>(perBus) * n / wall, wall};
}

double frameTime(const sim::Frame &f)
{
    return sim::frameBits(f) * 1e-3 / kbit;
}

std::vector<double> percentiles(std::vector<double> v, std::initializer_list<double> ps)
{
    std::vector<double> out;
    if (v.empty()) return std::vector<double>(ps.size(), NAN);
    std::sort(v.begin(), v.end());
    for (double p : ps) out.push_back(v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))]);
    return out;
}

/* canRead of the answered identifier, count times; seconds each. */
std::vector<double> readRoundTrips(int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        canFrame f{};
        f.identifier = askedId;
        f.rtr = canRemoteRequest;
        f.length = 8;
        const Clock::time_point t0 = Clock::now();
        if (canRead(bench[0].device, &f, 1.0) != 0) continue;
        times.push_back(seconds(Clock::now() - t0));
    }
    return times;
}

void readRow(const char *mode, int count)
{
    sim::Frame ask = sim::remoteFrame(askedId, 8);
    sim::Frame reply = sim::dataFrame(askedId, {1, 2, 3, 4, 5, 6, 7, 8});
    const double floor = frameTime(ask) + frameTime(reply);
    std::vector<double> t = readRoundTrips(count);
    std::vector<double> p = percentiles(t, {0.5, 0.99});
    row(std::string("canRead round trip, ") + mode,
        "p50 " + number(p[0] * 1e6, 1) + " us, p99 " + number(p[1] * 1e6, 1) + " us (" +
            number(static_cast<double>(t.size())) + " of " + number(count) + ")",
        "two frame times " + number(floor * 1e6, 1) + " us (+30 us at p99)",
        p[1] / (floor + 30e-6));
}

void writeRow(double duration)
{
    const canFrame f = [] {
        canFrame c{};
        c.identifier = 0x200;
        c.length = 8;
        return c;
    }();
    const unsigned before = bench[1].sender->receivedCount();
    const Clock::time_point start = Clock::now(), end = start + std::chrono::duration_cast<Clock::duration>(
                                                                     std::chrono::duration<double>(duration));
    unsigned long n = 0;
    while (Clock::now() < end)
        if (canWrite(bench[1].device, &f, 1.0) == 0) ++n;
    bench[1].wire->waitIdle(10);
    const double wall = seconds(Clock::now() - start);
    const double wireRate = 1.0 / frameTime(sim::dataFrame(0x200, {0, 0, 0, 0, 0, 0, 0, 0}));
    row("canWrite, fast mode, one writer",
        number(static_cast<double>(n) / wall) + " frames/s (" +
            number(static_cast<double>(bench[1].sender->receivedCount() - before)) + " on the wire)",
        "wire " + number(wireRate) + " frames/s", static_cast<double>(n) / wall / wireRate);
}

/* A saturated bus in real time: frames received per simulated second,
 * against the wire rate, and what was lost. */
void wireRow(double duration)
{
    BusBench &b = bench[2];
    const double length = frameTime(saturating);
    const auto frames = static_cast<unsigned>(duration / length);
    const std::uint64_t before = b.handled.load();
    b.arrivals.in = b.arrivals.out = 0;
    b.latencies.clear();
    b.latencies.reserve(frames);
    b.offset = seconds(Clock::now().time_since_epoch()) - sim::simulation().now();
    b.measuring = true;
    const sim::Simulation::Lateness lateBefore = sim::simulation().lateness();
    const Clock::time_point start = Clock::now();
    b.sender->send(saturating, frames);
    b.wire->waitIdle(duration * 2 + 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));   /* the last handlers */
    b.measuring = false;
    const double wall = seconds(Clock::now() - start);
    const std::uint64_t got = b.handled.load() - before;
    /* arrival times of the first and last frame, on simulated time */
    const double rate = static_cast<double>(b.arrivals.in - 1) / (b.arrivals.last - b.arrivals.first);
    const sim::Simulation::Lateness late = sim::simulation().lateness();
    row("Saturated 1 Mbit/s bus, real time, " + number(duration, 0) + " s",
        number(rate, 1) + " frames/s on the wire, " + number(static_cast<double>(frames - got)) +
            " lost of " + number(frames) + ", " + number(static_cast<double>(late.lateEvents - lateBefore.lateEvents)) +
            " late events (latest " + number(late.maxSeconds * 1e3, 2) + " ms), wall " + number(wall, 2) + " s",
        "wire " + number(1.0 / length, 1) + " frames/s, 0 lost", rate * length);
}

/* n buses at 100 % in real time: from each frame's receive point to its
 * handler. */
void latencyRow(int n, double duration)
{
    const double length = frameTime(saturating);
    const auto frames = static_cast<unsigned>(duration / length);
    const double offset = seconds(Clock::now().time_since_epoch()) - sim::simulation().now();
    for (int i = 0; i < n; ++i) {
        BusBench &b = bench[i];
        b.arrivals.in = b.arrivals.out = 0;
        b.latencies.clear();
        b.latencies.reserve(frames);
        b.offset = offset;
        b.measuring = true;
        b.sender->send(saturating, frames);
    }
    for (int i = 0; i < n; ++i) bench[i].wire->waitIdle(duration * 2 + 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<double> all;
    std::uint64_t lost = 0;
    for (int i = 0; i < n; ++i) {
        bench[i].measuring = false;
        all.insert(all.end(), bench[i].latencies.begin(), bench[i].latencies.end());
        lost += frames - bench[i].latencies.size();
    }
    std::vector<double> p = percentiles(all, {0.5, 0.99, 1.0});
    row("Receive latency, " + std::to_string(n) + " buses at 100 % of 1 Mbit/s, real time",
        "p50 " + number(p[0] * 1e6, 1) + " us, p99 " + number(p[1] * 1e6, 1) + " us, max " +
            number(p[2] * 1e6, 1) + " us (" + number(static_cast<double>(all.size())) + " frames, " +
            number(static_cast<double>(lost)) + " unmatched)",
        "p99 50 us", p[1] / 50e-6);
}

int fixedCount(long frames)
{
    BusBench &b = bench[0];
    const std::uint64_t before = b.handled.load();
    CALLGRIND_ZERO_STATS;
    receiveFast(1, static_cast<std::uint64_t>(frames));
    CALLGRIND_DUMP_STATS;
    std::printf("frames %ld handled %llu\n", frames,
                static_cast<unsigned long long>(b.handled.load() - before));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!setUp()) {
        std::fprintf(stderr, "simBench: set-up failed\n");
        return 1;
    }
    if (argc > 2 && std::strcmp(argv[1], "--frames") == 0) return fixedCount(std::atol(argv[2]));
    const bool fastOnly = argc > 1 && std::strcmp(argv[1], "--fast") == 0;
    if (fastOnly) {
        --argc;
        ++argv;
    }
    const double scale = argc > 1 ? std::atof(argv[1]) / 2.0 : 1.0;   /* 2 s: the default */
    const double wire = 1.0 / frameTime(saturating);
    std::printf("frame %s: %u bits\n", sim::formatFrame(saturating).c_str(), sim::frameBits(saturating));

    receiveFast(1, 20000);              /* warm-up */
    for (int n : {1, 4, 8}) {
        const double target = n == 1 ? 1e6 : 10 * wire * n;
        Throughput t = receiveFast(n, static_cast<std::uint64_t>(std::max(20000.0, 400000.0 * scale / n)));
        row("Receive, fast mode, " + std::to_string(n) + (n == 1 ? " bus" : " buses") + " at 1 Mbit/s",
            number(t.rate) + " frames/s (" + number(t.rate / (wire * n), 1) + " x real time)",
            (n == 1 ? "1,000,000 frames/s" : "10 x real time: " + number(target) + " frames/s"),
            t.rate / target);
    }
    if (fastOnly) return 0;
    readRow("fast mode", 2000);
    writeRow(1.0 * scale);

    sim::simulation().setTimeMode(sim::TimeMode::realTime);
    wireRow(10.0);
    latencyRow(4, 2.0 * scale);
    readRow("real time, 1 Mbit/s", 1000);
    return 0;
}
