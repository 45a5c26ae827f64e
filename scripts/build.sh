#!/usr/bin/env bash
# build.sh [--sanitize]
# Configures and builds into build/ (program folder build/bin, libraries build/lib).
# --sanitize: everything built with the address and undefined-behaviour
# checkers instead, into build-sanitize/ (laid out the same way).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
folder="$top/build"
options=()
job_kb=1000000
if [ "${1:-}" = "--sanitize" ]; then
    folder="$top/build-sanitize"
    options+=(-DMEMO_SANITIZE=ON)
    # A sanitized compile takes half as much memory again.
    job_kb=1500000
fi
# No more compiles at once than the memory free now has room for, so that
# none is killed on a machine shared with other work.
jobs="$(nproc)"
available_kb="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)"
room=$((available_kb / job_kb))
[ "$room" -ge 1 ] || room=1
[ "$room" -lt "$jobs" ] && jobs="$room"
cmake -S "$top" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$folder" --parallel "$jobs"
