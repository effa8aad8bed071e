/* memoryBench: the driver and the framework layer alone, with registers in
 * memory (memoryModule.h) in place of the simulator. One thread per bus
 * plays its controller: it puts a frame into the receive buffer and runs
 * the interrupt routine in interrupt context; the driver's receive thread
 * hands each frame to a counting handler.
 *
 *   memoryBench [seconds]        table rows: frames/s flat out on 1, 4
 *                                and 8 buses; 2.7 million frames/s
 *                                offered on 8 buses, and what was lost;
 *                                the interrupt routine's time with the
 *                                receive thread asleep and awake
 *   memoryBench seconds part     one part alone, for profiling: flat,
 *                                offered or isr
 *   memoryBench --frames N       N frames on one bus and nothing else, for
 *                                counting instructions under callgrind
 */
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
#include "benchRow.h"
#include "canBus.h"
#include "memoryModule.h"

using Clock = std::chrono::steady_clock;
using benchrow::number;
using benchrow::row;

namespace {

std::atomic<std::uint64_t> handled{0};

void countFrame(void *, const canFrame *)
{
    handled.fetch_add(1, std::memory_order_relaxed);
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
std::uint64_t settle()
{
    std::uint64_t last = handled.load();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::uint64_t now = handled.load();
        if (now == last) return now;
        last = now;
    }
}

struct Run {
    double seconds;
    std::uint64_t offered;
    std::uint64_t handled;
};

/* Each of `buses` threads offers frames for `seconds`, flat out or at
 * perBus frames/s. */
Run offer(int buses, double seconds, double perBus)
{
    std::uint64_t before = settle();
    std::atomic<bool> go{false};
    std::vector<std::uint64_t> offered(static_cast<std::size_t>(buses), 0);
    std::vector<std::thread> threads;
    const auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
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
    Run run{seconds, 0, 0};
    for (std::uint64_t n : offered) run.offered += n;
    run.handled = settle() - before;
    return run;
}

/* Time of one interrupt (routine alone, and up to the end of interrupt
 * context) when the receive thread has gone to sleep, or is still awake. */
struct Cost {
    double routine50, routine99, whole50, whole99;
};

Cost isrCost(bool asleep)
{
    const membench::Frame f = frameOf(0);
    std::vector<double> routine, whole;
    for (int i = 0; i < 2000; ++i) {
        if (asleep) {
            /* past the receive thread's spin; this thread stays on its
             * processor, as an interrupt finds its processor running */
            const Clock::time_point until = Clock::now() + std::chrono::milliseconds(1);
            while (Clock::now() < until) {
            }
        } else
            for (int k = 0; k < 4; ++k) membench::arrive(0, f);         /* it is busy */
        membench::Timing t;
        membench::arrive(0, f, &t);
        routine.push_back(t.routine * 1e6);
        whole.push_back(t.whole * 1e6);
    }
    settle();
    auto pct = [](std::vector<double> &v, double p) {
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
    };
    return {pct(routine, 0.5), pct(routine, 0.99), pct(whole, 0.5), pct(whole, 0.99)};
}

int fixedCount(long frames)
{
    const membench::Frame f = frameOf(0);
    settle();
    std::uint64_t target = handled.load() + static_cast<std::uint64_t>(frames);
    CALLGRIND_ZERO_STATS;
    for (long i = 0; i < frames; ++i) {
        membench::arrive(0, f);
        /* one frame at a time through the whole path: the queue never
         * fills, whatever the scheduler does under callgrind */
        while (handled.load(std::memory_order_relaxed) < target - static_cast<std::uint64_t>(frames - i - 1))
            std::this_thread::yield();
    }
    CALLGRIND_DUMP_STATS;
    std::printf("frames %ld handled %llu\n", frames,
                static_cast<unsigned long long>(handled.load() - (target - static_cast<std::uint64_t>(frames))));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!setUp()) {
        std::fprintf(stderr, "memoryBench: set-up failed\n");
        return 1;
    }
    if (argc > 2 && std::strcmp(argv[1], "--frames") == 0)
        return fixedCount(std::atol(argv[2]));
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::string part = argc > 2 ? argv[2] : "";
    auto runs = [&part](const char *name) { return part.empty() || part == name; };

    for (int buses : {1, 4, 8}) {
        if (!runs("flat")) break;
        Run r = offer(buses, seconds, 0);
        const double rate = static_cast<double>(r.handled) / r.seconds;
        row("Receive, registers in memory, " + std::to_string(buses) + (buses == 1 ? " bus" : " buses") +
                ", flat out",
            number(rate) + " frames/s (" + number(static_cast<double>(r.offered - r.handled)) + " of " +
                number(static_cast<double>(r.offered)) + " lost)",
            "2,700,000 frames/s", rate / 2.7e6);
    }
    if (runs("offered")) {
        const double total = 2.7e6;
        Run r = offer(8, seconds, total / 8);
        const double rate = static_cast<double>(r.handled) / r.seconds;
        row("Receive, registers in memory, 8 buses, 2.7 M frames/s offered",
            number(rate) + " frames/s, " + number(static_cast<double>(r.offered - r.handled)) + " of " +
                number(static_cast<double>(r.offered)) + " lost",
            "2,700,000 frames/s, 0 lost", rate / total);
    }
    for (bool asleep : {true, false}) {
        if (!runs("isr")) break;
        Cost c = isrCost(asleep);
        row(std::string("Interrupt routine, one frame, receive thread ") + (asleep ? "asleep" : "awake"),
            "p50 " + number(c.routine50, 2) + " us, p99 " + number(c.routine99, 2) +
                " us (to the end of interrupt context: p50 " + number(c.whole50, 2) + " us, p99 " +
                number(c.whole99, 2) + " us)",
            "1 us", c.routine99 / 1.0);
    }
    return 0;
}
