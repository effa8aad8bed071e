#!/usr/bin/env bash
# The record-update rows of bench/table.sh: I/O Intr ai records updated by
# frames, in the embedded IOC (canioc) and in the real IOC (canDemo, built
# with the framework's make), on the same crate, records and frames.
#   bench/recordUpdates.sh canioc [canDemo] [rounds, default 2000]
# 1,000 records on 4 buses: 50 identifiers per bus, 5 records per
# identifier (bench/recordUpdates/updates.db); each round sends one frame
# of every identifier. Each IOC runs simUpdateBench three times and the
# row gives the median. Without canDemo its row says so.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
canioc=$(realpath "$1")
candemo=${2:+$(realpath "$2")}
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
printf 'dbLoadDatabase "%s/dbd/tip810can.dbd"\n< %s/body.cmd\n' "$top" "$work" >"$work/embedded.cmd"
printf 'dbLoadDatabase "%s/install/dbd/canDemo.dbd"\ncanDemo_registerRecordDeviceDriver pdbbase\n< %s/body.cmd\n' \
    "$top" "$work" >"$work/real.cmd"

commas='function commas(x,   s, out) {   # thousands separated by commas
    s = sprintf("%.0f", x); out = ""
    while (length(s) > 3) { out = "," substr(s, length(s) - 2) out; s = substr(s, 1, length(s) - 3) }
    return s out
}'

# One row from an IOC's output: the median run, and whether every run
# counted all its updates, no callback queue overflowed and the last
# values arrived.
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
            if (n == 0) { printf "ROW|%s|no result: %s|1,000,000 updates/s|-\n", what, "the IOC did not run the bench"; exit }
            if (values != 2 * buses || wrong) bad = bad " last values wrong;"
            # median of the runs
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (rate[j] < rate[i]) { t = rate[i]; rate[i] = rate[j]; rate[j] = t }
            m = rate[int((n + 1) / 2)]
            if (bad != "") { printf "ROW|%s|FAILED:%s|1,000,000 updates/s|-\n", what, bad; exit }
            printf "RATE|%.0f\n", m
            printf "ROW|%s|%s updates/s (median of %d runs of %s updates from %s frames, all counted)|1,000,000 updates/s|%.2f\n", \
                what, commas(m), n, commas(want), commas(frames), m / 1e6
        }
        '"$commas" "$out"
}

what="I/O Intr ai record updates, 1,000 records on 4 buses (5 per identifier), fast mode"
(cd "$work" && "$canioc" "$work/embedded.cmd" </dev/null >"$work/embedded.out" 2>&1) || true
row "$what, embedded IOC (canioc)" "$work/embedded.out" >"$work/embedded.row"
grep '^ROW|' "$work/embedded.row"

if [ -n "$candemo" ] && [ -x "$candemo" ]; then
    (cd "$work" && "$candemo" "$work/real.cmd" </dev/null >"$work/real.out" 2>&1) || true
    row "$what, real IOC (canDemo, EPICS base 3.14.12)" "$work/real.out" >"$work/real.row"
    grep '^ROW|' "$work/real.row"
    embedded=$(sed -n 's/^RATE|//p' "$work/embedded.row")
    real=$(sed -n 's/^RATE|//p' "$work/real.row")
    if [ -n "$embedded" ] && [ -n "$real" ]; then
        awk -v e="$embedded" -v r="$real" 'BEGIN {
            printf "ROW|Record updates, embedded IOC / real IOC, same records and frames|%.2f (%s / %s updates/s)|real IOC: 1.00|%.2f\n", e / r, commas(e), commas(r), e / r }
            '"$commas"
    else
        echo "ROW|Record updates, embedded IOC / real IOC|no ratio: a run failed|real IOC: 1.00|-"
    fi
else
    echo "ROW|$what, real IOC|not run: no canDemo built with the framework's make (no framework, or the tree did not build)|1,000,000 updates/s|-"
fi
