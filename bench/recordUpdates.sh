#!/usr/bin/env bash
# The record-update row of bench/table.sh: I/O Intr ai records updated by
# frames in the real IOC (canDemo of the CMake build, on the framework).
#   bench/recordUpdates.sh canDemo canDemo.dbd [rounds, default 2000]
# 1,000 records on 4 buses: 50 identifiers per bus, 5 records per
# identifier (bench/recordUpdates/updates.db); each round sends one frame
# of every identifier. The IOC runs simUpdateBench three times and the
# row gives the median.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
candemo=$(realpath "$1")
dbd=$(realpath "$2")
rounds=${3:-2000}
buses="can0 can1 can2 can3"
ids=50
perId=5
window=1000   # updates in flight; the callback queue holds 2,000
runs=3
last=$(printf '0x%03X' $((0x100 + ids - 1)))
expect=$(((rounds - 1) & 0xFFFF))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
    echo "< $here/recordUpdates/crate.cmd"
    for bus in $buses; do
        for ((i = 0; i < ids; i++)); do
            printf 'dbLoadRecords "%s/recordUpdates/updates.db", "BUS=%s,ID=0x%03X"\n' \
                "$here" "$bus" $((0x100 + i))
        done
    done
    echo "iocInit"
    for ((r = 0; r < runs; r++)); do
        echo "simUpdateBench \"$buses\" bench 0x100 $ids $perId $rounds devAiCan $window"
    done
    # the last frame of each bus reached its records
    for bus in $buses; do
        echo "dbgf $bus:$last:w3.RVAL"
        echo "dbgf $bus:$last:b1.RVAL"
    done
} >"$work/body.cmd"
printf 'dbLoadDatabase "%s"\ncanDemo_registerRecordDeviceDriver pdbbase\n< %s/body.cmd\n' \
    "$dbd" "$work" >"$work/real.cmd"

commas='function commas(x,   s, out) {   # thousands separated by commas
    s = sprintf("%.0f", x); out = ""
    while (length(s) > 3) { out = "," substr(s, length(s) - 2) out; s = substr(s, 1, length(s) - 3) }
    return s out
}'

# The row from the IOC's output: the median run, and whether every run
# counted all its updates, no callback queue overflowed and the last
# values arrived. There is no target: a failed check fails the row.
row() {
    local what=$1 out=$2
    awk -v what="$what" -v expect="$expect" -v byte=$((expect & 0xFF)) -v buses=4 '
        /^simUpdateBench:/ {
            n++; rate[n] = $14 + 0; got = $2; want = $5; frames = $7
            if (got != want || /STALLED/) bad = bad " run " n ": " got " of " want " updates;"
        }
        /ring buffer full/ { bad = bad " callback queue full;" }
        /^DBR_/ { v = $2 + 0; values++; if (v != ((values % 2) ? expect : byte)) wrong++ }
        END {
            if (n == 0) { printf "ROW|%s|no result: the IOC did not run the bench|-|FAIL: no run\n", what; exit }
            if (values != 2 * buses || wrong) bad = bad " last values wrong;"
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (rate[j] < rate[i]) { t = rate[i]; rate[i] = rate[j]; rate[j] = t }
            m = rate[int((n + 1) / 2)]
            verdict = bad == "" ? "info" : "FAIL:" bad
            printf "ROW|%s|%s updates/s (median of %d runs of %s updates from %s frames; slowest %s, fastest %s)|- (all updates counted, last values in the records)|%s\n", \
                what, commas(m), n, commas(want), commas(frames), commas(rate[1]), commas(rate[n]), verdict
        }
        '"$commas" "$out"
}

what="I/O Intr ai record updates, real IOC (canDemo, EPICS base 3.14.12.8), 1,000 records on 4 buses (5 per identifier), fast mode"
(cd "$work" && "$candemo" "$work/real.cmd" </dev/null >"$work/real.out" 2>&1) || true
row "$what" "$work/real.out"
