#!/usr/bin/env bash
# with-display.sh [--openbox] [--tray | --xfce-panel] [--size WxH] COMMAND...
# Runs COMMAND under a fresh Xvfb display of its own (DISPLAY set) and a session
# bus of its own (DBUS_SESSION_BUS_ADDRESS set, unless the caller set it),
# optionally with a window manager and a notification area, and tears
# everything down afterwards. Exits with COMMAND's status.
#   --openbox     the openbox window manager, with settings of its own
#   --tray        an XEmbed notification area (trayer) docked at the top right
#   --xfce-panel  a desktop session of its own: a private session bus, openbox, and
#                 xfce4-panel along the top holding only its status tray, which
#                 hosts icons as StatusNotifierItems
# With a notification area, COMMAND may play a panel that crashes or restarts:
# end the process whose id is in the file TRAY_HOST_PIDFILE, empty the file,
# and run TRAY_HOST_START (in the background) to start the area again. That
# script puts the id of what it becomes into the file, so that the teardown
# ends whichever area runs last.
set -euo pipefail

tray=0
xfce=0
openbox=0
size=1280x1024
while [ $# -gt 0 ]; do
    case "$1" in
        --openbox) openbox=1; shift ;;
        --tray) tray=1; shift ;;
        --xfce-panel) xfce=1; shift ;;
        --size) size="$2"; shift 2 ;;
        *) break ;;
    esac
done
if [ "$openbox" = 1 ] && [ "$xfce" = 1 ]; then
    echo "--xfce-panel brings its own window manager: not with --openbox" >&2
    exit 2
fi

workdir="$(mktemp -d)"
pids=()
tray_pid_file="$workdir/tray-host.pid"
tray_start="$workdir/tray-host"
cleanup() {
    # The notification area was the last to start; COMMAND may have started
    # it again.
    if [ -s "$tray_pid_file" ]; then pids+=("$(cat "$tray_pid_file")"); fi
    # The last started first, so that the desktop goes before its bus and its
    # X server; whatever has not ended after a few seconds is killed, so that
    # a program stuck in its own teardown never holds the test up.
    local i pid alive
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for _ in $(seq 30); do
        alive=0
        for pid in "${pids[@]}"; do
            # An ended child stays a zombie until waited for: it counts as gone.
            case "$(ps -o stat= -p "$pid" 2>/dev/null)" in "" | Z*) ;; *) alive=1 ;; esac
        done
        [ "$alive" = 0 ] && break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$workdir"
}
trap cleanup EXIT

# Writes the script that starts the notification area: LOG, then the command.
write_tray_start() {
    local log="$1"
    shift
    {
        echo '#!/usr/bin/env bash'
        printf 'echo $$ >%q\n' "$tray_pid_file"
        printf 'exec'
        printf ' %q' "$@"
        printf ' >>%q 2>&1\n' "$log"
    } >"$tray_start"
    chmod +x "$tray_start"
    export TRAY_HOST_START="$tray_start" TRAY_HOST_PIDFILE="$tray_pid_file"
}

start_tray() {
    "$tray_start" &
    echo $! >"$tray_pid_file"
}

# Servers started side by side by parallel tests can race for a display number:
# a server is taken only once a client has really reached it. It never resets:
# one whose last client goes resets itself and refuses connections meanwhile,
# so that a program started at that moment would find no display.
start_server() {
    : >"$workdir/displayfd"
    exec 9>"$workdir/displayfd"
    Xvfb -displayfd 9 -screen 0 "${size}x24" -nolisten tcp -auth /dev/null -noreset \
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

# Every run gets a session bus of its own, unless the caller gave one: with
# none, GLib and libdbus start one through the X server by themselves, and
# leave its files in the user's home.
if [ "$xfce" = 0 ] && [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$workdir/bus" \
        >"$workdir/dbus.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        if [ -S "$workdir/bus" ]; then break; fi
        sleep 0.05
    done
    if [ ! -S "$workdir/bus" ]; then
        echo "the session bus did not start:" >&2
        cat "$workdir/dbus.log" >&2
        exit 1
    fi
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$workdir/bus"
fi

if [ "$openbox" = 1 ]; then
    mkdir -p "$workdir/openbox-home"
    HOME="$workdir/openbox-home" XDG_CONFIG_HOME="$workdir/openbox-home/config" \
        XDG_CACHE_HOME="$workdir/openbox-home/cache" openbox --sm-disable \
        >"$workdir/openbox.log" 2>&1 &
    pids+=($!)
    # Ready once it has named itself on the root window.
    ready=0
    for _ in $(seq 200); do
        if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
            ready=1
            break
        fi
        sleep 0.05
    done
    if [ "$ready" != 1 ]; then
        echo "openbox did not start:" >&2
        cat "$workdir/openbox.log" >&2
        exit 1
    fi
fi

if [ "$tray" = 1 ]; then
    write_tray_start "$workdir/trayer.log" trayer --edge top --align right --widthtype pixel \
        --width 120 --heighttype pixel --height 32 --SetDockType false --transparent false \
        --tint 0x808080
    start_tray
    for _ in $(seq 100); do
        if xwininfo -root -tree 2>/dev/null | grep -q '"panel" "trayer"'; then break; fi
        sleep 0.05
    done
fi

if [ "$xfce" = 1 ]; then
    # The desktop's programs, and the services the bus starts for them (xfconfd),
    # keep their settings below the work folder, never in the user's home.
    session="$workdir/session"
    panel_config="$session/config/xfce4/xfconf/xfce-perchannel-xml"
    mkdir -p "$session/home" "$panel_config" "$session/cache" "$session/data" "$session/runtime"
    chmod 700 "$session/runtime"
    cat >"$panel_config/xfce4-panel.xml" <<'PANEL'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="icon-size" type="uint" value="22"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
PANEL
    desktop=(env HOME="$session/home" XDG_CONFIG_HOME="$session/config"
        XDG_CACHE_HOME="$session/cache" XDG_DATA_HOME="$session/data"
        XDG_RUNTIME_DIR="$session/runtime" NO_AT_BRIDGE=1)
    "${desktop[@]}" dbus-daemon --session --nofork --nopidfile \
        --address="unix:path=$session/bus" >"$workdir/dbus.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        if [ -S "$session/bus" ]; then break; fi
        sleep 0.05
    done
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$session/bus"
    "${desktop[@]}" openbox >"$workdir/openbox.log" 2>&1 &
    pids+=($!)
    write_tray_start "$workdir/panel.log" "${desktop[@]}" xfce4-panel
    start_tray
    # Ready once its tray has taken the watcher's name and says a host is there.
    ready=0
    for _ in $(seq 150); do
        if gdbus call --session --dest org.kde.StatusNotifierWatcher \
            --object-path /StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get \
            org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered 2>/dev/null |
            grep -q true; then
            ready=1
            break
        fi
        sleep 0.1
    done
    if [ "$ready" != 1 ]; then
        echo "xfce4-panel's status tray did not come up:" >&2
        cat "$workdir/panel.log" >&2
        exit 1
    fi
fi

set +e
"$@"
status=$?
set -e
if [ "$status" != 0 ] && [ "$xfce" = 1 ]; then
    echo "--- xfce4-panel:" >&2
    cat "$workdir/panel.log" >&2
fi
exit $status
