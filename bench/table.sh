#!/usr/bin/env bash
# Builds the benchmarks (Release, on the framework's host build, and the
# driver benchmark for the target) and prints one table: each row's
# figure, its target and a verdict, which is "pass", "FAIL: ..." when any
# part of the target is missed, or "info" for a row without a target. Run
# it on a quiet machine (the load is printed before and after); it takes
# about seven minutes, 5 of them the real-time rows (each with receive
# coalescing off and at 50 us), and checks that it took under ten.
#   bench/table.sh [seconds per throughput row, default 2]
set -eu
cd "$(dirname "$0")/.."
began=$(date +%s)
seconds=${1:-2}
dir=build/bench
ppcdir=build/bench-ppc
# of the test folders only alloc: the allocation row runs its test
skip=$(grep '^[a-z]' test/folders.txt | grep -vx alloc | paste -sd ';')
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

base=$(scripts/epics-base.sh host)
cmake -S . -B "$dir" "${generator[@]}" -DCAN_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DCAN_WERROR=ON \
    -DEPICS_BASE="$base" "-DCAN_TEST_SKIP=$skip" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target memoryBench simBench allocTests canDemo >/dev/null
candemo=$dir/canDemoApp/canDemo
dbd=$dir/canDemoApp/canDemo.dbd

# The driver benchmark built for the target, run under qemu.
qemu=(env QEMU_LD_PREFIX=/usr/powerpc-linux-gnu qemu-ppc-static)
ppc=
if command -v qemu-ppc-static >/dev/null && command -v powerpc-linux-gnu-g++ >/dev/null &&
    ppcbase=$(scripts/epics-base.sh ppc 2>/dev/null) &&
    cmake -S . -B "$ppcdir" "${generator[@]}" -DCAN_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DCAN_WERROR=ON \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/ppc-linux.cmake" -DEPICS_BASE="$ppcbase" \
        "-DCAN_TEST_SKIP=$skip;alloc" >/dev/null &&
    cmake --build "$ppcdir" -j "$(nproc)" --target memoryBench >/dev/null; then
    ppc=$ppcdir/bench/memoryBench
fi

cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
echo "machine: $(nproc) processors, $cpu"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

rows=$(mktemp)
trap 'rm -rf "$rows" "$rows".*' EXIT

# The driver on libCom with registers in memory.
"$dir/bench/memoryBench" "$seconds" | grep '^ROW|' >>"$rows"

# Instructions per received frame under callgrind, one frame at a time
# (the receive thread asleep when each arrives, as at a bus's wire rate),
# each thread counted apart (memoryBench --frames): the driver's own
# shared object, the framework's libCom (queue, mutexes, events) and the
# C library beneath it (pthread mutexes and condition variables, futex
# calls), on the interrupt routine's thread and the receive thread. The
# benchmark's own code (registers in memory, the handler, the waiting
# loop) is not counted.
frames=20000
if command -v valgrind >/dev/null; then
    # fair scheduling: the benchmark's waiting loop spins, and under
    # valgrind's default lock the spinning thread starves the others
    valgrind --tool=callgrind --fair-sched=yes --separate-threads=yes --callgrind-out-file="$rows.cg.%p" \
        "$dir/bench/memoryBench" --frames "$frames" >/dev/null 2>&1
    # the parts dumped on request: the counted frames only
    parts=$(grep -l 'Trigger: Client Request' "$rows".cg.*)
    # shellcheck disable=SC2086
    python3 bench/callgrindObjects.py $parts | awk -v f=$frames '
        { thread = $1; n = $2; obj = $3 }
        obj ~ /libtip810can/ { driver[thread] += n; d += n; next }
        obj ~ /libCom/ { com += n; next }
        obj ~ /libc\.so|libpthread|ld-linux/ { c += n; next }
        END {
            # thread 1 runs the interrupt routines, the other the receive thread
            for (t in driver) if (t == 1) isr = driver[t]; else recv = driver[t]
            printf "ROW|Instructions per received frame, callgrind, driver on libCom, one frame at a time|driver %d (interrupt routine %d, receive thread %d); framework (libCom: queue, mutexes, events) %d; C library beneath the framework (pthread, futex) %d; %s frames|-|info\n",
                d / f, isr / f, recv / f, com / f, c / f, f
        }' >>"$rows"
    # The same with the network server and a raw-mode client of the bus,
    # against the same with a canDump of the bus: what the receive thread
    # pays for each (driver, libCom and the C library beneath).
    recvCost() {
        rm -f "$rows".cg.*
        valgrind --tool=callgrind --fair-sched=yes --separate-threads=yes --callgrind-out-file="$rows.cg.%p" \
            "$dir/bench/memoryBench" "$1" "$frames" >/dev/null 2>&1
        # shellcheck disable=SC2086
        python3 bench/callgrindObjects.py $(grep -l 'Trigger: Client Request' "$rows".cg.*) | awk -v f=$frames '
            $1 != 1 && $3 ~ /libtip810can/ { d += $2 } $1 != 1 && $3 ~ /libCom/ { o += $2 }
            $1 != 1 && $3 ~ /libc\.so|libpthread|ld-linux/ { o += $2 }
            END { printf "%d %d\n", d / f, (d + o) / f }'
    }
    read -r plainDriver plainAll < <(recvCost --frames)
    read -r dumpDriver dumpAll < <(recvCost --frames-dumped)
    read -r serveDriver serveAll < <(recvCost --frames-served)
    verdict=pass
    [ "$serveAll" -le "$dumpAll" ] || verdict="FAIL: more than a canDump adds"
    echo "ROW|Instructions per received frame on the receive thread, callgrind, with canServe and a raw-mode client of the bus|$serveAll (driver $serveDriver); with a canDump instead $dumpAll (driver $dumpDriver); with neither $plainAll (driver $plainDriver); $frames frames|receive thread with a client <= with a canDump|$verdict" >>"$rows"
    rm -f "$rows".cg.*
