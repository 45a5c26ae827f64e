#!/usr/bin/env bash
# daycopy.sh MEMO MAKESTORE ARTIFACTS REGSERVER ZORBIN HOLDSYNC
# The day's copy of the store, held at its sync for as long as this script
# wants, under the X display that with-display.sh provides: meanwhile the
# window takes keys and saves the edit on leaving the content box; once let
# go, the copy is whole and holds the store as it was at the start.
set -euo pipefail

source "$(dirname "$0")/program.sh"
holdsync="$6"

export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
sqlite3 "$tmp/bin/Memo.mdb" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Maison', 1);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (1, 1, 'Clés', 'sous le pot ', '2024-03-01 08:00:00', '2024-03-01 08:00:00', 1);"
mkdir -p "$(dirname "$settings")"
printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=0\nIndexCurrentMemo=0\n' >"$settings"

content() { sqlite3 "$1" "SELECT NomMemo || '=' || Memo FROM Memos ORDER BY IdMemo"; }

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
    local tries="$1"
    shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

hold="$tmp/hold"
touch "$hold"
cleanup_steps+=("rm -f '$hold'")
# A program built with the address sanitizer wants its runtime first.
MEMO_HOLD_COPY="$hold" LD_PRELOAD="$holdsync" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    "$tmp/bin/memo" >"$tmp/memo.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "la fenêtre principale n'est pas apparue"
wait_still "$main" || fail "la fenêtre ne s'arrête pas"
wait_for 300 test -e "$hold.reached" || fail "la copie du jour n'a pas commencé"

# Typed into the content box while the copy waits, then Tab: saved.
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 100 430 click 1
sleep 0.2
xdotool key End
xdotool type --delay 20 " et mardi"
xdotool key Tab
saved() { [ "$(content "$tmp/bin/Memo.mdb")" = "Clés=sous le pot  et mardi " ]; }
wait_for 100 saved || fail "pendant la copie, l'édition n'est pas enregistrée : $(content "$tmp/bin/Memo.mdb")"
import -window root "$artifacts/daycopy-pendant.png"

real="$(realpath "$tmp/bin")"
copies="$tmp/data/Tarvelle/sauvegardes/bin-$(printf '%s' "$real" | sha256sum | cut -c1-8)"
made() { ls "$copies"/Memo-*.mdb >/dev/null 2>&1; }
! made || fail "la copie a pris son nom avant sa fin : $(ls -A "$copies")"
[ -n "$(ls -A "$copies")" ] || fail "aucune copie en cours"

rm "$hold"
wait_for 300 made || fail "pas de copie du jour : $(ls -A "$copies")"
copy="$(ls "$copies"/Memo-*.mdb)"
[ "$(ls -A "$copies")" = "$(basename "$copy")" ] || fail "fichiers en trop : $(ls -A "$copies")"
[ "$(sqlite3 "$copy" 'PRAGMA integrity_check')" = ok ] || fail "copie abîmée"
[ "$(content "$copy")" = "Clés=sous le pot " ] || fail "copie : $(content "$copy")"

kill -TERM "$pid"
wait_end 100 "$pid" || fail "le programme ne s'est pas arrêté après SIGTERM"
pid=""
[ "$status" -eq 0 ] || fail "statut de fin $status après SIGTERM"
[ ! -s "$tmp/memo.log" ] || fail "sortie d'erreur : $(cat "$tmp/memo.log")"
echo "ok"
