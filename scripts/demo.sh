#!/usr/bin/env bash
# The demo in the real IOC, without a terminal: builds the framework once
# (scripts/epics-base.sh, cached) and the module's CMake build in
# build/native, starts canDemo on examples/demo/st.cmd (the simulated
# crate, the records, iocInit), runs the tour examples/demo/demo.cmd at
# its shell, then reads a few records over Channel Access with the
# framework's caget and ends the IOC. Channel Access stays on the loopback
# interface. Exits non-zero when a step fails.
set -eu
cd "$(dirname "$0")/.."
top=$PWD

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
mkdir -p build
log=build/demo.log
echo "=== the framework (built once, then cached; log: $log)"
base=$(scripts/epics-base.sh host 2>>"$log") || { tail -20 "$log"; exit 1; }
echo "framework: $base"
echo "=== building canDemo in build/native"
if ! { cmake -S . -B build/native "${generator[@]}" -DEPICS_BASE="$base" &&
       cmake --build build/native --target canDemo -j "$(nproc)"; } >>"$log" 2>&1; then
    tail -40 "$log"
    echo "=== build failed (full log in $log)"
    exit 1
fi

tools=$base/bin/linux-x86_64
work=$(mktemp -d)
ioc=
repeater=
cleanup() {
    [ -n "$ioc" ] && kill "$ioc" 2>/dev/null
    [ -n "$repeater" ] && kill "$repeater" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Free ports for this run's server and repeater, all on the loopback.
port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
export EPICS_CA_SERVER_PORT=$(port) EPICS_CA_REPEATER_PORT=$(port)
export EPICS_CA_ADDR_LIST=127.0.0.1 EPICS_CA_AUTO_ADDR_LIST=NO
export EPICS_CAS_INTF_ADDR_LIST=127.0.0.1 EPICS_CAS_BEACON_ADDR_LIST=127.0.0.1
export EPICS_CAS_AUTO_BEACON_ADDR_LIST=NO
export CANDEMO_DBD=$top/build/native/canDemoApp/canDemo.dbd
"$tools/caRepeater" >/dev/null 2>&1 &
repeater=$!

echo "=== the demo IOC: examples/demo/st.cmd, then the tour examples/demo/demo.cmd"
mkfifo "$work/stdin"
(cd examples/demo && exec "$top/build/native/canDemoApp/canDemo" st.cmd <"$work/stdin" \
     >"$work/ioc.out" 2>&1) &
ioc=$!
exec 3>"$work/stdin"
tail -f "$work/ioc.out" --pid "$ioc" &
echo "< demo.cmd" >&3
echo "epicsEnvSet DEMO_TOUR done" >&3
echo "epicsEnvShow DEMO_TOUR" >&3
for _ in $(seq 600); do
    grep -q '^DEMO_TOUR=done' "$work/ioc.out" && break
    kill -0 "$ioc" 2>/dev/null || { echo "=== the IOC ended early"; exit 1; }
    sleep 0.1
done
grep -q '^DEMO_TOUR=done' "$work/ioc.out" || { echo "=== the tour did not end"; exit 1; }

echo
echo "=== over Channel Access, from the host's caget:"
"$tools/caget" -w 5 demo:temperature demo:count demo:flow demo:plcMode demo:sensorName
"$tools/caget" -w 5 -a demo:humidity
"$tools/caget" -w 5 demo:can0Load demo:can0RxRate demo:can0Received demo:can1BusOffs
echo "exit" >&3
exec 3>&-
wait "$ioc"
ioc=
echo "=== demo done"
