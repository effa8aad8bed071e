/* simBench: the whole receive path and the client operations on the
 * simulated crate: controller model, interrupt routine, receive queue,
 * receive thread, handler. Eight TIP810s, each on a 1 Mbit/s bus of its
 * own with a sending node; bus 0 also has a node that answers remote
 * requests.
 *
 *   simBench [seconds [F]]    table rows: fast mode (receive on 1, 4 and 8
 *                             buses for about `seconds`, canRead,
 *                             canWrite), then real time, with receive
 *                             coalescing off and at 50 us in turn (8
 *                             saturated buses for 60 s, 1 for 20 s, 8
 *                             with a canDump of every bus to file F, 20 s;
 *                             a quiet bus), then canRead, accounted
 *   simBench --fast [seconds] only the fast-mode receive rows
 *   simBench --cost S [n [us [F]]]  one real-time run of S seconds on n
 *                             saturated buses (default 8), coalescing at
 *                             us (default 0), dumped to F if given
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
#include "threadUse.h"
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

/* The canRead trace: receive points of the request and of its reply on
 * bus 0 (simulated seconds), while readTracing is set. */
std::atomic<bool> readTracing{false};
std::atomic<double> requestAt{0}, replyAt{0};

void observe(void *user, const sim::Frame &frame, double at)
{
    auto *b = static_cast<BusBench *>(user);
    if (readTracing.load(std::memory_order_relaxed) && b == &bench[0] && frame.id == askedId)
        (frame.remote ? requestAt : replyAt).store(at, std::memory_order_relaxed);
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

CrateRun saturate(double duration, bool measureLatency, int used = buses, double period = 0)
{
    used = std::clamp(used, 1, buses);
    CrateRun run;
    run.buses = used;
    sim::Simulation &s = sim::simulation();
    const double length = frameTime(saturating);
    run.perBus = static_cast<unsigned>(duration / (period > 0 ? period : length));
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
        if (period > 0) bench[i].sender->sendPeriodic(saturating, period, run.perBus);
        else bench[i].sender->send(saturating, run.perBus);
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

/* The interrupt routines, all buses together, taken on the bus threads
 * that run them: processor time (the thread's own clock), wall time, and
 * futex calls (each thread's counter, read around each routine). */
std::atomic<std::uint64_t> isrCpuNanos{0};   /* the target's libatomic: this is not the driver */
std::atomic<std::uint64_t> isrWallNanos{0};
std::atomic<std::uint32_t> isrCalls{0}, isrFutexCalls{0};
std::atomic<bool> isrFutexCounted{true};
std::atomic<std::int64_t> lastIsrEnter{0};   /* steady clock, ns: the canRead trace */
thread_local Clock::time_point isrWallStart;
thread_local std::int64_t isrCpuStart;
thread_local int isrFutexFd = -2;
thread_local long long isrFutexStart;

void isrEnter()
{
    if (isrFutexFd == -2) isrFutexFd = threaduse::openFutexCounter(0);
    if (isrFutexFd < 0) isrFutexCounted.store(false, std::memory_order_relaxed);
    isrFutexStart = threaduse::readCounter(isrFutexFd);
    isrWallStart = Clock::now();
    lastIsrEnter.store(std::chrono::duration_cast<std::chrono::nanoseconds>(isrWallStart.time_since_epoch()).count(),
                       std::memory_order_relaxed);
    isrCpuStart = threaduse::ownCpuNanos();
}

void isrExit()
{
    const std::int64_t cpu = threaduse::ownCpuNanos() - isrCpuStart;
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - isrWallStart).count();
    const long long futex = threaduse::readCounter(isrFutexFd) - isrFutexStart;
    isrCpuNanos.fetch_add(static_cast<std::uint64_t>(cpu), std::memory_order_relaxed);
    isrWallNanos.fetch_add(static_cast<std::uint64_t>(wall), std::memory_order_relaxed);
    isrFutexCalls.fetch_add(static_cast<std::uint32_t>(futex), std::memory_order_relaxed);
    isrCalls.fetch_add(1, std::memory_order_relaxed);
}

double threadSeconds(pthread_t thread)
{
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0) return NAN;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/* One real-time run and what it cost, by owner. */
struct Cost {
    CrateRun run;
    double wall = 0;
    double isrCpu = 0, isrWall = 0, receiveCpu = 0, dumps = 0, simulator = 0;  /* seconds */
    double isrCalls = 0;
    threaduse::Use receive;             /* switches of the receive thread */
    long long receiveFutex = -1, isrFutex = -1;
    double p50 = NAN, p99 = NAN;
    bool served = false;                /* with the network server: its thread is in dumps */
    std::uint32_t servedFrames = 0;     /* frames its clients read */

    double driver() const { return (isrCpu + receiveCpu) / wall; }
    double perFrame(double v) const { return v / static_cast<double>(run.handled); }
};

/* The busiest buses in real time with the receive thread coalescing for
 * coalesceUs (0: off): used buses, saturated or one frame every period
 * seconds, optionally each dumped to dumpFile, or each read by a raw-mode
 * client of the network server (serve). */
Cost costOf(double duration, int used, epicsInt32 coalesceUs, const char *dumpFile, double period = 0,
            bool serve = false)
{
    if (!receiverKnown.load(std::memory_order_acquire)) receiveFast(1, 1000);   /* finds the thread */
    __atomic_store_n(&t810recvCoalesceUs, coalesceUs, __ATOMIC_RELAXED);
    std::vector<std::string> dumpThreads;
    if (dumpFile) {
        const std::vector<std::string> before = threaduse::threadIds();
        for (int i = 0; i < used; ++i)
            if (canDump(names[i], "", 0, dumpFile) != 0) std::fprintf(stderr, "simBench: canDump %s failed\n", names[i]);
        for (const std::string &id : threaduse::threadIds())
            if (std::find(before.begin(), before.end(), id) == before.end()) dumpThreads.push_back(id);
    }
    /* the server's thread, counted as the dumps' are */
    benchserve::Clients clients;
    if (serve) {
        const std::vector<std::string> before = threaduse::threadIds();
        const int port = benchserve::freePort();
        if (port == 0 || canServe(port, "127.0.0.1", "ro", used) != 0 ||
            !clients.attach(port, std::vector<const char *>(names, names + used)))
            std::fprintf(stderr, "simBench: canServe or its clients failed\n");
        for (const std::string &id : threaduse::threadIds())
            if (std::find(before.begin(), before.end(), id) == before.end()) dumpThreads.push_back(id);
    }
    const std::vector<std::string> engines = threaduse::threadIds("simBus");
    const std::vector<std::string> receiveThread{std::to_string(receiverTid)};
    const int futexFd = threaduse::openFutexCounter(receiverTid);
    sim::setInterruptMarks(isrEnter, isrExit);
    isrCpuNanos = isrWallNanos = 0;
    isrCalls = isrFutexCalls = 0;
    const double cpuBefore = threadSeconds(receiver);
    const threaduse::Use receiveBefore = threaduse::useOf(receiveThread), dumpBefore = threaduse::useOf(dumpThreads),
                         enginesBefore = threaduse::useOf(engines);
    const long long futexBefore = threaduse::readCounter(futexFd);

    Cost c;
    c.run = saturate(duration, true, used, period);

    c.receiveFutex = futexFd < 0 ? -1 : threaduse::readCounter(futexFd) - futexBefore;
    c.receive = threaduse::useOf(receiveThread) - receiveBefore;
    c.receiveCpu = threadSeconds(receiver) - cpuBefore;
    c.dumps = (threaduse::useOf(dumpThreads) - dumpBefore).cpu;
    sim::setInterruptMarks(nullptr, nullptr);
    if (dumpFile)
        for (int i = 0; i < used; ++i) canDumpStop(names[i]);
    if (serve) {
        c.served = true;
        c.servedFrames = clients.frames.load();
        canServeStop();
    }
    if (futexFd >= 0) close(futexFd);
    c.wall = c.run.wall;
    c.isrCpu = static_cast<double>(isrCpuNanos.load()) * 1e-9;
    c.isrWall = static_cast<double>(isrWallNanos.load()) * 1e-9;
    c.isrCalls = static_cast<double>(isrCalls.load());
    c.isrFutex = isrFutexCounted.load() ? static_cast<long long>(isrFutexCalls.load()) : -1;
    /* the bus threads run the interrupt routines: the simulator is the rest */
    c.simulator = (threaduse::useOf(engines) - enginesBefore).cpu - c.isrCpu;
    const std::vector<double> p = percentiles(c.run.latencies, {0.5, 0.99});
    c.p50 = p[0];
    c.p99 = p[1];
    __atomic_store_n(&t810recvCoalesceUs, 0, __ATOMIC_RELAXED);
    return c;
}

std::string futexText(long long calls, const Cost &c)
{
    return calls < 0 ? std::string("not counted") : number(c.perFrame(static_cast<double>(calls)), 2);
}

std::string costText(const Cost &c)
{
    const double frames = static_cast<double>(c.run.handled);
    std::string t = number(static_cast<double>(c.run.handled)) + " of " +
                    number(static_cast<double>(c.run.perBus) * c.run.buses) + " frames, " +
                    number(static_cast<double>(c.run.lost)) + " lost, " +
                    number(static_cast<double>(c.run.lateEvents)) + " late events; latency p50 " +
                    number(c.p50 * 1e6, 1) + " us, p99 " + number(c.p99 * 1e6, 1) + " us; driver " +
                    number(c.driver() * 100, 1) + " % of a processor in processor time: interrupt routines " +
                    number(c.isrCpu / c.wall * 100, 1) + " % (" + number(c.isrCpu / c.isrCalls * 1e6, 2) +
                    " us a call, " + number(c.isrCalls / frames, 2) + " calls a frame, " +
                    futexText(c.isrFutex, c) + " futex calls a frame), receive thread " +
                    number(c.receiveCpu / c.wall * 100, 1) + " % (" + number(c.receiveCpu / frames * 1e6, 2) +
                    " us, " + number(c.perFrame(static_cast<double>(c.receive.voluntary)), 3) + " wake-ups, " +
                    number(c.perFrame(static_cast<double>(c.receive.involuntary)), 3) + " preemptions and " +
                    futexText(c.receiveFutex, c) + " futex calls a frame)";
    if (c.dumps > 0)
        t += std::string(c.served ? ", the server's thread " : ", dump threads ") + number(c.dumps / c.wall * 100, 1) +
             " % apart";
    if (c.served) t += ", " + number(static_cast<double>(c.servedFrames)) + " frames read by its clients";
    t += "; wall time inside the interrupt routines " + number(c.isrWall / c.isrCalls * 1e6, 2) +
         " us a call (" + number(c.isrWall / c.wall * 100, 1) + " % of the run, wall); simulator's bus threads " +
         number(c.simulator / c.wall * 100, 1) + " %";
    return t;
}

/* The verdict: every limit given that is missed is named. */
std::string costVerdict(const Cost &c, double maxShare, double maxP99, bool noLate = true)
{
    std::string why;
    if (c.run.lost) why += " frames lost;";
    if (noLate && c.run.lateEvents) why += " late events;";
    if (c.run.unmatched) why += " unmatched latencies;";
    if (maxShare > 0 && !(c.driver() <= maxShare)) why += " driver over " + number(maxShare * 100, 1) + " %;";
    if (maxP99 > 0 && !(c.p99 <= maxP99)) why += " p99 over " + number(maxP99 * 1e6, 0) + " us;";
    return why.empty() ? "pass" : "FAIL:" + why;
}

std::string limits(double maxShare, double maxP99, bool noLate = true)
{
    std::string t = noLate ? "0 lost, 0 late" : "0 lost";
    if (maxShare > 0) t += ", driver <= " + number(maxShare * 100, 0) + " % of a processor";
    if (maxP99 > 0) t += ", p99 <= " + number(maxP99 * 1e6, 0) + " us";
    return t;
}

/* The limits with coalescing off: no worse than the receive thread as it
 * was before coalescing existed, measured on a quiet machine (8 buses:
 * interrupt routines 71-81 % and receive thread 22-27 % of a processor,
 * p99 335 us, 38 to 422 simulator events over a millisecond late, which
 * its wake-ups cause: the late events are shown, not held to 0). */
constexpr double offShare8 = 1.10, offP99 = 350e-6;
/* with coalescing at 50 us */
constexpr double onShare8 = 0.35, onP99 = 200e-6;

void costRows(double crateSeconds, double shortSeconds, const char *dumpFile)
{
    const std::string rate = number(buses / frameTime(saturating)) + " frames/s";
    for (epicsInt32 us : {0, 50}) {
        const std::string setting = ", t810recvCoalesceUs " + std::to_string(us);
        const bool on = us > 0;
        Cost c = costOf(crateSeconds, buses, us, nullptr);
        const double share = on ? onShare8 : offShare8, p99 = on ? onP99 : offP99;
        row("What a crate costs the IOC: 8 saturated 1 Mbit/s buses, real time, " + number(crateSeconds, 0) +
                " s (" + rate + ")" + setting,
            costText(c), limits(share, p99, on), costVerdict(c, share, p99, on));
        c = costOf(shortSeconds, 1, us, nullptr);
        row("The same on 1 saturated bus, " + number(shortSeconds, 0) + " s" + setting, costText(c),
            limits(0, p99, on), costVerdict(c, 0, p99, on));
        c = costOf(shortSeconds, buses, us, dumpFile);
        row("The same on 8 buses with a canDump of every bus to a file, " + number(shortSeconds, 0) + " s" + setting,
            costText(c), limits(share, p99, on) + " (the dumps apart)", costVerdict(c, share, p99, on));
        c = costOf(shortSeconds, buses, us, nullptr, 0, true);
        row("The same on 8 buses with canServe and a raw-mode client on every bus, " + number(shortSeconds, 0) +
                " s" + setting,
            costText(c), limits(share, p99, on) + " (the server apart)", costVerdict(c, share, p99, on));
    }
    /* A quiet bus: one frame a millisecond. Waits are longer than 50 us,
     * so coalescing must cost nothing there. */
    const Cost off = costOf(shortSeconds, 1, 0, nullptr, 1e-3);
    const Cost on = costOf(shortSeconds, 1, 50, nullptr, 1e-3);
    const double limit = off.receiveCpu / off.wall * 1.15 + 0.001;
    std::string why = costVerdict(on, 0, onP99);
    if (!(on.receiveCpu / on.wall <= limit)) why = (why == "pass" ? "FAIL:" : why) + " receive thread dearer than off;";
    row("A quiet bus (1,000 frames/s), " + number(shortSeconds, 0) + " s, t810recvCoalesceUs 50 against 0",
        "with 50: " + costText(on) + "; against, with 0: receive thread " + number(off.receiveCpu / off.wall * 100, 2) +
            " %, " + number(off.perFrame(static_cast<double>(off.receive.voluntary)), 3) + " wake-ups a frame, p99 " +
            number(off.p99 * 1e6, 1) + " us",
        "with 50: receive thread <= 1.15 x its share with 0 + 0.1 %, 0 lost, 0 late, p99 <= 200 us", why);
}

/* canRead in real time, taken apart: where the time from the call to its
 * return goes. The request: from the call to the request's receive point
 * on the wire (the driver's send, the wait for the bus, the frame); the
 * reply: from there to the reply's receive point (the node's answer, the
 * frame); the interrupt: from there to the interrupt routine's start (the
 * simulator's delivery, the hardware's on a board); the receive thread:
 * from the routine's start to the handler of the identifier (the queue
 * and the thread's wake-up); the hand-off: from that handler to the
 * caller's return (the copy, the event, the caller's wake-up). */
std::atomic<std::int64_t> handlerAt{0}, isrBeforeHandler{0};

void readIsrEnter()
{
    lastIsrEnter.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(),
                       std::memory_order_relaxed);
}

