/* Cost of parsing a record's link text (done once per record at IOC
 * initialisation; a database of 10000 records should parse in well under
 * a second). The bus is not configured, so this measures the parse and the
 * failed look-up, plus the name copy (released here; the driver never
 * releases it, as it parses only at start-up). */
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "canBus.h"

static void parseLinkText(benchmark::State &state)
{
    const char *texts[] = {"bus0/500:0x281+3.2 255", "bus0:0x10 float", "bus0/:0x100+-1 -4096"};
    canAddress address;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(canIoParse(texts[i++ % 3], &address));
        benchmark::ClobberMemory();
        std::free(address.busName);
    }
}
BENCHMARK(parseLinkText);

BENCHMARK_MAIN();
