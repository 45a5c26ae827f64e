#!/usr/bin/env bash
# build.sh [--sanitize] [TARGET...]
# Configures and builds into build/ (program folder build/bin, libraries build/lib).
# --sanitize: everything built with the address and undefined-behaviour
# checkers instead, into build-sanitize/ (laid out the same way).
# TARGET...: only these targets and what they need, in place of everything.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
folder="$top/build"
sanitize=OFF
job_kb=1000000
if [ "${1:-}" = "--sanitize" ]; then
    folder="$top/build-sanitize"
    sanitize=ON
    # A sanitized compile takes half as much memory again.
    job_kb=1500000
    shift
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
# No more compiles at once than the memory free now has room for, so that
# none is killed on a machine shared with other work.
jobs="$(nproc)"
available_kb="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)"
room=$((available_kb / job_kb))
[ "$room" -ge 1 ] || room=1
[ "$room" -lt "$jobs" ] && jobs="$room"
# Configured once: ninja runs cmake again by itself when a CMake list changes.
# A folder configured another way (by hand, another build type) is configured
# again with this script's settings.
configured() {
    grep -qx "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo" "$folder/CMakeCache.txt" &&
        grep -qx "MEMO_SANITIZE:BOOL=$sanitize" "$folder/CMakeCache.txt"
}
if [ ! -f "$folder/CMakeCache.txt" ] || [ ! -f "$folder/build.ninja" ] || ! configured; then
    cmake -S "$top" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEMO_SANITIZE="$sanitize" >/dev/null
fi
# A compile killed for want of memory (other work took it meanwhile) is tried
# again with two at a time; a real error fails again the same way.
if ! cmake --build "$folder" --parallel "$jobs" "${targets[@]}"; then
    echo "La construction a échoué ; nouvel essai avec deux compilations à la fois." >&2
    cmake --build "$folder" --parallel 2 "${targets[@]}"
fi
