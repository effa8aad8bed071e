/* simBench: the whole receive path and the client operations on the
 * simulated crate: controller model, interrupt routine, receive queue,
 * receive thread, handler. Eight TIP810s, each on a 1 Mbit/s bus of its
 * own with a sending node; bus 0 also has a node that answers remote
 * requests.
 *
 *   simBench [seconds]        table rows: fast mode (receive on 1, 4 and 8
 *                             buses for about `seconds`, canRead,
 *                             canWrite), then real time (8 saturated
 *                             buses for 60 s, the driver's share of a
 *                             processor on them, canRead)
 *   simBench --fast [seconds] only the fast-mode receive rows
 *   simBench --crate S        8 saturated buses for S seconds, real time
 *   simBench --cost S [n]     the driver's share of a processor, S seconds
 *   simBench --cost-dump S F  the same with a canDump of every bus to file F
 *                             (on n saturated buses; default all 8)
 *   simBench --cost-serve S   the same with the network server (canServe)
 *                             and a raw-mode client on every bus, reading
 *   simBench --frames N       N frames on one bus in fast mode and nothing
 *                             else, for counting instructions under
 *                             callgrind
 *
 * In fast mode the simulation outruns the driver's receive thread, so the
 * frames go in a window per bus that keeps the driver's receive queue
 * from overflowing: the figure is what the whole path sustains. */
#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchCallgrind.h"
#include "benchServeClients.h"
#include "benchRow.h"
#include "canBus.h"
#include "simulation.h"

using Clock = std::chrono::steady_clock;
using benchrow::number;
using benchrow::row;

namespace {

constexpr int buses = 8;
const char *const names[buses] = {"sb0", "sb1", "sb2", "sb3", "sb4", "sb5", "sb6", "sb7"};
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
    std::atomic<std::uint32_t> in{0}, out{0};
};

struct BusBench {
    t810Device *device = nullptr;
    sim::Module *module = nullptr;
    sim::Bus *wire = nullptr;
    sim::Node *sender = nullptr;
    /* 32 bits, as the target has no 64-bit atomics: no process of this
     * benchmark comes near 2^32 frames on a bus */
    std::atomic<std::uint32_t> handled{0};
    Arrivals arrivals;
    std::vector<double> latencies;      /* seconds; filled by the receive thread */
    std::atomic<bool> measuring{false};
    double offset = 0;                  /* steady clock minus simulated time */
};

BusBench bench[buses];
sim::Frame saturating;                  /* 8 bytes, no stuff bits if there is such */

/* The receive thread, as its first handler call finds it. */
std::atomic<bool> receiverKnown{false};
pthread_t receiver;
long receiverTid = 0;

void observe(void *user, const sim::Frame &, double at)
{
    auto *b = static_cast<BusBench *>(user);
    if (!b->measuring.load(std::memory_order_relaxed)) return;
    std::uint32_t n = b->arrivals.in.load(std::memory_order_relaxed);
    b->arrivals.at[n % Arrivals::size] = at;
    b->arrivals.in.store(n + 1, std::memory_order_release);
}

