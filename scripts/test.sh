#!/usr/bin/env bash
# Build and run the whole test suite, by default in all four ways:
#   native   plain build on this machine
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     ThreadSanitizer
#   ppc      32-bit big-endian PowerPC, static, run under qemu-ppc-static
# Usage: scripts/test.sh [native|asan|tsan|ppc ...]
# Safe to repeat: each way has its own build folder under build/, and its
# configure and build log in build/<way>.log. The last line counts the
# tests of every way: N passed, N failed, N skipped (a skip is no failure;
# a way that does not build counts as one failure).
set -u
cd "$(dirname "$0")/.."

ways=("$@")
[ ${#ways[@]} -eq 0 ] && ways=(native asan tsan ppc)
jobs=$(nproc)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

passed=0
failed=0
skipped=0
status=0
mkdir -p build
for way in "${ways[@]}"; do
    dir=build/$way
    log=build/$way.log
    opts=(-DCAN_WERROR=ON)
    case $way in
        native) ;;
        asan)   opts+=(-DCAN_SANITIZE=address,undefined) ;;
        tsan)   opts+=(-DCAN_SANITIZE=thread) ;;
        ppc)    opts+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/ppc-linux.cmake") ;;
        *) echo "unknown way: $way" >&2; exit 2 ;;
    esac
    echo "=== $way: configure and build"
    if ! cmake -S . -B "$dir" "${generator[@]}" "${opts[@]}" >"$log" 2>&1 \
       || ! cmake --build "$dir" -j "$jobs" >>"$log" 2>&1; then
        tail -40 "$log"
        echo "=== $way: build failed (full log in $log)"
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
    # ctest counts a skipped test among the passed ones and lists it as
    # "(Skipped)" under the tests that did not run
    skips=$(echo "$out" | grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$')
    passed=$((passed + total - bad - skips))
    failed=$((failed + bad))
    skipped=$((skipped + skips))
    [ $rc -ne 0 ] && status=1
done
echo "${passed} passed, ${failed} failed, ${skipped} skipped"
exit $status
