#!/usr/bin/env bash
# instance.sh MEMO MAKESTORE ARTIFACTS REGSERVER ZORBIN tray|notray
# One program per program folder, under the X display that with-display.sh
# provides, with a notification area (tray) or without one (notray): the
# window hidden by "Masquer" comes back, with the focus, when memo is started
# again, and that second start ends at once with status 0, leaving the store
# and the settings alone. With the notification area, also: a shown window
# covered by another is raised and given the focus again; a second start that
# cannot reach the running memo through a safe runtime folder ends in one line
# with status 1, never running beside it; a first program killed outright
# leaves nothing that stops the next start; a flood of idle connections
# neither uses up memo's file descriptors nor stops a later start; the day's
# copy of the store is made, and a copy that cannot be made costs one line on
# the error output and nothing else; a lock file that cannot be used is also
# told in the error box, and the start ends with status 1.
set -euo pipefail

source "$(dirname "$0")/program.sh"
mode="$6"

# The lock and the socket in a runtime folder of this test's own.
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
sqlite3 "$tmp/bin/Memo.mdb" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Maison', 1);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (1, 1, 'Clés', 'sous le pot ', '2024-03-01 08:00:00', '2024-03-01 08:00:00', 1);"
mkdir -p "$(dirname "$settings")"
printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=0\nIndexCurrentMemo=0\n' >"$settings"

viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }

# Waits up to $2 tenths of a second for window $1 to be viewable (or, with
# "not" as $3, no longer viewable).
wait_viewable() {
    local window="$1" tries="$2" want="${3:-}"
    for _ in $(seq "$tries"); do
        if [ -z "$want" ] && viewable "$window"; then return 0; fi
        if [ "$want" = not ] && ! viewable "$window"; then return 0; fi
        sleep 0.1
    done
    return 1
}

focused() { xdotool getwindowfocus 2>/dev/null || true; }

# Whether window $1 is stacked over window $2 (xwininfo lists the root's
# children from the top down).
stacked_above() {
    local order
    order="$(xwininfo -root -children | grep -oE '^ +0x[0-9a-f]+' | tr -d ' ')"
    local first second
    first="$(printf '%s\n' "$order" | grep -nx "$(printf '0x%x' "$1")" | cut -d: -f1)"
    second="$(printf '%s\n' "$order" | grep -nx "$(printf '0x%x' "$2")" | cut -d: -f1)"
    [ -n "$first" ] && [ -n "$second" ] && [ "$first" -lt "$second" ]
}

# Starts memo again while one runs: it must end by itself within five seconds,
# with status 0, saying nothing, and leave the settings and the store alone.
# $1 names the step.
start_again() {
    local status before_settings before_store
    before_settings="$(sha256sum <"$settings")"
    before_store="$(sqlite3 "$tmp/bin/Memo.mdb" 'SELECT group_concat(NomMemo || Memo) FROM Memos')"
    set +e
    timeout 5 "$tmp/bin/memo" >"$tmp/$1.out" 2>"$tmp/$1.err"
    status=$?
    set -e
    [ "$status" -eq 0 ] || fail "$1 : le second démarrage finit avec le statut $status : $(cat "$tmp/$1.err")"
    [ ! -s "$tmp/$1.out" ] && [ ! -s "$tmp/$1.err" ] ||
        fail "$1 : le second démarrage a écrit : $(cat "$tmp/$1.out" "$tmp/$1.err")"
    [ "$(sha256sum <"$settings")" = "$before_settings" ] || fail "$1 : réglages modifiés : $(cat "$settings")"
    [ "$(sqlite3 "$tmp/bin/Memo.mdb" 'SELECT group_concat(NomMemo || Memo) FROM Memos')" = "$before_store" ] ||
        fail "$1 : base modifiée"
}

