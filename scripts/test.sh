#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, widget and end-to-end), then runs
# them all once more from a build with the address and undefined-behaviour
# checkers (build-sanitize/), leaks included, the program's start among them.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"

"$top/scripts/build.sh"
status=0
(cd "$top/build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || status=1

# Every process of the sanitized run, the programs the end-to-end tests start
# included (they are taken from build-sanitize/), stops at the first error
# with its stack, and reports its leaks as it ends. A sanitizer's failure ends
# with status 23, so that no test takes it for the program's own failure (1).
# Set for the build as well: it lists the tests by running them.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:exitcode=23"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=23"
export LSAN_OPTIONS="suppressions=$top/tests/support/lsan-suppressions.txt:print_suppressions=0"
"$top/scripts/build.sh" --sanitize
# Tests labelled "measures" are left out: the checkers' slower code and
# shadow memory would distort what they measure.
(cd "$top/build-sanitize" &&
    ctest --output-on-failure --parallel "$(nproc)" --timeout 600 --label-exclude measures) ||
    status=1
exit $status
