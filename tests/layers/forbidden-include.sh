#!/usr/bin/env bash
# forbidden-include.sh BUILD_DIR PROBE_TARGET HEADER
# Builds a probe that includes HEADER from a library that may not use it, and
# passes only when the compiler cannot find the header: the layer rule then
# holds by construction, not by habit.
set -uo pipefail
build="$1" target="$2" header="$3"
output="$(cmake --build "$build" --target "$target" 2>&1)"
status=$?
if [ $status -eq 0 ]; then
    echo "$target compiled: $header is reachable where it must not be"
    exit 1
fi
if ! grep -qF "$header: No such file or directory" <<<"$output"; then
    echo "$target failed for another reason than the missing $header:"
    echo "$output"
    exit 1
fi
echo "$target: $header cannot be reached"