# Starts memo again while one runs, with the runtime folder $2: it cannot ask
# the running memo for its window there, and must end within five seconds
# with status 1 and one line saying that memo already runs from this program
# folder, leaving the settings and the store alone. $1 names the step.
refused_start() {
    local status before_settings before_store
    before_settings="$(sha256sum <"$settings")"
    before_store="$(sqlite3 "$tmp/bin/Memo.mdb" 'SELECT group_concat(NomMemo || Memo) FROM Memos')"
    set +e
    XDG_RUNTIME_DIR="$2" timeout 5 "$tmp/bin/memo" >"$tmp/$1.out" 2>"$tmp/$1.err"
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "$1 : le second démarrage finit avec le statut $status : $(cat "$tmp/$1.err")"
    [ ! -s "$tmp/$1.out" ] || fail "$1 : le second démarrage a écrit : $(cat "$tmp/$1.out")"
    [ "$(wc -l <"$tmp/$1.err")" -eq 1 ] &&
        grep -q "^memo : un autre memo est déjà lancé depuis le dossier « $tmp/bin » ; " "$tmp/$1.err" ||
        fail "$1 : message du second démarrage : $(cat "$tmp/$1.err")"
    [ "$(sha256sum <"$settings")" = "$before_settings" ] || fail "$1 : réglages modifiés : $(cat "$settings")"
    [ "$(sqlite3 "$tmp/bin/Memo.mdb" 'SELECT group_concat(NomMemo || Memo) FROM Memos')" = "$before_store" ] ||
        fail "$1 : base modifiée"
    kill -0 "$pid" 2>/dev/null || fail "$1 : le premier programme s'est arrêté"
}

# Masquer, 548,468 in the window, hides it; starting memo again brings it back
# with the focus. $1 names the step.
hide_and_bring_back() {
    xdotool mousemove --window "$main" 548 468 click 1
    wait_viewable "$main" 30 not || fail "$1 : « Masquer » n'a pas caché la fenêtre"
    sleep 0.3
    import -window root "$artifacts/instance-$mode-$1-masquee.png"
    start_again "$1"
    wait_viewable "$main" 30 || fail "$1 : la fenêtre cachée n'est pas revenue"
    for _ in $(seq 30); do [ "$(focused)" = "$main" ] && break; sleep 0.1; done
    [ "$(focused)" = "$main" ] || fail "$1 : la fenêtre revenue n'a pas le focus ($(focused))"
    kill -0 "$pid" 2>/dev/null || fail "$1 : le premier programme s'est arrêté"
    sleep 0.3
    import -window root "$artifacts/instance-$mode-$1-revenue.png"
}

"$tmp/bin/memo" >"$tmp/first.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "la fenêtre principale n'est pas apparue"
wait_still "$main" || fail "la fenêtre ne s'arrête pas"
hide_and_bring_back "rappel"

if [ "$mode" = notray ]; then
    kill -TERM "$pid"
    wait_end 100 "$pid" || fail "le programme ne s'est pas arrêté après SIGTERM"
    pid=""
    [ "$status" -eq 0 ] || fail "statut de fin $status après SIGTERM"
    echo "ok"
    exit 0
fi

# The day's copy of the store, owner-only, with the store's memos, in the
# folder of this program folder's copies: its name, and the first 8 hex digits
# of the SHA-256 of its real path. The date is read on both sides of the start
# in case midnight passed in between.
real="$(realpath "$tmp/bin")"
copies="$tmp/data/Tarvelle/sauvegardes/bin-$(printf '%s' "$real" | sha256sum | cut -c1-8)"
copy=""
for day in "$(date +%F)" "$(date -d yesterday +%F)"; do
    [ -f "$copies/Memo-$day.mdb" ] && copy="$copies/Memo-$day.mdb"
