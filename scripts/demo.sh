#!/usr/bin/env bash
# Builds canioc (the native CMake build in build/native) and runs the demo
# to its end: examples/demo/st.cmd (the simulated crate, the records,
# iocInit), then examples/demo/demo.cmd (values, an output, the driver's
# report, a bus-off and its alarms). Standard input is not a terminal, so
# canioc exits when the scripts are done; its exit status is the demo's.
set -eu
cd "$(dirname "$0")/.."

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
log=build-demo.log
echo "=== building canioc in build/native (log: $log)"
if ! { cmake -S . -B build/native "${generator[@]}" && cmake --build build/native --target canioc -j "$(nproc)"; } \
        >"$log" 2>&1; then
    tail -40 "$log"
    echo "=== build failed (full log in $log)"
    exit 1
fi
echo "=== running the demo: examples/demo/st.cmd, then examples/demo/demo.cmd"
cd examples/demo
exec ../../build/native/ioc/canioc st.cmd demo.cmd </dev/null