else
    echo "ROW|Instructions per received frame|not counted: valgrind not found|-|FAIL: no run" >>"$rows"
fi

# The same path built for the target under qemu: the time of a fixed
# number of frames against the host build's, median of three runs each.
median3() { sort -n | sed -n 2p; }
timedRuns() { for _ in 1 2 3; do "$@" --timed 1000000 | sed -n 's/^TIMED|[0-9]*|//p'; done | median3; }
if [ -n "$ppc" ]; then
    host=$(timedRuns "$dir/bench/memoryBench")
    target=$(timedRuns "${qemu[@]}" "$ppc")
    awk -v h="$host" -v t="$target" 'BEGIN {
        printf "ROW|Driver on libCom built for the target (linux-ppc) under qemu, time against the host build|%.1f x (1,000,000 frames on one bus: %.3f s under qemu, %.3f s on the host; medians of 3)|- (for information: not a target figure)|info\n", t / h, t, h }' >>"$rows"
    # receive coalescing on the target build: one bus paced at the crate's
    # rate (8 saturated buses), processor time of the interrupt routine and
    # of the receive thread a frame, off and at 50 us
    for us in 0 50; do
        "${qemu[@]}" "$ppc" --paced 200000 72072 "$us" | sed -n "s/^PACED|/$us|/p"
    done | awk -F'|' '
        { isr[$1] = $4 / $2 * 1e6; recv[$1] = $5 / $2 * 1e6; share[$1] = ($4 + $5) / $3 * 100; lost += $6; wall[$1] = $3 }
        END {
            verdict = lost ? "FAIL: " lost " frames lost" : "info"
            printf "ROW|Receive coalescing on the target build under qemu: 200,000 frames on one bus at 72,072 frames/s (the rate of 8 saturated buses)|t810recvCoalesceUs 0: interrupt routine %.2f us and receive thread %.2f us of processor time a frame (%.1f %% of a processor), 50: %.2f us and %.2f us (%.1f %%); %d lost; wall %.2f s and %.2f s for 2.78 s of frames|0 lost (the figures for information)|%s\n",
                isr[0], recv[0], share[0], isr[50], recv[50], share[50], lost, wall[0], wall[50], verdict }' >>"$rows"
else
    echo "ROW|Driver built for the target under qemu|not run: no qemu-ppc-static, cross compiler or target framework|-|info" >>"$rows"
fi

# The simulated crate: fast mode, then real time, every real-time row
# with receive coalescing off and at 50 us, side by side; the dumps write
# to a file
"$dir/bench/simBench" "$seconds" "$rows.dump" | grep '^ROW|' >>"$rows"
rm -f "$rows.dump"

# The real IOC: I/O Intr record updates, memory per record and per bus.
bench/recordUpdates.sh "$candemo" "$dbd" | grep '^ROW|' >>"$rows"
bench/iocMemory.sh "$candemo" "$dbd" | grep '^ROW|' >>"$rows"

# Heap allocations per received frame: test/alloc, which replaces the
# allocation functions in its binary and counts on every thread of the
# path (interrupt routine, receive thread, the thread that feeds the
# frames, the simulator's bus threads), each case in a process of its own
# as the driver's start-up is for good.
alloc=$dir/test/alloc/allocTests
cases=$("$alloc" --gtest_list_tests | awk '/^[^ ]/ {suite = $1} /^  / {print suite $1}')
failed= passed=0 note=
for c in $cases; do
    out=$("$alloc" --gtest_filter="$c" 2>&1) && passed=$((passed + 1)) || failed="$failed ${c#*.}"
    echo "$out" | grep -q 'only operator new is counted' && note=" (only operator new counted in this build)"
done
if [ -z "$cases" ]; then
    echo "ROW|Allocations per received frame, every thread of the path|not run: test/alloc lists no case|0|FAIL: no run" >>"$rows"
elif [ -z "$failed" ]; then
    echo "ROW|Allocations per received frame, every thread of the path (interrupt routine, receive thread, feeding thread, simulator)|0: test/alloc passed, $passed cases each in a process of its own$note|0 on every thread|pass" >>"$rows"
else
    echo "ROW|Allocations per received frame, every thread of the path|test/alloc failed:$failed|0 on every thread|FAIL:$failed" >>"$rows"
fi

took=$(($(date +%s) - began))
if [ "$took" -le 600 ]; then verdict=pass; else verdict="FAIL: over 10 minutes"; fi
echo "ROW|bench/table.sh itself, wall time|$((took / 60)) min $((took % 60)) s on $(nproc) processors|<= 10 min|$verdict" >>"$rows"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| What | Figure | Target | Verdict |"
echo "|---|---|---|---|"
awk -F'|' '{printf "| %s | %s | %s | %s |\n", $2, $3, $4, $5}' "$rows"
