#!/usr/bin/env bash
# Build and run the whole test suite, by default in all five ways:
#   native   plain build on this machine
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     ThreadSanitizer
#   ppc      32-bit big-endian PowerPC, static, run under qemu-ppc-static
#   real     the tree built with the real framework's make (EPICS_BASE, or
#            the framework scripts/epics-base.sh prints), its tests in a
#            real IOC (test/real)
# Usage: scripts/test.sh [native|asan|tsan|ppc|real ...]
# Safe to repeat: each way has its own build folder under build/, and its
# configure and build log in build/<way>.log. The last line counts the
# tests of every way: N passed, N failed, N skipped (a skip is no failure;
# a way that does not build counts as one failure).
set -u
cd "$(dirname "$0")/.."

ways=("$@")
[ ${#ways[@]} -eq 0 ] && ways=(native asan tsan ppc real)
jobs=$(nproc)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# The tree built with the framework's make (warnings are errors).
make_tree()
{
    make -j "$jobs" EPICS_BASE="$1" CMD_CFLAGS=-Werror CMD_CXXFLAGS=-Werror
}

# The framework's own IOC softIoc and the tree's real IOC canDemo, for the
# tests that compare canioc with them; they are skipped when these cannot
# be had.
mkdir -p build
if base=$(scripts/epics-base.sh 2>build/epics-base.log); then
    export EPICS_BASE=$base
    echo "=== framework for comparison: $EPICS_BASE"
    if make_tree "$EPICS_BASE" >build/tree.log 2>&1; then
        echo "=== real IOC for comparison: canDemo in install/"
    else
        echo "=== the tree did not build with the framework (build/tree.log): canDemo comparison skips"
    fi
else
    echo "=== framework not available, comparison tests skip: $(tail -1 build/epics-base.log)"
fi

# The framework for the real way: the one scripts/epics-base.sh prints
# (EPICS_BASE when set, else its own build), or EPICS_BASE.
framework()
{
    if [ -x scripts/epics-base.sh ]; then
        scripts/epics-base.sh
    else
        echo "${EPICS_BASE:-}"
    fi
}

# The tree built with the framework's make, then the real-IOC tests
# configured against it.
build_real()
{
    local base
    base=$(framework) || return 1
    if [ -z "$base" ] || [ ! -f "$base/configure/CONFIG" ]; then
        echo "no framework: set EPICS_BASE to a built EPICS base 3.14.12 (got '$base')"
        return 1
    fi
    echo "framework: $base"
    make_tree "$base" && cmake -S test/real -B build/real -DEPICS_BASE="$base"
}

passed=0
failed=0
skipped=0
status=0
for way in "${ways[@]}"; do
    dir=build/$way
    log=build/$way.log
    opts=(-DCAN_WERROR=ON)
    case $way in
        native) ;;
        asan)   opts+=(-DCAN_SANITIZE=address,undefined) ;;
        tsan)   opts+=(-DCAN_SANITIZE=thread) ;;
        ppc)    opts+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/ppc-linux.cmake") ;;
        real)   ;;
        *) echo "unknown way: $way" >&2; exit 2 ;;
    esac
    echo "=== $way: configure and build"
    if [ "$way" = real ]; then
        build_real >"$log" 2>&1
    else
        cmake -S . -B "$dir" "${generator[@]}" "${opts[@]}" >"$log" 2>&1 \
            && cmake --build "$dir" -j "$jobs" >>"$log" 2>&1
    fi
    if [ $? -ne 0 ]; then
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