void countFrame(void *user, const canFrame *)
{
    if (!receiverKnown.load(std::memory_order_relaxed)) {
        receiver = pthread_self();
        receiverTid = static_cast<long>(syscall(SYS_gettid));
        receiverKnown.store(true, std::memory_order_release);
    }
    auto *b = static_cast<BusBench *>(user);
    if (b->measuring.load(std::memory_order_relaxed)) {
        std::uint32_t n = b->arrivals.out.load(std::memory_order_relaxed);
        if (n != b->arrivals.in.load(std::memory_order_acquire)) {
            double now = seconds(Clock::now().time_since_epoch()) - b->offset;
            b->latencies.push_back(now - b->arrivals.at[n % Arrivals::size]);
            b->arrivals.out.store(n + 1, std::memory_order_relaxed);
        }
    }
    /* last: whoever sees the count sees the latency taken before it */
    b->handled.fetch_add(1, std::memory_order_release);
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
    for (int i = 0; i < buses; ++i) {
        std::string w = "w" + std::to_string(i);
        bench[i].module = &s.seatTip810(carrier, i, w, kbit);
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
    n = std::clamp(n, 1, buses);
    const std::uint64_t window = 800 / static_cast<std::uint64_t>(n), chunk = window / 4;
    std::vector<std::uint64_t> sent(static_cast<std::size_t>(n), 0);
    std::vector<std::uint32_t> base(static_cast<std::size_t>(n));
    for (int b = 0; b < n; ++b) base[static_cast<std::size_t>(b)] = bench[b].handled.load();
    const Clock::time_point start = Clock::now();
    for (bool done = false; !done;) {
        done = true;
        for (int b = 0; b < n; ++b) {
            const std::size_t i = static_cast<std::size_t>(b);
            const std::uint64_t got =
                static_cast<std::uint32_t>(bench[b].handled.load(std::memory_order_relaxed) - base[i]);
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

/* In real time the round trip has the wire's two frame times and 30 us
 * for the software; in fast mode the wire takes no time, so what is left
 * is the software's part, held to the same 30 us. */
void readRow(bool realTime, int count)
{
    sim::Frame ask = sim::remoteFrame(askedId, 8);
    sim::Frame reply = sim::dataFrame(askedId, {1, 2, 3, 4, 5, 6, 7, 8});
    const double wire = realTime ? frameTime(ask) + frameTime(reply) : 0.0;
    const double limit = wire + 30e-6;
    std::vector<double> t = readRoundTrips(count);
    std::vector<double> p = percentiles(t, {0.5, 0.99});
    std::string verdict = "pass";
    if (static_cast<int>(t.size()) != count)
        verdict = "FAIL: " + number(static_cast<double>(count) - static_cast<double>(t.size())) + " reads failed";
    else if (!(p[1] <= limit))
        verdict = "FAIL: p99 over " + number(limit * 1e6, 1) + " us";
    row(std::string("canRead round trip, ") + (realTime ? "real time, 1 Mbit/s" : "fast mode"),
        "p50 " + number(p[0] * 1e6, 1) + " us, p99 " + number(p[1] * 1e6, 1) + " us (" +
            number(static_cast<double>(t.size())) + " of " + number(count) + ")",
        realTime ? "p99 <= two frame times " + number(wire * 1e6, 1) + " us + 30 us"
                 : "p99 <= 30 us (the software's part of the real-time allowance; the wire takes no time)",
        verdict);
}

/* Fast mode follows no wire rate, so the rate has no target; what can
 * fail is a frame written that never reached the wire. */
void writeRow(double duration)
{
    const canFrame f = [] {
        canFrame c{};
        c.identifier = 0x200;
        c.length = 8;
        return c;
    }();
    const std::size_t before = bench[1].sender->receivedCount();
    const Clock::time_point start = Clock::now(), end = start + std::chrono::duration_cast<Clock::duration>(
                                                                     std::chrono::duration<double>(duration));
    unsigned long n = 0, failed = 0;
    while (Clock::now() < end)
        if (canWrite(bench[1].device, &f, 1.0) == 0) ++n;
        else ++failed;
    bench[1].wire->waitIdle(10);
    const double wall = seconds(Clock::now() - start);
    const std::size_t onWire = bench[1].sender->receivedCount() - before;
    std::string verdict = "info";
    if (failed || onWire != n)
        verdict = "FAIL: " + number(static_cast<double>(failed)) + " writes failed, " +
                  number(static_cast<double>(onWire)) + " of " + number(static_cast<double>(n)) + " on the wire";
    row("canWrite, fast mode, one writer",
        number(static_cast<double>(n) / wall) + " frames/s (" + number(static_cast<double>(onWire)) +
            " of " + number(static_cast<double>(n)) + " on the wire)",
        "- (fast mode has no wire rate)", verdict);
}

/* Every bus saturated in real time. The buses start a fraction of a frame
 * apart, as buses of a crate run unsynchronised: the receive thread then
 * finds a frame every eighth of a frame time, not eight at once. */
struct CrateRun {
    int buses = 0;
    unsigned perBus = 0;
    std::uint64_t handled = 0, lost = 0, unmatched = 0;
    unsigned long lateEvents = 0;
    double latest = 0;
    double wall = 0, simulated = 0;
    std::vector<double> latencies;
};

CrateRun saturate(double duration, bool measureLatency, int used = buses)
{
    used = std::clamp(used, 1, buses);
    CrateRun run;
    run.buses = used;
    sim::Simulation &s = sim::simulation();
    const double length = frameTime(saturating);
    run.perBus = static_cast<unsigned>(duration / length);
    const sim::Simulation::Lateness lateBefore = s.lateness();
    std::uint32_t handledBefore[buses] = {};
    unsigned lostBefore[buses] = {};
    const double offset = seconds(Clock::now().time_since_epoch()) - s.now();
    for (int i = 0; i < used; ++i) {
        BusBench &b = bench[i];
        handledBefore[i] = b.handled.load();
        lostBefore[i] = b.module->framesLost();
        b.arrivals.in = b.arrivals.out = 0;
        b.latencies.clear();
        if (measureLatency) b.latencies.reserve(run.perBus);
        b.offset = offset;
        b.measuring = measureLatency;
    }
    const Clock::time_point start = Clock::now();
    const double simulatedStart = s.now();
    for (int i = 0; i < used; ++i) {
        const Clock::time_point next = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(length / used));
        bench[i].sender->send(saturating, run.perBus);
        while (Clock::now() < next) {
        }
    }
    for (int i = 0; i < used; ++i) bench[i].wire->waitIdle(duration * 2 + 10);
    const double simulatedEnd = s.now();
    const Clock::time_point end = Clock::now();
    /* the last frames' handlers */
    for (const Clock::time_point until = end + std::chrono::seconds(2); Clock::now() < until;) {
        bool all = true;
        for (int i = 0; i < used; ++i)
            all = all && bench[i].handled.load() - handledBefore[i] >= run.perBus;
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.wall = seconds(end - start);
    run.simulated = simulatedEnd - simulatedStart;
    for (int i = 0; i < used; ++i) {
        BusBench &b = bench[i];
        b.measuring = false;
        const std::uint32_t got = b.handled.load() - handledBefore[i];
        run.handled += got;
        run.lost += got < run.perBus ? run.perBus - got : 0;
        run.lost += b.module->framesLost() - lostBefore[i];   /* counted there as well, if any */
        if (measureLatency) {
            run.unmatched += got - b.latencies.size();
            run.latencies.insert(run.latencies.end(), b.latencies.begin(), b.latencies.end());
        }
    }
    const sim::Simulation::Lateness late = s.lateness();
    run.lateEvents = late.lateEvents - lateBefore.lateEvents;
    run.latest = late.maxSeconds;
    return run;
}

std::string crateText(const CrateRun &r)
{
    return number(static_cast<double>(r.handled)) + " of " + number(static_cast<double>(r.perBus) * r.buses) +
           " frames handled, " + number(static_cast<double>(r.lost)) + " lost, " +
           number(static_cast<double>(r.lateEvents)) + " late events (latest since start " +
           number(r.latest * 1e3, 2) + " ms), simulated " + number(r.simulated, 2) + " s in wall " +
           number(r.wall, 2) + " s";
}

void crateRow(double duration)
{
    const CrateRun r = saturate(duration, true);
    const std::vector<double> p = percentiles(r.latencies, {0.5, 0.99, 1.0});
    std::string why;
    if (r.lost) why += " frames lost;";
    if (r.lateEvents) why += " late events;";
    if (r.unmatched) why += " unmatched latencies;";
    if (!(p[1] < 50e-6)) why += " p99 not below 50 us;";
    row("8 saturated 1 Mbit/s buses, real time, " + number(duration, 0) + " s (" +
            number(buses / frameTime(saturating)) + " frames/s)",
        crateText(r) + "; receive latency p50 " + number(p[0] * 1e6, 1) + " us, p99 " + number(p[1] * 1e6, 1) +
            " us, max " + number(p[2] * 1e6, 1) + " us",
        "0 lost, 0 late, latency p99 < 50 us", why.empty() ? "pass" : "FAIL:" + why);
}

/* Time inside the interrupt routines, all buses together, taken on the
 * bus threads that run them. */
std::atomic<std::uint64_t> isrNanoseconds{0};   /* the target's libatomic: this is not the driver */
std::atomic<std::uint32_t> isrCalls{0};
thread_local Clock::time_point isrStart;

void isrEnter()
{
    isrStart = Clock::now();
}

void isrExit()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - isrStart).count();
    isrNanoseconds.fetch_add(static_cast<std::uint64_t>(ns), std::memory_order_relaxed);
    isrCalls.fetch_add(1, std::memory_order_relaxed);
}

double threadSeconds(pthread_t thread)
{
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0) return NAN;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/* The receive thread's waits that ended in a wake-up. */
long voluntarySwitches(long tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
    return -1;
}

/* The driver's own work on a saturated crate: its receive thread's
 * processor time and the time in its interrupt routines (which includes
 * their register accesses, here the register model's), against the wall
 * time. The simulator's bus threads stand in for the hardware and are
 * not counted beyond the routines they run. */
/* This process's thread ids (/proc/self/task). */
std::vector<std::string> threadIds()
{
    std::vector<std::string> ids;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *task = readdir(tasks))
            if (task->d_name[0] != '.') ids.push_back(task->d_name);
        closedir(tasks);
    }
    return ids;
}