done
[ -n "$copy" ] || fail "pas de copie du jour : $(ls -laR "$tmp/data/Tarvelle" 2>&1)"
[ "$(stat -c %a "$copies")" = 700 ] || fail "droits du dossier des copies : $(stat -c %a "$copies")"
[ "$(stat -c %a "$copy")" = 600 ] || fail "droits de la copie : $(stat -c %a "$copy")"
[ "$(ls -A "$copies")" = "$(basename "$copy")" ] || fail "fichiers en trop : $(ls -A "$copies")"
[ "$(sqlite3 "$copy" 'SELECT NomMemo || Memo FROM Memos')" = "Cléssous le pot " ] ||
    fail "copie sans le mémo"

# A shown window covered by another one: a new start raises it and gives it
# the focus back.
xmessage -geometry 700x560+300+240 "par-dessus" 2>/dev/null &
cover=$!
cleanup_steps+=("kill $cover")
cover_window="$(wait_window 50 '^xmessage$')" || fail "pas de fenêtre par-dessus"
xdotool windowraise "$cover_window" windowfocus --sync "$cover_window"
stacked_above "$cover_window" "$main" || fail "la fenêtre de test n'est pas au-dessus"
start_again "premier-plan"
for _ in $(seq 30); do [ "$(focused)" = "$main" ] && break; sleep 0.1; done
[ "$(focused)" = "$main" ] || fail "premier plan : pas de focus ($(focused))"
stacked_above "$main" "$cover_window" || fail "premier plan : la fenêtre n'est pas passée devant"
sleep 0.3
import -window root "$artifacts/instance-tray-premier-plan.png"
kill "$cover"

# A runtime folder whose Tarvelle is not the user's own: a link put there, or
# (when the test may give a folder away) a folder that another user made
# first. The running memo is still found through its program folder.
unsafe="$tmp/unsafe-runtime"
mkdir -m 700 "$unsafe" "$tmp/elsewhere"
ln -s "$tmp/elsewhere" "$unsafe/Tarvelle"
refused_start "lien" "$unsafe"
[ -z "$(ls -A "$tmp/elsewhere")" ] || fail "lien : fichiers créés au bout du lien : $(ls -A "$tmp/elsewhere")"
if [ "$(id -u)" = 0 ]; then
    rm "$unsafe/Tarvelle"
    mkdir -m 700 "$unsafe/Tarvelle"
    chown 65534:65534 "$unsafe/Tarvelle"
    refused_start "autre-utilisateur" "$unsafe"
fi
# The lock that keeps the store to one memo lies beside it.
[ "$(LC_ALL=C ls -A "$tmp/bin")" = "$(printf '%s\n' Memo.mdb Memo.mdb-shm Memo.mdb-wal memo memo.lock)" ] ||
    fail "dossier de programme : $(ls -A "$tmp/bin")"

# Killed outright: the next start is a first start again, and answers the one
# after it.
kill -KILL "$pid"
wait_end 50 "$pid" || fail "le programme tué ne s'est pas arrêté"
pid=""
ls "$XDG_RUNTIME_DIR/Tarvelle/"*.socket >/dev/null 2>&1 || fail "aucune socket laissée par le programme tué"
# This one with few file descriptors to spare, as a memo left running for long
# may be.
(ulimit -n 128 && exec "$tmp/bin/memo") >"$tmp/after-kill.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "après kill -9, le programme ne démarre pas : $(cat "$tmp/after-kill.log")"
wait_still "$main" || fail "après kill -9, la fenêtre ne s'arrête pas"
hide_and_bring_back "apres-kill"

# A flood of connections kept open without a word: memo holds only a few of
# them at once, and a start after it still brings the window back.
descriptors() { find "/proc/$pid/fd" -mindepth 1 | wc -l; }
calm="$(descriptors)"
socket_file="$(ls "$XDG_RUNTIME_DIR/Tarvelle/"*.socket)"
python3 "$(dirname "$0")/flood.py" "$socket_file" 400 >"$tmp/flood.out" 2>"$tmp/flood.log" &
flood=$!
cleanup_steps+=("kill $flood")
for _ in $(seq 100); do grep -q '^prêt' "$tmp/flood.out" && break; sleep 0.1; done
grep -q '^prêt 400$' "$tmp/flood.out" || fail "afflux : les connexions n'ont pas été faites : $(cat "$tmp/flood.out")"
flooded="$(descriptors)"
# The connections memo may hold at once, and a little room for the files it
# opens by itself meanwhile.
[ "$flooded" -le $((calm + 16 + 4)) ] || fail "afflux : memo tient $flooded descripteurs (au calme : $calm)"
hide_and_bring_back "apres-afflux"
kill "$flood"

