#!/usr/bin/env bash
# with-display.sh [--tray] [--size WxH] COMMAND...
# Runs COMMAND under a fresh Xvfb display of its own (DISPLAY set), optionally with
# an XEmbed notification area (trayer) docked at the top right, and tears both down
# afterwards. Exits with COMMAND's status.
set -euo pipefail

tray=0
size=1280x1024
while [ $# -gt 0 ]; do
    case "$1" in
        --tray) tray=1; shift ;;
        --size) size="$2"; shift 2 ;;
        *) break ;;
    esac
done

workdir="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$workdir"
}
trap cleanup EXIT

# Servers started side by side by parallel tests can race for a display number:
# a server is taken only once a client has really reached it.
start_server() {
    : >"$workdir/displayfd"
    exec 9>"$workdir/displayfd"
    Xvfb -displayfd 9 -screen 0 "${size}x24" -nolisten tcp -auth /dev/null \
        >"$workdir/xvfb.log" 2>&1 &
    server=$!
    exec 9>&-
    for _ in $(seq 100); do
        if [ -s "$workdir/displayfd" ]; then break; fi
        kill -0 "$server" 2>/dev/null || return 1
        sleep 0.05
    done
    [ -s "$workdir/displayfd" ] || return 1
    DISPLAY=":$(head -n1 "$workdir/displayfd" | tr -d '[:space:]')"
    for _ in $(seq 20); do
        if xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

started=0
for _ in 1 2 3; do
    if start_server; then
        started=1
        break
    fi
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
done
if [ "$started" != 1 ]; then
    echo "Xvfb did not start:" >&2
    cat "$workdir/xvfb.log" >&2
    exit 1
fi
pids+=("$server")
export DISPLAY
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

if [ "$tray" = 1 ]; then
    trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel \
        --height 32 --SetDockType false --transparent false --tint 0x808080 \
        >"$workdir/trayer.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        if xwininfo -root -tree 2>/dev/null | grep -q '"panel" "trayer"'; then break; fi
        sleep 0.05
    done
fi

set +e
"$@"
status=$?
set -e
exit $status
