/* memoryBench: the driver on the real framework's libCom, with registers
 * in memory (memoryModule.h) in place of the simulator. One thread per bus
 * plays its controller: it puts a frame into the receive buffer and runs
 * the interrupt routine; the driver's receive queue and receive thread
 * hand each frame to a counting handler.
 *
 *   memoryBench [seconds]        table rows: 1 and 8 buses flat out and at
 *                                2.7 million frames/s offered; the
 *                                interrupt routine's time with the receive
 *                                thread asleep and awake
 *   memoryBench seconds part     one part alone, for profiling: flat,
 *                                offered or isr
 *   memoryBench --frames N       N frames on one bus, one at a time, and
 *                                nothing else, for counting instructions
 *                                under callgrind
 *   memoryBench --frames-served N  the same with canServe and a raw-mode
 *                                client of the bus reading
 *   memoryBench --frames-dumped N  the same with a canDump of the bus
 *   memoryBench --timed N        N frames on one bus, never more queued
 *                                than half the queue; prints the wall time
 *                                (the same work on the host and the target)
 *   memoryBench --paced N R US   N frames on one bus at R frames/s with
 *                                receive coalescing at US microseconds;
 *                                prints the processor time of the
 *                                interrupt routine's thread and of the
 *                                receive thread, and the frames lost
 */
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "benchCallgrind.h"
#include "benchServeClients.h"
#include "benchRow.h"
#include "canBus.h"
#include "memoryModule.h"

using Clock = std::chrono::steady_clock;
using benchrow::number;
using benchrow::row;

namespace {

constexpr int queueCapacity = 1000;     /* the driver's receive queue */

/* 32 bits: the count is bumped on the receive thread for every frame, and
 * the target has no 64-bit atomics; no run comes near 2^32 frames. */
std::atomic<std::uint32_t> handled{0};
/* In the fixed-count mode: the counts at which the receive thread starts
 * and ends its part under callgrind (0: never). */
std::uint32_t zeroAt = 0, dumpAt = 0;

/* The receive thread, as the handler's first call finds it. */
std::atomic<bool> receiverKnown{false};
pthread_t receiver;

void countFrame(void *, const canFrame *)
{
    if (!receiverKnown.load(std::memory_order_relaxed)) {
        receiver = pthread_self();
        receiverKnown.store(true, std::memory_order_release);
    }
    const std::uint32_t n = handled.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n == zeroAt) CALLGRIND_ZERO_STATS;
    if (n == dumpAt) CALLGRIND_DUMP_STATS;
}

