#!/usr/bin/env bash
# The memory rows of bench/table.sh: what a record and a bus add to the
# real IOC (canDemo of the CMake build): heap bytes, as valgrind's massif
# counts them (the largest heap of the run, with the allocator's own
# overhead), and resident memory after iocInit.
#   bench/iocMemory.sh canDemo canDemo.dbd
# Four IOCs are started each way: 4 and 8 TIP810s without records, and 4
# TIP810s with 1,000 and with 2,000 I/O Intr ai records (bench/
# recordUpdates/updates.db, five per identifier); the differences, divided
# by what was added, are the figures. The modules share one simulated bus,
# so that the simulator adds no bus thread of its own per module: what a
# bus adds is the driver's bus record and the register model of one
# module. Resident memory counts only the pages touched (memory allocated
# zeroed and not written yet is not), and moves in whole pages.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
candemo=$(realpath "$1")
dbd=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
commas='function commas(x,   s, out) {   # thousands separated by commas
    s = sprintf("%.0f", x); out = ""
    while (length(s) > 3) { out = "," substr(s, length(s) - 2) out; s = substr(s, 1, length(s) - 3) }
    return s out
}'

# the start-up script of an IOC with $1 buses and $2 identifiers per bus
# on the first four buses (five records each)
script() {
    local buses=$1 ids=$2
    printf 'dbLoadDatabase "%s"\ncanDemo_registerRecordDeviceDriver pdbbase\n' "$dbd"
    echo "simMode fast"
    echo "simCarrier $buses"
    for ((b = 0; b < buses; b++)); do
        echo "simModule 0 $b wire 1000"
        printf 't810Create "can%d", 0, %d, 0x%02X, 1000\n' $b $b $((0x60 + b))
    done
    for ((b = 0; b < 4 && b < buses; b++)); do
        for ((i = 0; i < ids; i++)); do
            printf 'dbLoadRecords "%s/recordUpdates/updates.db", "BUS=can%d,ID=0x%03X"\n' \
                "$here" $b $((0x100 + i))
        done
    done
    echo "iocInit"
}

# resident kB of that IOC once it has started
resident() {
    local cmd=$work/ioc-$1-$2.cmd out=$work/ioc-$1-$2.out kb=
    script "$1" "$2" >"$cmd"
    coproc IOC { cd "$work" && exec "$candemo" "$cmd" >"$out" 2>&1; }
    local pid=$IOC_PID
    for ((t = 0; t < 300; t++)); do
        grep -q 'initialization complete' "$out" 2>/dev/null && break
        sleep 0.1
    done
    sleep 1                                   # its threads settle
    grep -q 'initialization complete' "$out" && kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
    echo exit >&"${IOC[1]}"
    wait "$pid" 2>/dev/null || true
    [ -n "$kb" ] || { echo "iocMemory: the IOC with $1 buses and $2 identifiers did not start" >&2; return 1; }
    echo "$kb"
}

# the largest heap of that IOC's run (started, then told to exit), bytes
heap() {
    local cmd=$work/heap-$1-$2.cmd out=$work/heap-$1-$2.massif
    script "$1" "$2" >"$cmd"
    (cd "$work" && echo exit | valgrind --tool=massif --massif-out-file="$out" "$candemo" "$cmd" >/dev/null 2>&1) || true
    [ -s "$out" ] || { echo "iocMemory: massif did not run the IOC with $1 buses and $2 identifiers" >&2; return 1; }
    awk -F= '/^mem_heap_B=/ {h = $2} /^mem_heap_extra_B=/ {if (h + $2 > m) m = h + $2} END {print m}' "$out"
}

if ! command -v valgrind >/dev/null; then
    echo "ROW|Memory per record and per bus, real IOC|not measured: valgrind not found|-|FAIL: no run"
    exit 0
fi
r4=$(resident 4 0) && r8=$(resident 8 0) && r1000=$(resident 4 50) && r2000=$(resident 4 100) &&
h4=$(heap 4 0) && h8=$(heap 8 0) && h1000=$(heap 4 50) && h2000=$(heap 4 100) || {
    echo "ROW|Memory per record and per bus, real IOC|not measured: an IOC did not start|-|FAIL: no run"
    exit 0
}
awk -v r4="$r4" -v r8="$r8" -v r1="$r1000" -v r2="$r2000" -v h4="$h4" -v h8="$h8" -v h1="$h1000" -v h2="$h2000" '
'"$commas"'
BEGIN {
    printf "ROW|Memory per I/O Intr ai record (DTYP CAN), real IOC|heap %s bytes (%s with 1,000 records, %s with 2,000, on 4 buses); resident %s bytes (%s kB, %s kB)|-|info\n", \
        commas((h2 - h1) / 1000), commas(h1), commas(h2), commas((r2 - r1) * 1024 / 1000), commas(r1), commas(r2)
    printf "ROW|Memory per bus (a TIP810 and its driver record), real IOC|heap %s bytes (%s with 4 buses, %s with 8, no records); resident %s bytes (%s kB, %s kB)|-|info\n", \
        commas((h8 - h4) / 4), commas(h4), commas(h8), commas((r8 - r4) * 1024 / 4), commas(r4), commas(r8)
}'
