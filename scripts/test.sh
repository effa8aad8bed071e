#!/usr/bin/env bash
# Build and run the whole test suite, by default in all four ways:
#   native   plain build on this machine
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     ThreadSanitizer
#   ppc      32-bit big-endian PowerPC, static, run under qemu-ppc-static
# Usage: scripts/test.sh [native|asan|tsan|ppc ...]
# Safe to repeat: each way has its own build folder under build/.
set -u
cd "$(dirname "$0")/.."

ways=("$@")
[ ${#ways[@]} -eq 0 ] && ways=(native asan tsan ppc)
jobs=$(nproc)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# The framework's own IOC, for the tests that compare canioc with it; they
# are skipped when it cannot be had.
if base=$(scripts/epics-base.sh 2>build-epics-base.log); then
    export EPICS_BASE=$base
    echo "=== framework for comparison: $EPICS_BASE"
else
    echo "=== framework not available, comparison tests skip: $(tail -1 build-epics-base.log)"
fi

passed=0
failed=0
status=0
for way in "${ways[@]}"; do
    dir=build/$way
    opts=(-DCAN_WERROR=ON)
    case $way in
        native) ;;
        asan)   opts+=(-DCAN_SANITIZE=address,undefined) ;;
        tsan)   opts+=(-DCAN_SANITIZE=thread) ;;
        ppc)    opts+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/ppc-linux.cmake") ;;
        *) echo "unknown way: $way" >&2; exit 2 ;;
    esac
    echo "=== $way: configure and build"
    if ! cmake -S . -B "$dir" "${generator[@]}" "${opts[@]}" >"build-$way.log" 2>&1 \
       || ! cmake --build "$dir" -j "$jobs" >>"build-$way.log" 2>&1; then
        tail -40 "build-$way.log"
        echo "=== $way: build failed (full log in build-$way.log)"
        failed=$((failed + 1))
        status=1
        continue
    fi
    echo "=== $way: test"
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    export ASAN_OPTIONS="detect_leaks=1"
    export UBSAN_OPTIONS="print_stacktrace=1"
    out=$(cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 2>&1)
    rc=$?
    echo "$out" | tail -n 60
    line=$(echo "$out" | grep -E 'tests passed, [0-9]+ tests failed out of' | tail -1)
    total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
    bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed.*/\1/')
    if [ -z "$line" ]; then
        echo "=== $way: no test summary"
        failed=$((failed + 1))
        status=1
        continue
    fi
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    [ $rc -ne 0 ] && status=1
done
echo "${passed} passed, ${failed} failed"
exit $status
