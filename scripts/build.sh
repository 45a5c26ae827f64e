#!/usr/bin/env bash
# build.sh [--sanitize]
# Configures and builds into build/ (program folder build/bin, libraries build/lib).
# --sanitize: everything built with the address and undefined-behaviour
# checkers instead, into build-sanitize/ (laid out the same way).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
folder="$top/build"
options=()
jobs="$(nproc)"
if [ "${1:-}" = "--sanitize" ]; then
    folder="$top/build-sanitize"
    options+=(-DMEMO_SANITIZE=ON)
    # A sanitized compile takes much more memory: no more at once than the
    # machine has room for (about 1.5 GB each), so that none is killed.
    available_kb="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)"
    room=$((available_kb / 1500000))
    [ "$room" -ge 1 ] || room=1
    [ "$room" -lt "$jobs" ] && jobs="$room"
fi
cmake -S "$top" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$folder" --parallel "$jobs"
