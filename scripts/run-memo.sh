#!/usr/bin/env bash
# Sets up, builds and starts memo.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
if [ -x "$top/build/bin/regserver" ] && [ -f "$top/build/lib/libzorbin.so" ]; then
    "$top/build/bin/regserver" "$top/build/lib/libzorbin.so" >/dev/null
fi
exec "$top/build/bin/memo" "$@"
