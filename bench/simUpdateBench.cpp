/* simUpdateBench.cpp: the shell command simUpdateBench, which measures
 * record updates driven by frames of the simulated nodes, in whichever
 * IOC links it beside the simulator (the CMake build's canDemo, which
 * bench/recordUpdates.sh runs). For benchmarks only: it is no part of the
 * simulator's library, and its 64-bit counters need libatomic on 32-bit
 * PowerPC. Registered by simUpdateBenchRegistrar (simUpdateBench.dbd).
 *
 *   simUpdateBench buses node firstId ids perId rounds dset window
 *
 * On each bus of the space-separated list, the named node sends `rounds`
 * rounds of 8-byte data frames, one per identifier firstId ..
 * firstId+ids-1 in order; round r carries r (16 bits, most significant
 * first) in each of the four words. Each frame should process perId
 * records, so the run expects buses x ids x rounds x perId updates.
 *
 * An update is counted when a record calls the read entry of the named
 * input device-support table (which the command wraps for the run), so
 * what is counted is one processing of one record. The time runs from the
 * first frame sent to the read of the last expected update. Updates in
 * flight (frames sent times perId, less those counted) are kept at most
 * `window`, so that neither the driver's receive queue nor the callback
 * queue that the I/O Intr scans go through overflows: fast mode would
 * outrun them both. */
#include "simulation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devSup.h"
#include "iocsh.h"

#include "canIocsh.h"

#include "registryDeviceSupport.h"

static dset *findDeviceSupport(const char *name)
{
    return registryDeviceSupportFind(name);
}

namespace {

using Clock = std::chrono::steady_clock;
using ReadEntry = long (*)(void *record);

/* An input table: the read routine follows get_ioint_info. */
struct InputDset {
    long number;
    DEVSUPFUN report;
    DEVSUPFUN init;
    DEVSUPFUN init_record;
    DEVSUPFUN get_ioint_info;
    DEVSUPFUN read;
};

std::atomic<std::uint64_t> counted{0};
std::uint64_t target = 0;          /* set before the first frame goes */
ReadEntry originalRead = nullptr;
Clock::time_point lastUpdate;      /* by the read that reaches target, before done */
std::atomic<bool> done{false};

long countingRead(void *record)
{
    const long status = originalRead(record);
    if (counted.fetch_add(1, std::memory_order_acq_rel) + 1 == target) {
        lastUpdate = Clock::now();
        done.store(true, std::memory_order_release);
    }
    return status;
}

template <class To, class From>
To functionCast(From f)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(f));
}

