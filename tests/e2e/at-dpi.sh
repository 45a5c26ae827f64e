#!/usr/bin/env bash
# at-dpi.sh DPI COMMAND...
# Runs COMMAND on the X display of DISPLAY once its resources ask for DPI dots
# per inch (Xft.dpi), as a desktop sets them for a screen of many pixels to the
# inch. Exits with COMMAND's status.
set -euo pipefail
dpi="$1"
shift
# A server whose last client goes resets itself and forgets its resources: one
# client stays connected until COMMAND has ended. It has connected once it has
# printed the root window's properties; xrdb runs only then, or the server may
# reset as soon as xrdb leaves.
spy="$(mktemp -d)"
xprop -root -spy >"$spy/out" 2>"$spy/err" &
holder=$!
trap 'kill "$holder" 2>/dev/null || true; rm -rf "$spy"' EXIT
for _ in $(seq 300); do
    [ -s "$spy/out" ] && break
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.05
done
[ -s "$spy/out" ] || {
    echo "at-dpi.sh : xprop -spy ne s'est pas connecté à $DISPLAY : $(cat "$spy/err")" >&2
    exit 1
}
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
