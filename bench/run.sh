#!/usr/bin/env bash
# run.sh [--rounds N] [--quick] [--raw FILE] [--shots DIR] [--build DIR]
# memo against the floor program memofloor, measured from outside the
# processes under one private X server (Xvfb) with a tray host (trayer):
# start-up (warm, with the caches dropped when allowed, and over 300 themes),
# selections in a theme of 32,767 memos, automatic saves, memory at rest and
# after saves, the CPU of the slide in, a memo of 1 MiB, and with strace when
# it is there the syncs and the store's pages read before the window shows;
# the search at 32,767 memos: a key typed in its box to the results painted.
# Prints one markdown table of medians and ratios, then the rows left out and
# why.
#   --rounds N   interleaved rounds (default 7)
#   --quick      one round, for the test that keeps the benchmark working;
#                the saves in a row are only a few there
#   --raw FILE   every sample, one per line, written to FILE
#   --shots DIR  a picture of the screen after each step, and the strace logs
#   --build DIR  the build folder holding bin/ and lib/ (default: build/)
set -euo pipefail

top="$(cd "$(dirname "$0")/.." && pwd)"
build="$top/build"
rounds=7
raw=()
shots=()
quick=()

fail() {
    echo "run.sh : $*" >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
        --rounds)
            [ $# -ge 2 ] || fail "--rounds demande un nombre"
            [[ "$2" =~ ^[1-9][0-9]*$ ]] || fail "nombre de tours invalide : « $2 »"
            rounds="$2"
            shift 2 ;;
        --quick) rounds=1; quick=(--quick); shift ;;
        --raw)
            [ $# -ge 2 ] || fail "--raw demande un fichier"
            raw=(--raw "$(realpath -m "$2")")
            shift 2 ;;
        --shots)
            [ $# -ge 2 ] || fail "--shots demande un dossier"
            shots=(--shots "$(realpath -m "$2")")
            shift 2 ;;
        --build)
            [ $# -ge 2 ] || fail "--build demande un dossier"
            build="$(realpath -m "$2")"
            shift 2 ;;
        -h | --help)
            # The comment at the top of this file.
            awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
            exit 0 ;;
        *) fail "argument inconnu : « $1 » (voir --help)" ;;
    esac
done

for file in bin/memo bin/memofloor bin/makestore bin/regserver lib/libzorbin.so; do
    [ -e "$build/$file" ] || fail "$build/$file manque : construire d'abord (scripts/build.sh)"
done
for tool in Xvfb trayer xwininfo python3; do
    command -v "$tool" >/dev/null || fail "$tool introuvable : lancer scripts/setup.sh"
done
strace=()
if ! command -v strace >/dev/null; then
    strace=(--no-strace)
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/memo-bench.XXXXXX")"
driver=""
cleanup() {
    if [ -n "$driver" ] && kill -0 "$driver" 2>/dev/null; then
        kill -TERM "$driver" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$driver" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$driver" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The stores: empty ones made by the program's own tool, then filled with rows.
mkdir -p "$work/stores" "$work/data" "$work/program/bin"
for case in empty 100 32767 themes 1mb search; do
    "$build/bin/makestore" "$work/stores/$case.mdb"
    python3 "$top/bench/fill-store.py" "$case" "$work/stores/$case.mdb"
done

# memo's program folder, linked into each run's folder; its libraries stay
# in the build.
cp "$build/bin/memo" "$work/program/bin/memo"
ln -s "$build/lib" "$work/program/lib"
# The tray icon control, registered in a data folder of the benchmark's own.
XDG_DATA_HOME="$work/data" "$build/bin/regserver" "$build/lib/libzorbin.so" >/dev/null

# In the background, so that a signal reaches the trap at once.
python3 "$top/bench/measure.py" "$work" "$build/bin/memofloor" "$rounds" \
    ${raw[@]+"${raw[@]}"} ${shots[@]+"${shots[@]}"} ${strace[@]+"${strace[@]}"} \
    ${quick[@]+"${quick[@]}"} &
driver=$!
set +e
wait "$driver"
status=$?
set -e
driver=""
exit "$status"