std::vector<std::string> words(const char *text)
{
    std::istringstream in(text ? text : "");
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

sim::Frame roundFrame(unsigned id, std::uint64_t round)
{
    const auto hi = static_cast<std::uint8_t>(round >> 8), lo = static_cast<std::uint8_t>(round);
    return sim::dataFrame(id, {hi, lo, hi, lo, hi, lo, hi, lo});
}

struct Sender {
    sim::Node *node;
    std::uint64_t sent = 0;        /* frames handed to the node */
};

const iocshArg argBuses = {"buses", iocshArgString};
const iocshArg argNode = {"node", iocshArgString};
const iocshArg argFirstId = {"first id", iocshArgInt};
const iocshArg argIds = {"ids", iocshArgInt};
const iocshArg argPerId = {"records per id", iocshArgInt};
const iocshArg argRounds = {"rounds", iocshArgInt};
const iocshArg argDset = {"dset", iocshArgString};
const iocshArg argWindow = {"window", iocshArgInt};
const iocshArg *const benchArgs[] = {&argBuses, &argNode, &argFirstId, &argIds,
                                     &argPerId, &argRounds, &argDset, &argWindow};
const iocshFuncDef benchFuncDef = CAN_IOCSH_FUNC("simUpdateBench", 8, benchArgs,
    "simUpdateBench buses node 'first id' ids 'records per id' rounds dset window\n"
    "  For benchmarks: on each bus of the space-separated list, the node sends\n"
    "  rounds (1 to 65536) rounds of 8-byte frames, one per identifier from\n"
    "  first id on (all within 0 to 0x7FF), and the command counts the record\n"
    "  updates (records per id a frame) as calls of the read routine of the\n"
    "  input device-support table dset, at most window (no less than records\n"
    "  per id) in flight; prints the updates counted and their rate.\n"
    "  Example: simUpdateBench \"can0 can1\" bench 0x100 50 1 100 devAiCan 200\n");

void benchCallFunc(const iocshArgBuf *a)
{
    const char *name = "simUpdateBench";
    const int firstId = a[2].ival, ids = a[3].ival, perId = a[4].ival, rounds = a[5].ival,
              window = a[7].ival;
    if (firstId < 0 || ids < 1 || firstId + ids - 1 > 0x7FF || perId < 1 || rounds < 1 ||
        rounds > 65536 || window < perId) {
        std::printf("%s: bad numbers (identifiers within 0 to 0x7FF, rounds 1 to 65536, "
                    "window at least records per id)\n", name);
        return;
    }
    std::vector<Sender> senders;
    for (const std::string &b : words(a[0].sval)) {
        sim::Bus *bus = sim::simulation().findBus(b);
        sim::Node *node = bus ? bus->node(a[1].sval ? a[1].sval : "") : nullptr;
        if (!node) {
            std::printf("%s: no node '%s' on bus '%s'\n", name, a[1].sval ? a[1].sval : "",
                        b.c_str());
            return;
        }
        senders.push_back({node});
    }
    auto *table = reinterpret_cast<InputDset *>(findDeviceSupport(a[6].sval ? a[6].sval : ""));
    if (senders.empty() || !table || table->number < 5 || !table->read) {
        std::printf("%s: needs buses and an input device-support table\n", name);
        return;
    }

    /* frames go out in chunks, a few per bus within the window */
    const std::uint64_t idCount = static_cast<std::uint64_t>(ids);
    const std::uint64_t updatesPerFrame = static_cast<std::uint64_t>(perId);
    const std::uint64_t inFlightMost = static_cast<std::uint64_t>(window);
    const std::uint64_t perBus = idCount * static_cast<std::uint64_t>(rounds);
    const std::uint64_t chunk =
        std::max<std::uint64_t>(1, inFlightMost / updatesPerFrame / (4 * senders.size()));
    target = perBus * senders.size() * updatesPerFrame;
    counted.store(0);
    done.store(false);
    originalRead = functionCast<ReadEntry>(table->read);
    table->read = functionCast<DEVSUPFUN>(&countingRead);

    const Clock::time_point start = Clock::now();
    Clock::time_point progressAt = start;
    std::uint64_t seen = 0, sentFrames = 0, maxInFlight = 0;
    bool stalled = false;
    for (;;) {
        if (done.load(std::memory_order_acquire))
            break;
        const std::uint64_t now = counted.load(std::memory_order_acquire);
        if (now != seen) {
            seen = now;
            progressAt = Clock::now();
        } else if (Clock::now() - progressAt > std::chrono::seconds(2)) {
            stalled = true;   /* updates were lost, or never came */
            break;
        }
        for (Sender &s : senders) {
            const std::uint64_t offered = sentFrames * updatesPerFrame;
            const std::uint64_t inFlight = offered - std::min(offered, now);
            maxInFlight = std::max(maxInFlight, inFlight);
            if (s.sent >= perBus || inFlight + chunk * updatesPerFrame > inFlightMost)
                continue;
            for (std::uint64_t k = 0; k < chunk && s.sent < perBus; ++k, ++s.sent, ++sentFrames) {
                const auto id = static_cast<unsigned>(firstId) + static_cast<unsigned>(s.sent % idCount);
                s.node->send(roundFrame(id, s.sent / idCount));
            }
        }
        /* a pause between looks: reading the count takes its cache line
         * from the thread that processes the records */
        for (const Clock::time_point until = Clock::now() + std::chrono::microseconds(5);
             Clock::now() < until;)
            std::this_thread::yield();
    }
    const std::uint64_t got = counted.load();
    table->read = functionCast<DEVSUPFUN>(originalRead);

    std::printf("%s: %llu updates of %llu expected, %llu frames on %zu buses, ", name,
                static_cast<unsigned long long>(got), static_cast<unsigned long long>(target),
                static_cast<unsigned long long>(sentFrames), senders.size());
    if (stalled) {
        std::printf("STALLED: no update for 2 s\n");
        return;
    }
    const double wall = std::chrono::duration<double>(lastUpdate - start).count();
    std::printf("%.6f s, %.0f updates/s, at most %llu in flight\n", wall,
                static_cast<double>(got) / wall, static_cast<unsigned long long>(maxInFlight));
}

} // namespace

extern "C" void simUpdateBenchRegistrar(void)
{
    iocshRegister(&benchFuncDef, benchCallFunc);
}

#include "epicsExport.h"
extern "C" {
epicsExportRegistrar(simUpdateBenchRegistrar);
}