membench::Frame frameOf(int bus)
{
    membench::Frame f{};
    f.id = static_cast<std::uint16_t>(0x100 + bus);
    f.length = 8;
    for (int i = 0; i < 8; ++i) f.data[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
    return f;
}

bool setUp()
{
    canSilenceErrors = 1;           /* a full queue is counted here, not printed */
    static const char *names[membench::slots] = {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7"};
    t810Device *buses[membench::slots];
    for (int i = 0; i < membench::slots; ++i)
        if (t810Create(names[i], 0, i, 0x60 + i, 1000) != 0 || canOpen(names[i], &buses[i]) != 0)
            return false;
    if (t810Initialise() != 0) return false;
    for (int i = 0; i < membench::slots; ++i)
        if (canMessage(buses[i], 0x100u + static_cast<unsigned>(i), countFrame, nullptr) != 0)
            return false;
    return true;
}

/* Waits until the receive thread has taken everything queued. */
std::uint32_t settle()
{
    std::uint32_t last = handled.load();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::uint32_t now = handled.load();
        if (now == last) return now;
        last = now;
    }
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct Run {
    double wall;               /* from the first offer to the last */
    std::uint64_t offered;
    std::uint64_t inPeriod;    /* handled by the end of the offers */
    std::uint64_t handled;     /* handled in all, once the queue is empty */
    int highWater;             /* the most the receive thread found queued */

    double rate() const { return static_cast<double>(inPeriod) / wall; }
    std::uint64_t lost() const { return offered - handled; }
    /* A frame is refused only by a full queue, which the receive thread's
     * next look finds with at least capacity - 1 waiting. */
    bool queueFilled() const { return highWater >= queueCapacity - 1; }
};

/* Each of `buses` threads offers frames for `duration` seconds, flat out or at
 * perBus frames/s. */
Run offer(int buses, double duration, double perBus)
{
    const std::uint32_t before = settle();
    /* this run's own high-water mark; the receive thread, idle now,
     * reads and raises it atomically */
    __atomic_store_n(&t810maxQueued, 0, __ATOMIC_RELAXED);
    std::atomic<bool> go{false};
    std::vector<std::uint64_t> offered(static_cast<std::size_t>(buses), 0);
    std::vector<std::thread> threads;
    const auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
    Clock::time_point start;
    for (int b = 0; b < buses; ++b) {
        threads.emplace_back([&, b] {
            const membench::Frame f = frameOf(b);
            while (!go.load()) {
            }
            const Clock::time_point begin = start, end = start + length;
            std::uint64_t n = 0;
            if (perBus <= 0) {
                for (Clock::time_point now = begin; now < end; now = Clock::now())
                    for (int k = 0; k < 64; ++k) n += membench::arrive(b, f);
            } else {
                const double period = 1.0 / perBus;
                for (;;) {
                    const Clock::time_point due = begin + std::chrono::duration_cast<Clock::duration>(
                                                              std::chrono::duration<double>(period * n));
                    if (due >= end) break;
                    while (Clock::now() < due) {
                    }
                    n += membench::arrive(b, f);
                }
            }
            offered[static_cast<std::size_t>(b)] = n;
        });
    }
    start = Clock::now() + std::chrono::milliseconds(5);
    go = true;
    for (auto &t : threads) t.join();
    Run run{};
    run.wall = seconds(Clock::now() - start);
    run.inPeriod = handled.load() - before;
    for (std::uint64_t n : offered) run.offered += n;
    run.handled = settle() - before;
    run.highWater = __atomic_load_n(&t810maxQueued, __ATOMIC_RELAXED);
    return run;
}

std::string busesText(int buses)
{
    return std::to_string(buses) + (buses == 1 ? " bus" : " buses");
}

std::string lossText(const Run &r)
{
    return number(static_cast<double>(r.lost())) + " of " + number(static_cast<double>(r.offered)) +
           " lost, queue high water " + number(r.highWater) + " of " + number(queueCapacity);
}

/* Flat out: the path's capacity. Frames may be lost only to a full queue. */
void flatRow(int buses, double duration, double target)
{
    const Run r = offer(buses, duration, 0);
    std::string verdict = "pass";
    if (r.lost() > 0 && !r.queueFilled()) verdict = "FAIL: frames lost while the queue had room";
    else if (target > 0 && r.rate() < target) verdict = "FAIL: below " + number(target) + " frames/s";
    row("Receive, driver on libCom, registers in memory, " + busesText(buses) + ", flat out",
        number(r.rate()) + " frames/s to the handler (" + lossText(r) + ")",
        (target > 0 ? ">= " + number(target) + " frames/s; " : std::string()) +
            "0 lost while the queue has room",
        verdict);
}

/* A fixed rate offered: everything must arrive. */
void offeredRow(int buses, double duration, double total)
{
    const Run r = offer(buses, duration, total / buses);
    const double offeredRate = static_cast<double>(r.offered) / r.wall;
    std::string verdict = "pass";
    if (r.lost() > 0) verdict = "FAIL: " + number(static_cast<double>(r.lost())) + " lost";
    else if (offeredRate < 0.999 * total) verdict = "FAIL: only " + number(offeredRate) + " frames/s offered";
    row("Receive, driver on libCom, registers in memory, " + busesText(buses) + ", " +
            number(total / 1e6, 1) + " M frames/s offered",
        number(r.rate()) + " frames/s to the handler, " + number(offeredRate) + " offered (" + lossText(r) + ")",
        number(total) + " frames/s, 0 lost", verdict);
}

/* Time of one interrupt routine when the receive thread has gone to sleep
 * (the routine's queue send wakes it), or is still busy. */
struct Cost {
    double p50, p99;
};

Cost isrCost(bool asleep)
{
    const membench::Frame f = frameOf(0);
    std::vector<double> times;
    for (int i = 0; i < 2000; ++i) {
        if (asleep) {
            /* long enough for the receive thread to wait again; this
             * thread keeps its processor, as an interrupt finds its
             * processor running */
            const Clock::time_point until = Clock::now() + std::chrono::microseconds(200);
            while (Clock::now() < until) {
            }
        } else
            for (int k = 0; k < 4; ++k) membench::arrive(0, f);         /* it is busy */
        membench::Timing t;
        membench::arrive(0, f, &t);
        times.push_back(t.routine * 1e6);
    }
    settle();
    std::sort(times.begin(), times.end());
    auto at = [&times](double p) { return times[static_cast<std::size_t>(p * static_cast<double>(times.size() - 1))]; };
    return {at(0.5), at(0.99)};
}

/* One frame at a time through the whole path, the receive thread asleep
 * when the next arrives, as on a bus at its wire rate. Callgrind counts
 * each thread apart: this one's part holds the interrupt routines of
 * frames 1..N, the receive thread's its work from the handler of frame 0
 * to the handler of frame N, N whole rounds of its loop. This thread
 * waits by spinning, so that its part holds no wait of its own. */
int fixedCount(long frames)
{
    const membench::Frame f = frameOf(0);
    const std::uint32_t before = settle();
    const auto count = static_cast<std::uint32_t>(frames);
    zeroAt = before + 1;
    dumpAt = before + 1 + count;
    auto oneFrame = [&f](std::uint32_t reached) {
        membench::arrive(0, f);
        while (handled.load(std::memory_order_acquire) < reached) {
        }
    };
    oneFrame(zeroAt);
    CALLGRIND_ZERO_STATS;
    for (std::uint32_t i = 1; i <= count; ++i) oneFrame(zeroAt + i);
    CALLGRIND_DUMP_STATS;
    std::printf("frames %lu handled %lu\n", static_cast<unsigned long>(count),
                static_cast<unsigned long>(handled.load() - zeroAt));
    return 0;
}

/* fixedCount with the network server and a raw-mode client of bus 0
 * reading (its own thread and the server's are apart in callgrind) */
int fixedCountServed(long frames)
{
    benchserve::Clients client;
    const int port = benchserve::freePort();
    if (port == 0 || canServe(port, "127.0.0.1", "ro", 1) != 0 || !client.attach(port, {"m0"})) {
        std::fprintf(stderr, "memoryBench: canServe or its client failed\n");
        return 1;
    }
    const int status = fixedCount(frames);
    canServeStop();
    std::printf("frames read by the client %lu\n", static_cast<unsigned long>(client.frames.load()));
    return status;
}

/* fixedCount with a canDump of bus 0 to /dev/null, for comparison */
int fixedCountDumped(long frames)
{
    if (canDump("m0", "", 0, "/dev/null") != 0) return 1;
    const int status = fixedCount(frames);
    canDumpStop("m0");
    return status;
}

int timed(long frames)
{
    const membench::Frame f = frameOf(0);
    const std::uint32_t before = settle();
    const auto total = static_cast<std::uint32_t>(frames);
    const Clock::time_point start = Clock::now();
    std::uint32_t sent = 0;
    while (sent < total) {
        if (sent - (handled.load(std::memory_order_relaxed) - before) < queueCapacity / 2)
            sent += membench::arrive(0, f);
        else
            std::this_thread::yield();
    }
    while (handled.load(std::memory_order_relaxed) - before < total)
        std::this_thread::yield();
    std::printf("TIMED|%lu|%.6f\n", static_cast<unsigned long>(total), seconds(Clock::now() - start));
    return 0;
}

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double receiverSeconds()
{
    clockid_t clock;
    return pthread_getcpuclockid(receiver, &clock) == 0 ? cpuSeconds(clock) : -1;
}

int paced(long frames, double perSecond, int coalesceUs)
{
    const membench::Frame f = frameOf(0);
    membench::arrive(0, f);             /* finds the receive thread */
    const std::uint32_t before = settle();
    __atomic_store_n(&t810recvCoalesceUs, coalesceUs, __ATOMIC_RELAXED);
    const double recv0 = receiverSeconds();
    double isrSeconds = 0;
    const Clock::time_point start = Clock::now();
    long lost = 0;
    for (long n = 0; n < frames; ++n) {
        const Clock::time_point due =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / perSecond));
        while (Clock::now() < due) {
        }
        /* the pacing loop is not the routine's: only the arrival counts */
        const double t0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        if (!membench::arrive(0, f)) ++lost;
        isrSeconds += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    }
    const double wall = seconds(Clock::now() - start);
    const std::uint32_t got = settle() - before;
    const double recv = receiverSeconds() - recv0;
    std::printf("PACED|%ld|%.6f|%.6f|%.6f|%ld\n", frames, wall, isrSeconds, recv,
                frames - static_cast<long>(got) + lost);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!setUp()) {
        std::fprintf(stderr, "memoryBench: set-up failed\n");
        return 1;
    }
    if (argc > 2 && std::strcmp(argv[1], "--frames") == 0) return fixedCount(std::atol(argv[2]));
    if (argc > 2 && std::strcmp(argv[1], "--frames-served") == 0) return fixedCountServed(std::atol(argv[2]));
    if (argc > 2 && std::strcmp(argv[1], "--frames-dumped") == 0) return fixedCountDumped(std::atol(argv[2]));
    if (argc > 2 && std::strcmp(argv[1], "--timed") == 0) return timed(std::atol(argv[2]));
    if (argc > 4 && std::strcmp(argv[1], "--paced") == 0)
        return paced(std::atol(argv[2]), std::atof(argv[3]), std::atoi(argv[4]));
    const double duration = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::string part = argc > 2 ? argv[2] : "";
    auto runs = [&part](const char *name) { return part.empty() || part == name; };

    if (runs("flat")) {
        flatRow(1, duration, 1e6);
        flatRow(8, duration, 0);
    }
    if (runs("offered")) {
        offeredRow(1, duration, 2.7e6);
        offeredRow(8, duration, 2.7e6);
    }
    for (bool asleep : {true, false}) {
        if (!runs("isr")) break;
        const Cost c = isrCost(asleep);
        row(std::string("Interrupt routine, one frame, receive thread ") + (asleep ? "asleep" : "busy"),
            "p50 " + number(c.p50, 2) + " us, p99 " + number(c.p99, 2) + " us", "-", "info");
    }
    return 0;
}
