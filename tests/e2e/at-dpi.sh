#!/usr/bin/env bash
# at-dpi.sh DPI COMMAND...
# Runs COMMAND on the X display of DISPLAY once its resources ask for DPI dots
# per inch (Xft.dpi), as a desktop sets them for a screen of many pixels to the
# inch. Exits with COMMAND's status.
set -euo pipefail
dpi="$1"
shift
# A server whose last client goes resets itself and forgets its resources: one
# client stays connected until COMMAND has ended.
xprop -root -spy >/dev/null 2>&1 &
holder=$!
trap 'kill "$holder" 2>/dev/null || true' EXIT
echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
xrdb -query | grep -q "^Xft.dpi:[[:space:]]*$dpi\$" || {
    echo "at-dpi.sh : Xft.dpi n'a pas pu être réglé à $dpi" >&2
    exit 1
}
set +e
"$@"
status=$?
set -e
exit $status
