# windows.sh: sourced by the end-to-end scripts. Waits on the program's
# windows and on its end, under the X display that with-display.sh provides.

# Waits up to $1 tenths of a second for a visible window whose name matches $2.
wait_window() {
    local tries="$1" name="$2" id=""
    for _ in $(seq "$tries"); do
        id="$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n1 || true)"
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# Waits up to ten seconds for the main window (by its size) and prints its id.
wait_main() {
    local id
    for _ in $(seq 100); do
        for id in $(xdotool search --onlyvisible --class memo 2>/dev/null || true); do
            if xwininfo -id "$id" | grep -q 'Width: 593' && xwininfo -id "$id" | grep -q 'Height: 504'; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# Waits until window $1 has stood still for a moment (any slide is over).
wait_still() {
    local before="" now
    for _ in $(seq 50); do
        now="$(xdotool getwindowgeometry "$1" 2>/dev/null | grep Position || true)"
        [ -n "$now" ] && [ "$now" = "$before" ] && return 0
        before="$now"
        sleep 0.2
    done
    return 1
}

# Waits up to $1 tenths of a second for process $2 to end; its status in $status.
wait_end() {
    local tries="$1" process="$2"
    for _ in $(seq "$tries"); do
        if ! kill -0 "$process" 2>/dev/null; then
            set +e
            wait "$process"
            status=$?
            set -e
            return 0
        fi
        sleep 0.1
    done
    return 1
}
