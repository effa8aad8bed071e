# Sourced by scripts/test.sh (and by hand before ctest in a sanitized
# build folder): the sanitizers' options and the suppressions of the
# framework's own reports (test/tsan.supp, test/lsan.supp).
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# history_size: enough history to restore both stacks of a report, so that
# a suppression of the framework's writer (scanRun) can match
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=7 suppressions=$top/test/tsan.supp"
export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$top/test/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
unset top
