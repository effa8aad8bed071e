#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints one table: each row's figure,
# the physical limit or anchor beside it, and their ratio. Run it on a
# quiet machine (the load is printed before and after); takes about a
# minute.
#   bench/table.sh [seconds per throughput row, default 2]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-2}
dir=build/bench
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

cmake -S . -B "$dir" "${generator[@]}" -DCAN_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$(nproc)" --target memoryBench simBench allocTests >/dev/null

cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
echo "machine: $(nproc) processors, $cpu"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

rows=$(mktemp)
trap 'rm -f "$rows" "$rows".cg*' EXIT
"$dir/bench/simBench" "$seconds" | grep '^ROW|' >>"$rows"
"$dir/bench/memoryBench" "$seconds" | grep '^ROW|' >>"$rows"

# Instructions per received frame, counted by callgrind over a fixed
# number of frames: the driver's own (its shared object), and everything
# the frame costs, on the simulated crate and with registers in memory.
frames=20000
if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
    for bench in simBench memoryBench; do
        valgrind --tool=callgrind --callgrind-out-file="$rows.cg.$bench.%p" \
            "$dir/bench/$bench" --frames "$frames" >/dev/null 2>&1
        part=$(ls "$rows".cg."$bench".*.1 | head -1)   # the counted frames only
        report=$(callgrind_annotate --inclusive=no --threshold=100 "$part")
        total=$(echo "$report" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
        driver=$(echo "$report" | awk '/libtip810can/ {gsub(",", "", $1); s += $1} END {print s + 0}')
        where=$([ "$bench" = simBench ] && echo "simulated crate, fast mode" || echo "registers in memory")
        echo "ROW|Instructions per received frame, callgrind, $where|driver $((driver / frames)), whole path $((total / frames))|driver before: 130 in the interrupt routine + 200 in dispatch|$(awk -v d="$driver" -v f="$frames" 'BEGIN {printf "%.2f", d / f / 330}')" >>"$rows"
    done
else
    echo "ROW|Instructions per received frame|valgrind not found|-|-" >>"$rows"
fi

# Heap allocations per frame on the interrupt and receive paths: the test
# that counts them (global allocation functions replaced in its binary),
# each case in a process of its own as the driver's start-up is for good.
alloc=0
for case in NoneOnOneBus NoneOnFourBusesAtOnce; do
    "$dir/test/alloc/allocTests" --gtest_filter="*.$case" >/dev/null 2>&1 || alloc=1
done
if [ $alloc -eq 0 ]; then
    echo "ROW|Allocations per received frame: interrupt routine, receive thread, simulation|0 (test/alloc: 1,600 counted frames on 1 bus, 6,400 on 4)|0|-" >>"$rows"
else
    echo "ROW|Allocations per received frame|test/alloc FAILED|0|-" >>"$rows"
fi

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| What | Figure | Limit or anchor | Ratio |"
echo "|---|---|---|---|"
awk -F'|' '{printf "| %s | %s | %s | %s |\n", $2, $3, $4, $5}' "$rows"
