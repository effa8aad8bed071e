/* Throughput of the receive path: frames sent by a simulated node travel
 * through the controller model, the interrupt routine, the receive queue
 * and the receive thread to a registered handler. The bus runs in the
 * simulation's fast mode, so the figure is the software's, not 1 Mbit/s's.
 * Target: well above the 8000 frames/s a saturated 1 Mbit/s bus delivers. */
#include <atomic>

#include <benchmark/benchmark.h>

#include "canBus.h"
#include "simFixture.h"
#include "simulation.h"

namespace {

std::atomic<unsigned> handled{0};

void countFrame(void *, const canFrame *)
{
    handled.fetch_add(1, std::memory_order_relaxed);
}

struct Setup {
    sim::Crate crate;
    t810Device *bus = nullptr;
    sim::Node *node = nullptr;

    Setup()
    {
        crate = sim::makeCrate(2, {0}, "can0", 1000, sim::TimeMode::fast);
        if (t810Create("bench0", crate.carrier, 0, 0x60, 1000) != 0 ||
            canOpen("bench0", &bus) != 0 || t810Initialise() != 0 ||
            canMessage(bus, 0x181, countFrame, nullptr) != 0)
            bus = nullptr;
        node = &crate.bus->addNode("sender");
    }
};

Setup &setup()
{
    static Setup *s = new Setup;   // the driver is process-wide and never undone
    return *s;
}

void framesToHandler(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.bus) {
        state.SkipWithError("crate set-up failed");
        return;
    }
    const unsigned batch = static_cast<unsigned>(state.range(0));
    const sim::Frame frame = sim::dataFrame(0x181, {1, 2, 3, 4, 5, 6, 7, 8});
    for (auto _ : state) {
        unsigned target = handled.load() + batch;
        s.node->send(frame, batch);
        if (!sim::waitFor([&] { return handled.load() >= target; }, 60.0)) {
            state.SkipWithError("frames did not arrive");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
    state.counters["maxQueued"] = t810maxQueued;
}
BENCHMARK(framesToHandler)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