kill -TERM "$pid"
wait_end 100 "$pid" || fail "le programme ne s'est pas arrêté après SIGTERM"
pid=""
[ "$status" -eq 0 ] || fail "statut de fin $status après SIGTERM"

# No copy can be made (a file stands where its folder would be): one line on
# the error output, and the program works as ever.
rm -rf "$tmp/data/Tarvelle"
echo "pas un dossier" >"$tmp/data/Tarvelle"
"$tmp/bin/memo" >"$tmp/no-copy.out" 2>"$tmp/no-copy.log" &
pid=$!
main="$(wait_main)" || fail "sans copie possible, le programme ne démarre pas"
wait_still "$main" || fail "sans copie possible, la fenêtre ne s'arrête pas"
[ "$(wc -l <"$tmp/no-copy.log")" -eq 1 ] || fail "sans copie possible : $(cat "$tmp/no-copy.log")"
grep -q '^memo : sauvegarde de la base de mémos : copie du jour non faite, .*Tarvelle/sauvegardes' \
    "$tmp/no-copy.log" || fail "message sans copie : $(cat "$tmp/no-copy.log")"
hide_and_bring_back "sans-copie"
kill -TERM "$pid"
wait_end 100 "$pid" || fail "sans copie possible, le programme ne s'est pas arrêté"
pid=""
[ "$status" -eq 0 ] || fail "sans copie possible, statut de fin $status"
[ "$(cat "$tmp/data/Tarvelle")" = "pas un dossier" ] || fail "le fichier à la place du dossier a changé"

# A lock that cannot be taken (a folder stands where its file would be): the
# start says why in the error box too, as it may have no error output to read,
# and ends with status 1 once the box is closed, with no window of its own.
rm "$tmp/bin/memo.lock"
mkdir "$tmp/bin/memo.lock"
"$tmp/bin/memo" >"$tmp/refused.out" 2>"$tmp/refused.err" &
pid=$!
box="$(wait_window 100 '^memo$')" || fail "verrou inutilisable : pas de message d'erreur ($(cat "$tmp/refused.err"))"
kill -0 "$pid" 2>/dev/null || fail "verrou inutilisable : le programme n'attend pas la fermeture du message"
sleep 0.3
import -window root "$artifacts/instance-tray-verrou-inutilisable.png"
for window in $(xdotool search --onlyvisible --class memo 2>/dev/null || true); do
    xwininfo -id "$window" | grep -q 'Width: 593' && fail "verrou inutilisable : la fenêtre principale est apparue"
done
xdotool windowfocus --sync "$box" key Return
wait_end 100 "$pid" || fail "verrou inutilisable : le programme ne s'arrête pas après le message"
pid=""
[ "$status" -eq 1 ] || fail "verrou inutilisable : statut de fin $status"
[ ! -s "$tmp/refused.out" ] || fail "verrou inutilisable : $(cat "$tmp/refused.out")"
[ "$(wc -l <"$tmp/refused.err")" -eq 1 ] &&
    grep -qF "memo : impossible de vérifier qu'aucun autre memo n'utilise ce dossier de programme (le verrou « $tmp/bin/memo.lock » n'est pas un fichier ordinaire) ; le programme ne démarre pas." \
        "$tmp/refused.err" || fail "verrou inutilisable : message : $(cat "$tmp/refused.err")"
[ -d "$tmp/bin/memo.lock" ] && [ -z "$(ls -A "$tmp/bin/memo.lock")" ] || fail "verrou inutilisable : le dossier a changé"
echo "ok"
