/* canStress: the stress program.
 *
 *   canStress --frames N [--slow F] [--seed S]   short form: until the nodes
 *                                                 have sent N frames
 *   canStress --seconds S [--slow F] [--seed S]  long form: for S seconds
 *
 * --slow stretches every wait and the spacing of faults (sanitizer and
 * emulated builds). Prints one summary line; exits 1 if anything that must
 * hold did not (each violation is named as it is found), 2 on bad usage or
 * when the crate cannot be set up. */
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "stress.h"

#ifndef STRESS_SOURCE_DIR
#error "STRESS_SOURCE_DIR names the source tree (test/stress/stress.db)"
#endif

namespace stress {

namespace {

std::atomic<unsigned long> violations{0};
constexpr unsigned long violationsShown = 40;

void usage(const char *program)
{
    std::printf("Usage: %s --frames N | --seconds S [--slow F] [--seed S]\n", program);
}

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const char *value = argv[++i];
        char *end = nullptr;
        if (arg == "--frames")
            o.frames = std::strtoul(value, &end, 10);
        else if (arg == "--seconds")
            o.seconds = std::strtod(value, &end);
        else if (arg == "--slow")
            o.slow = std::strtod(value, &end);
        else if (arg == "--seed")
            o.seed = static_cast<unsigned>(std::strtoul(value, &end, 10));
        else
            return false;
        if (!end || *end)
            return false;
    }
    return (o.frames > 0) != (o.seconds > 0) && o.slow >= 1;
}

/* The monitor's round, every couple of milliseconds. */
void monitorRound(bool feed)
{
    if (feed)
        feedFloods();
    drainRecorders();
    checkCounters();
    checkRecovery();
}

template <class Condition>
bool monitorUntil(Condition done, double seconds)
{
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    unsigned round = 0;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        monitorRound(true);
        if (++round % 50 == 0)
            checkAlarmsAgainstBusEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void summary(const Options &o, double elapsed, const Account &a)
{
    Figures &f = figures();
    std::printf("stress: %s, %.1f s: frames offered %lu, delivered %lu, overrun %lu, queue-full %lu, "
                "bus-off %lu, cut off by a reset %lu; writes %lu (accepted %lu, aborted by a reset "
                "%lu), requests aborted %lu, reads %lu (answered %lu), handlers %lu, record "
                "processings %lu; faults injected %lu (",
                o.frames ? "short" : "long", elapsed, a.offered, a.delivered, a.overrun, a.queueFull,
                a.busOff, a.cutByReset, f.writes.load(), f.writesAccepted.load(),
                writerFramesAborted(), a.aborted, f.reads.load(), f.readsAnswered.load(),
                f.registrations.load(), recordProcessings(), f.faults.load());
    for (int k = 0; k < faultKindCount; ++k)
        std::printf("%s %lu, ", faultName(k), f.faultKinds[k].load());
    std::printf("receive-thread stalls %lu); violations %lu\n", f.stalls.load(), violations.load());
    std::fflush(stdout);
}

} // namespace

void violation(const char *format, ...)
{
    static std::mutex *lock = new std::mutex;   /* never destroyed: threads run to the end */
    const unsigned long n = ++violations;
    if (n > violationsShown)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(*lock);
    std::printf("stress: VIOLATION: %s%s\n", text, n == violationsShown ? " (no more shown)" : "");
    std::fflush(stdout);
}

unsigned long violationCount()
{
    return violations.load();
}

Figures &figures()
{
    static auto *f = new Figures;   /* never destroyed */
    return *f;
}

} // namespace stress

int main(int argc, char **argv)
{
    using namespace stress;
    Options o;
    if (!parse(argc, argv, o)) {
        usage(argv[0]);
        return 2;
    }
    buildCrate();
    startIoc(STRESS_SOURCE_DIR);
    feedFloods();

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    startClients(o.seed);
    startHandlerChurn(o.seed, o.slow);
    startFaults(o.seed, o.slow);
    double reported = 0;
    monitorUntil(
        [&] {
            if (o.seconds > 0 && elapsed() >= reported + 60) {
                reported = elapsed();
                std::printf("stress: %.0f s, %lu frames offered, %lu faults, %lu violations\n",
                            reported, framesOffered(), figures().faults.load(), violationCount());
                std::fflush(stdout);
            }
            return o.frames ? framesOffered() >= o.frames : elapsed() >= o.seconds;
        },
        1e9);

    /* to rest: no more faults, then (once every bus has come back from its
     * last fault) no more handlers, writes or reads; the flood goes on
     * until every accepted write went out or was aborted */
    stopFaults();
    if (!monitorUntil([] { return !recoveryPending(); }, 60 * o.slow))
        violation("buses still recovering at the end");
    stopHandlerChurn();
    stopClients();
    if (!monitorUntil(writersSettled, 20 * o.slow))
        violation("accepted writes neither on the wire nor aborted at the end");
    stopFloods();
    const Account account = settleAndAccount(o.slow);
    checkCounters();
    checkAlarmsAgainstBusEvents();
    checkWriters();
    releaseHandlerContexts();
    if (violationCount())
        reportBuses();
    summary(o, elapsed(), account);
    return violationCount() ? 1 : 0;
}
