# program.sh: sourced by the end-to-end scripts, with MEMO, MAKESTORE,
# ARTIFACTS, REGSERVER and ZORBIN as $1 to $5. Lays out a program folder as
# installed in $tmp (bin/ with the program and a fresh store, lib/ beside it),
# isolated settings and data folders with the tray icon control registered,
# and the helpers of windows.sh that wait on the program's windows.

memo="$1"
makestore="$2"
artifacts="$3"
regserver="$4"
zorbin="$5"
mkdir -p "$artifacts"

tmp="$(mktemp -d)"
pid=""
cleanup_steps=()
cleanup() {
    local step
    for step in "${cleanup_steps[@]}"; do eval "$step" 2>/dev/null || true; done
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "ÉCHEC : $*" >&2
    for log in "$tmp"/*.log; do
        [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
    done
    exit 1
}

mkdir -p "$tmp/bin" "$tmp/config" "$tmp/data"
cp "$memo" "$tmp/bin/memo"
ln -s "$(cd "$(dirname "$(readlink -f "$memo")")/../lib" && pwd)" "$tmp/lib"
"$makestore" "$tmp/bin/Memo.mdb"
export XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data"
settings="$tmp/config/Tarvelle/Tarvelle.ini"
# The tray icon control, registered in the user's data folder as the run script does.
"$regserver" "$zorbin" >/dev/null

# A client that stays connected for the whole script: a server whose last
# client goes resets itself and refuses the next one meanwhile, which the
# programs started one after the other would otherwise run into.
if [ -n "${DISPLAY:-}" ]; then
    xprop -root -spy >/dev/null 2>&1 &
    cleanup_steps+=("kill $!")
fi

source "$(dirname "${BASH_SOURCE[0]}")/windows.sh"