void stampReply(void *, const canFrame *)
{
    if (!readTracing.load(std::memory_order_relaxed)) return;
    isrBeforeHandler.store(lastIsrEnter.load(std::memory_order_relaxed), std::memory_order_relaxed);
    handlerAt.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(),
                    std::memory_order_relaxed);
}

void readAccountRow(int count, epicsInt32 coalesceUs)
{
    static bool registered = false;
    if (!registered) registered = canMessage(bench[0].device, askedId, stampReply, nullptr) == 0;
    __atomic_store_n(&t810recvCoalesceUs, coalesceUs, __ATOMIC_RELAXED);
    sim::Simulation &s = sim::simulation();
    sim::setInterruptMarks(readIsrEnter, nullptr);
    const double offset = seconds(Clock::now().time_since_epoch()) - s.now();
    std::vector<double> parts[6];       /* request, reply, interrupt, receive thread, hand-off, total */
    int failed = 0;
    readTracing = true;
    for (int i = 0; i < count; ++i) {
        canFrame f{};
        f.identifier = askedId;
        f.rtr = canRemoteRequest;
        f.length = 8;
        const Clock::time_point t0 = Clock::now();
        const epicsInt32 status = canRead(bench[0].device, &f, 1.0);
        const Clock::time_point t1 = Clock::now();
        if (status != 0) {
            ++failed;
            continue;
        }
        const double call = seconds(t0.time_since_epoch()), back = seconds(t1.time_since_epoch());
        const double request = requestAt.load() + offset, reply = replyAt.load() + offset;
        const double isr = static_cast<double>(isrBeforeHandler.load()) * 1e-9,
                     handler = static_cast<double>(handlerAt.load()) * 1e-9;
        const double at[] = {call, request, reply, isr, handler, back};
        for (int k = 0; k < 5; ++k) parts[k].push_back(at[k + 1] - at[k]);
        parts[5].push_back(back - call);
    }
    readTracing = false;
    sim::setInterruptMarks(nullptr, nullptr);
    __atomic_store_n(&t810recvCoalesceUs, 0, __ATOMIC_RELAXED);

    const double wire = frameTime(sim::remoteFrame(askedId, 8)) + frameTime(sim::dataFrame(askedId, {1, 2, 3, 4, 5, 6, 7, 8}));
    const double limit = wire + 30e-6;
    const char *names[] = {"request (send, bus, frame)", "reply (answer, frame)", "interrupt delivery",
                           "receive thread (queue, wake-up)", "hand-off and the caller's wake-up"};
    std::string figure;
    for (int k = 0; k < 5; ++k) {
        const std::vector<double> p = percentiles(parts[k], {0.5, 0.99});
        figure += std::string(names[k]) + " p50 " + number(p[0] * 1e6, 1) + " / p99 " + number(p[1] * 1e6, 1) + " us; ";
    }
    const std::vector<double> total = percentiles(parts[5], {0.5, 0.99});
    std::string verdict = "pass";
    if (failed) verdict = "FAIL: " + number(failed) + " reads failed";
    else if (!(total[1] <= limit)) verdict = "FAIL: p99 over " + number(limit * 1e6, 1) + " us";
    row("canRead round trip, real time, 1 Mbit/s, t810recvCoalesceUs " + std::to_string(coalesceUs),
        "p50 " + number(total[0] * 1e6, 1) + " us, p99 " + number(total[1] * 1e6, 1) + " us (" +
            number(static_cast<double>(parts[5].size())) + " of " + number(count) + "): " + figure +
            "the wire's two frames alone " + number(wire * 1e6, 1) + " us",
        "p99 <= two frame times " + number(wire * 1e6, 1) + " us + 30 us", verdict);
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
    if (mode == "--read") {
        /* simBench --read N [us]: the canRead rows alone */
        sim::simulation().setTimeMode(sim::TimeMode::realTime);
        readAccountRow(static_cast<int>(value), argc > 3 ? std::atoi(argv[3]) : 0);
        return 0;
    }
    if (mode == "--cost") {
        /* simBench --cost S [buses [us [dumpfile]]]: one cost row */
        sim::simulation().setTimeMode(sim::TimeMode::realTime);
        const int used = argc > 3 ? std::max(1, std::min(buses, std::atoi(argv[3]))) : buses;
        const epicsInt32 us = argc > 4 ? std::atoi(argv[4]) : 0;
        const Cost c = costOf(value, used, us, argc > 5 ? argv[5] : nullptr);
        row(std::to_string(used) + " saturated buses, " + number(value, 0) + " s, t810recvCoalesceUs " +
                std::to_string(us), costText(c), limits(0, 0), costVerdict(c, 0, 0));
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
    costRows(60.0, 20.0, argc > 2 ? argv[2] : "/dev/null");
    for (epicsInt32 us : {0, 50}) readAccountRow(1000, us);
    return 0;
}
