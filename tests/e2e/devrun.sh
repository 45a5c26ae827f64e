#!/usr/bin/env bash
# devrun.sh TOP BUILD ARTIFACTS
# The build's memo started as a development run (scripts/dev-run.sh) on a
# build folder laid out by the test, beside an installed copy of the user's
# own, in a home folder of the test's own: the run's settings, registration
# and day's copy are in the build folder, it loads the build's tray control,
# and nothing of the user's folders changes, the installed copy's settings
# (its positions in its own store) included.
set -euo pipefail

top="$1"
real_build="$2"
artifacts="$3"
mkdir -p "$artifacts"

work="$(mktemp -d)"
pid=""
spy=""
cleanup() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    [ -z "$spy" ] || kill "$spy" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "ÉCHEC : $*" >&2
    for log in "$work"/*.log; do
        [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
    done
    exit 1
}

source "$(dirname "$0")/windows.sh"

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# A build folder as the build lays it out, with copies of its files, so that
# the library it registers is its own.
build="$work/build"
mkdir -p "$build/bin" "$build/lib"
for name in memo makestore regserver; do cp "$real_build/bin/$name" "$build/bin/$name"; done
cp -P "$real_build"/lib/*.so* "$build/lib/"
"$build/bin/makestore" "$build/bin/Memo.mdb"

# An installed copy: its program folder, a store of two themes, the user's
# settings naming the second one and its memo, its tray control registered
# in the user's data folder.
installed="$HOME/.local/lib/tarvelle"
mkdir -p "$installed"
cp "$build/bin/memo" "$build/bin/regserver" "$installed/"
cp -P "$build"/lib/*.so* "$installed/"
"$build/bin/makestore" "$installed/Memo.mdb"
sqlite3 "$installed/Memo.mdb" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Maison', 1), (2, 'Bureau', 2);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (1, 1, 'Clés', 'sous le pot', '2024-03-01 08:00:00', '2024-03-01 08:00:00', 1),
        (2, 2, 'Agenda', 'réunion lundi', '2024-03-05 09:00:00', '2024-03-05 09:00:00', 2);"
mkdir -p "$XDG_CONFIG_HOME/Tarvelle"
printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=1\nIndexCurrentMemo=0\n' \
    >"$XDG_CONFIG_HOME/Tarvelle/Tarvelle.ini"
"$installed/regserver" "$installed/libzorbin.so" >/dev/null

# Every file of the home folder with its content.
listing() {
    (cd "$HOME" && find . -printf '%y %m %s %p -> %l\n' | sort &&
        find . -type f -exec sha256sum {} + | sort -k 2)
}
before="$(listing)"

# A client that stays connected for the whole script: a server whose last
# client goes resets itself and refuses the next one meanwhile.
xprop -root -spy >/dev/null 2>&1 &
spy=$!

# --- Wrong use: a clear message, nothing started. ----------------------------
cases=(
    "2|usage :|"
    "1|n'existe pas|$work/nulle-part"
    "1|est introuvable : construisez d'abord|$work"
)
for case in "${cases[@]}"; do
    IFS='|' read -r expected message folder <<<"$case"
    set +e
    "$top/scripts/dev-run.sh" ${folder:+"$folder"} >"$work/wrong.log" 2>&1
    status=$?
    set -e
    [ "$status" = "$expected" ] && grep -qF "$message" "$work/wrong.log" ||
        fail "dev-run.sh « $folder » : statut $status, $(cat "$work/wrong.log")"
done
rm "$work/wrong.log"

# --- The development run: started, shown, ended by SIGTERM. ------------------
"$top/scripts/dev-run.sh" "$build" >"$work/memo.log" 2>&1 &
pid=$!
greeting="$(wait_window 100 '^Bienvenue dans le Tarvelle !$')" ||
    fail "pas de message de bienvenue : la run de développement a lu des réglages qui ne sont pas les siens"
xdotool windowfocus --sync "$greeting" key Return
main="$(wait_main)" || fail "la fenêtre principale n'est pas apparue"
wait_still "$main" || fail "la fenêtre ne s'arrête pas"
maps="$(cat "/proc/$pid/maps")"
grep -qF "$build/lib/libzorbin.so" <<<"$maps" ||
    fail "la bibliothèque de la construction n'est pas chargée : $(grep zorbin <<<"$maps")"
! grep -qF "$installed/" <<<"$maps" || fail "la run de développement a chargé l'installée : $(grep "$installed/" <<<"$maps")"
import -window root "$artifacts/devrun.png"
kill -TERM "$pid"
wait_end 100 "$pid" || fail "memo ne s'arrête pas après SIGTERM"
pid=""
[ "$status" = 0 ] || fail "statut de fin $status"

# --- Its files in the build folder, none in the user's. ----------------------
dev="$build/dev"
[ -f "$dev/config/Tarvelle/Tarvelle.ini" ] || fail "pas de réglages dans $dev/config : $(find "$dev")"
grep -qFx "@=$build/lib/libzorbin.so" "$dev/data/components/registry.ini" ||
    fail "inscription dans $dev/data : $(cat "$dev/data/components/registry.ini" 2>&1)"
copy="$(find "$dev/data/Tarvelle" -name "Memo-$(date +%F).mdb" 2>/dev/null)"
[ -n "$copy" ] || fail "pas de copie du jour dans $dev/data : $(find "$dev" 2>&1)"
for folder in "$dev" "$dev/config" "$dev/data"; do
    [ "$(stat -c %a "$folder")" = 700 ] || fail "$folder : droits $(stat -c %a "$folder")"
done
[ "$(listing)" = "$before" ] || fail "la run de développement a écrit dans le dossier personnel :
$(diff <(echo "$before") <(listing))"
echo "ok"
