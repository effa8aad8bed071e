#!/usr/bin/env bash
# Build and run the whole test suite on the real framework (EPICS base
# 3.14.12.8, from scripts/epics-base.sh), by default all of it:
#   make     the module built with the framework's own make, for the host
#            and for the target linux-ppc (warnings are errors), then the
#            builds sites make (scripts/site-builds.sh): 3.14 static for
#            host and target, 7.0, makeBaseApp IOCs against the module in
#            place and installed elsewhere, the static demo on the host
#            and under qemu,
#            the release check refusing a mixed base
#   native   the CMake build and its tests on the host framework
#   asan     the same with AddressSanitizer + UndefinedBehaviorSanitizer,
#            on the framework built with them
#   tsan     the same with ThreadSanitizer, on the framework built with it
#   ppc      cross-built for 32-bit big-endian PowerPC on the framework's
#            linux-ppc build, every test run under qemu-ppc-static
#   r7       on EPICS base 7.0 (scripts/epics-base.sh host 7.0): the CMake
#            build and the tests that hold on 7.0 (R7_TESTS); the
#            framework's make on 7.0 is in the make way
# Usage: scripts/test.sh [make|native|asan|tsan|ppc|r7 ...]
# Safe to repeat: each way has its own build folder under build/, and its
# configure and build log in build/<way>.log. The last line counts the
# tests of every way: N passed, N failed, N skipped (a skip is no failure;
# a way that does not build counts as one failure).
set -u
cd "$(dirname "$0")/.."

ways=("$@")
[ ${#ways[@]} -eq 0 ] && ways=(make native asan tsan ppc r7)
jobs=$(nproc)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
mkdir -p build
source scripts/sanitizer-env.sh
source scripts/products.sh

# The tests run without real-time scheduling. As root the framework runs
# its threads SCHED_FIFO, and on a machine of two processors two real-time
# threads spinning on a lock (the sanitizers' runtimes do, at thread exit)
# starve the lower-priority thread that holds it, for good. Without the
# capability the framework falls back to ordinary scheduling.
norealtime=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    norealtime=(setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice)
fi

# The tests of the r7 way: those of every test folder, all of which hold
# on 7.0 as well.
R7_TESTS="^($(grep '^[a-z]' test/folders.txt | paste -sd '|'))\\."

passed=0
failed=0
skipped=0
status=0
fail_way()
{
    tail -40 "$2"
    echo "=== $1: $3 (full log in $2)"
    failed=$((failed + 1))
    status=1
}

for way in "${ways[@]}"; do
    dir=build/$way
    log=build/$way.log
    case $way in
        make|ppc) flavour=ppc ;;
        native)   flavour=host ;;
        asan|tsan) flavour=$way ;;
        r7)       flavour="host 7.0" ;;
        *) echo "unknown way: $way" >&2; exit 2 ;;
    esac
    echo "=== $way: framework ($flavour)"
    # shellcheck disable=SC2086  # the flavour and the release
    if ! base=$(scripts/epics-base.sh $flavour 2>"$log"); then
        fail_way "$way" "$log" "no framework"
        continue
    fi
    echo "framework: $base" >>"$log"

    if [ "$way" = make ]; then
        # The framework's own build of the module: the library, the
        # simulator and the demo IOC for linux-x86_64 and linux-ppc.
        echo "=== make: build with the framework's make (host and linux-ppc)"
        # what a user's IOC takes from the module's top
        installed() { missing_products . linux-x86_64 linux-ppc >>"$1"; }
        build_tree() {
            make -j "$jobs" EPICS_BASE="$base" CMD_CFLAGS=-Werror CMD_CXXFLAGS=-Werror >>"$log" 2>&1
        }
        # an earlier build's dependency files may name headers since
        # removed: a failed build is tried once more from clean
        if { build_tree || { make EPICS_BASE="$base" distclean >>"$log" 2>&1 && build_tree; }; } &&
           installed "$log"; then
            echo "=== make: installed the module into the top, for linux-x86_64 and linux-ppc"
            passed=$((passed + 1))
        else
            fail_way make "$log" "the framework's make failed"
        fi
        # the builds sites make: 3.14 static, 7.0, IOCs of
        # a user's own against the module in place and installed
        echo "=== make: site builds and downstream IOCs (scripts/site-builds.sh)"
        sites=$(scripts/site-builds.sh "$dir.sites.log")
        echo "$sites"
        good=$(echo "$sites" | grep -c '^ok: ')
        bad=$(echo "$sites" | grep -c '^FAILED: ')
        passed=$((passed + good))
        failed=$((failed + bad))
        [ "$bad" -eq 0 ] && [ "$good" -gt 0 ] || { status=1; [ "$bad" -gt 0 ] || failed=$((failed + 1)); }
        continue
    fi

    opts=(-DCAN_WERROR=ON -DEPICS_BASE="$base")
    case $way in
        asan) opts+=(-DCAN_SANITIZE=address,undefined) ;;
        tsan) opts+=(-DCAN_SANITIZE=thread) ;;
        ppc)  opts+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/ppc-linux.cmake") ;;
    esac
    echo "=== $way: configure and build"
    if ! { cmake -S . -B "$dir" "${generator[@]}" "${opts[@]}" >>"$log" 2>&1 &&
           cmake --build "$dir" -j "$jobs" >>"$log" 2>&1; }; then
        fail_way "$way" "$log" "build failed"
        continue
    fi
    echo "=== $way: test"
    select=()
    [ "$way" = r7 ] && select=(-R "$R7_TESTS")
    out=$(cd "$dir" && "${norealtime[@]}" ctest --output-on-failure -j "$jobs" --timeout 900 "${select[@]}" 2>&1)
    rc=$?
    echo "$out" | tail -n 60
    line=$(echo "$out" | grep -E 'tests passed, [0-9]+ tests failed out of' | tail -1)
    if [ -z "$line" ]; then
        echo "=== $way: no test summary"
        failed=$((failed + 1))
        status=1
        continue
    fi
    total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
    bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed.*/\1/')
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
