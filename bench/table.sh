#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints one table: each row's figure,
# the physical limit or anchor beside it, and their ratio. Run it on a
# quiet machine (the load is printed before and after); takes a few
# minutes.
#   bench/table.sh [seconds per throughput row, default 2]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-2}
dir=build/bench
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

cmake -S . -B "$dir" "${generator[@]}" -DCAN_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$(nproc)" --target memoryBench simBench allocTests canioc >/dev/null

# The real IOC of the record-update rows: the tree built with the
# framework's make (canDemo in install/), when the framework is there.
candemo=
if base=$(scripts/epics-base.sh 2>/dev/null) &&
    make -j 4 EPICS_BASE="$base" >build/bench-tree.log 2>&1; then
    candemo=$(ls install/bin/*/canDemo 2>/dev/null | head -1)
fi

cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
echo "machine: $(nproc) processors, $cpu"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

rows=$(mktemp)
trap 'rm -f "$rows" "$rows".cg*' EXIT
"$dir/bench/simBench" "$seconds" | grep '^ROW|' >>"$rows"
"$dir/bench/memoryBench" "$seconds" | grep '^ROW|' >>"$rows"

# I/O Intr record updates, the embedded IOC and the real IOC side by side
bench/recordUpdates.sh "$dir/ioc/canioc" "$candemo" | grep '^ROW|' >>"$rows"

# Instructions per received frame, counted by callgrind over a fixed
# number of frames: the driver's own (its shared object), the interrupt
# routine with all it calls (window accessors, queue), and on the
# simulated crate the bus's thread in all (simulator and interrupt
# routine). Waiting threads spin, so a whole-process count would measure
# their waiting; these do not.
frames=20000
if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
    for bench in simBench memoryBench; do
        valgrind --tool=callgrind --callgrind-out-file="$rows.cg.$bench.%p" \
            "$dir/bench/$bench" --frames "$frames" >/dev/null 2>&1
        part=$(ls "$rows".cg."$bench".*.1 | head -1)   # the counted frames only
        own=$(callgrind_annotate --inclusive=no --threshold=100 "$part" |
              awk -v f=$frames '/libtip810can/ {gsub(",", "", $1); s += $1} END {printf "%d", s / f}')
        all=$(callgrind_annotate --inclusive=yes --threshold=100 "$part")
        isr=$(echo "$all" | awk -v f=$frames '/t810::t810ISR/ {gsub(",", "", $1); printf "%d", $1 / f; exit}')
        if [ "$bench" = simBench ]; then
            engine=$(echo "$all" | awk -v f=$frames '/Domain::engineLoop/ {gsub(",", "", $1); printf "%d", $1 / f; exit}')
            figure="driver $own, interrupt routine with the register model and queue $isr, bus thread in all $engine"
            where="simulated crate, fast mode"
        else
            figure="driver $own, interrupt routine with accessors and queue $isr"
            where="registers in memory"
        fi
        echo "ROW|Instructions per received frame, callgrind, $where|$figure|driver before: 186 (ISR with accessors and queue: 375 in memory)|$(awk -v d="$own" 'BEGIN {printf "%.2f", d / 186}')" >>"$rows"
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