/* Processor seconds of those threads (utime and stime of their stat). */
double threadsSeconds(const std::vector<std::string> &ids)
{
    double ticks = 0;
    for (const std::string &id : ids) {
        std::ifstream stat("/proc/self/task/" + id + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        if (text.empty()) continue;
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 13 && fields >> field; ++i) {
        }
        unsigned long user = 0, system = 0;
        fields >> user >> system;
        ticks += static_cast<double>(user + system);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void costRow(double duration, int used = buses, const char *dumpFile = nullptr, bool serve = false)
{
    if (!receiverKnown.load(std::memory_order_acquire)) receiveFast(1, 1000);   /* finds the thread */
    /* the dumps' threads: those that their start adds */
    std::vector<std::string> dumpThreads;
    if (dumpFile) {
        const std::vector<std::string> before = threadIds();
        for (int i = 0; i < used; ++i)
            if (canDump(names[i], "", 0, dumpFile) != 0) {
                std::fprintf(stderr, "simBench: canDump %s failed\n", names[i]);
                return;
            }
        for (const std::string &id : threadIds())
            if (std::find(before.begin(), before.end(), id) == before.end()) dumpThreads.push_back(id);
    }
    /* the server's thread, counted as the dumps' are */
    benchserve::Clients clients;
    if (serve) {
        const std::vector<std::string> before = threadIds();
        const int port = benchserve::freePort();
        if (port == 0 || canServe(port, "127.0.0.1", "ro", used) != 0 ||
            !clients.attach(port, std::vector<const char *>(names, names + used))) {
            std::fprintf(stderr, "simBench: canServe or its clients failed\n");
            return;
        }
        for (const std::string &id : threadIds())
            if (std::find(before.begin(), before.end(), id) == before.end()) dumpThreads.push_back(id);
    }
    sim::setInterruptMarks(isrEnter, isrExit);
    isrNanoseconds = 0;
    isrCalls = 0;
    const double cpuBefore = threadSeconds(receiver);
    const double dumpBefore = threadsSeconds(dumpThreads);
    const long wakesBefore = voluntarySwitches(receiverTid);
    const CrateRun r = saturate(duration, false, used);
    /* the dumps' own threads are the driver's work too */
    const double dumps = threadsSeconds(dumpThreads) - dumpBefore;
    if (dumpFile)
        for (int i = 0; i < used; ++i) canDumpStop(names[i]);
    const std::uint32_t served = clients.frames.load();
    if (serve) canServeStop();
    const double cpu = threadSeconds(receiver) - cpuBefore + dumps;
    const long wakes = voluntarySwitches(receiverTid) - wakesBefore;
    sim::setInterruptMarks(nullptr, nullptr);
    const double isr = static_cast<double>(isrNanoseconds.load()) * 1e-9;
    const double frames = static_cast<double>(r.handled);
    const double share = (cpu + isr) / r.wall;
    std::string why;
    if (!(share < 0.05)) why += " " + number(share * 100, 1) + " % of a processor;";
    if (r.lost) why += " frames lost;";
    const std::string tools = dumpFile ? " and dump threads (" + number(dumps / r.wall * 100, 1) + " %) "
                              : serve ? " and the server's thread (" + number(dumps / r.wall * 100, 1) + " %) "
                                      : " ";
    row("What a crate costs the IOC: the driver's work on " + std::to_string(used) +
            " saturated 1 Mbit/s buses, real time, " +
            number(duration, 0) + " s" + (dumpFile ? ", with a canDump of every bus to a file" : "") +
            (serve ? ", with canServe and a raw-mode client on every bus" : ""),
        number(share * 100, 1) + " % of one processor: receive thread" + tools +
            number(cpu / r.wall * 100, 1) + " % (" +
            number(cpu / frames * 1e6, 2) + " us and " + number(static_cast<double>(wakes) / frames, 2) +
            " wake-ups per frame), interrupt routines " + number(isr / r.wall * 100, 1) + " % (" +
            number(isr / static_cast<double>(isrCalls.load()) * 1e6, 2) + " us per interrupt, " +
            number(static_cast<double>(isrCalls.load()) / frames, 2) + " interrupts per frame); " + crateText(r) +
            (serve ? "; " + number(served) + " frames read by the clients" : ""),
        "< 5 % of one processor, 0 lost", why.empty() ? "pass" : "FAIL:" + why);
}

int fixedCount(long frames)
{
    BusBench &b = bench[0];
    const std::uint32_t before = b.handled.load();
    CALLGRIND_ZERO_STATS;
    receiveFast(1, static_cast<std::uint64_t>(frames));
    CALLGRIND_DUMP_STATS;
    std::printf("frames %ld handled %lu\n", frames, static_cast<unsigned long>(b.handled.load() - before));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!setUp()) {
        std::fprintf(stderr, "simBench: set-up failed\n");
        return 1;
    }
    const std::string mode = argc > 1 && argv[1][0] == '-' ? argv[1] : "";
    const double value = argc > (mode.empty() ? 1 : 2) ? std::atof(argv[mode.empty() ? 1 : 2]) : 2.0;
    if (mode == "--frames") return fixedCount(static_cast<long>(value));
    if (mode == "--crate" || mode == "--cost") {
        sim::simulation().setTimeMode(sim::TimeMode::realTime);
        if (mode == "--crate") crateRow(value);
        else if (mode == "--cost")
            costRow(value, argc > 3 ? std::max(1, std::min(buses, std::atoi(argv[3]))) : buses);
        return 0;
    }
    if (mode == "--cost-serve") {
        /* simBench --cost-serve S: the same with the network server */
        sim::simulation().setTimeMode(sim::TimeMode::realTime);
        costRow(value, buses, nullptr, true);
        return 0;
    }
    if (mode == "--cost-dump") {
        /* simBench --cost-dump S FILE: the same with a dump of every bus */
        sim::simulation().setTimeMode(sim::TimeMode::realTime);
        costRow(value, buses, argc > 3 ? argv[3] : "/dev/null");
        return 0;
    }
    const double scale = value / 2.0;   /* 2 s: the default */
    const double wire = 1.0 / frameTime(saturating);
    std::printf("frame %s: %u bits\n", sim::formatFrame(saturating).c_str(), sim::frameBits(saturating));

    receiveFast(1, 20000);              /* warm-up */
    for (int n : {1, 4, 8}) {
        const double target = n == 1 ? 1e6 : 10 * wire * n;
        Throughput t = receiveFast(n, static_cast<std::uint64_t>(std::max(20000.0, 400000.0 * scale / n)));
        row("Receive, simulated crate, fast mode, " + std::to_string(n) + (n == 1 ? " bus" : " buses"),
            number(t.rate) + " frames/s (" + number(t.rate / (wire * n), 1) + " x the wire rate)",
            ">= " + (n == 1 ? std::string("1,000,000 frames/s") : "10 x the wire rate: " + number(target) + " frames/s"),
            t.rate >= target ? "pass" : "FAIL: below the target");
    }
    if (mode == "--fast") return 0;
    readRow(false, 2000);
    writeRow(1.0 * scale);

    sim::simulation().setTimeMode(sim::TimeMode::realTime);
    crateRow(60.0);
    costRow(20.0);
    readRow(true, 1000);
    return 0;
}
