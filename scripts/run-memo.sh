#!/usr/bin/env bash
# run-memo.sh [memo options]
# Sets up, builds what running memo needs (not the tests nor the benchmarks),
# and starts the build's memo as a development run (scripts/dev-run.sh): its
# settings, registration and daily copies stay in build/dev/.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"
"$top/scripts/build.sh" memo makestore regserver zorbin shell32 memo_store
exec "$top/scripts/dev-run.sh" "$top/build" "$@"
