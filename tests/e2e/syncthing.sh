#!/usr/bin/env bash
# syncthing.sh MEMO MAKESTORE ARTIFACTS REGSERVER ZORBIN
# Two memo program folders, each with settings of its own, share their memos
# through two Syncthing instances on this machine that speak only on
# 127.0.0.1, under the X display that with-display.sh provides. Text typed
# and saved in one window reaches the other's store and is painted there;
# edits made on both while one Syncthing is stopped are both kept once it
# runs again. Prints the times from a save to the other's store and paint.
set -euo pipefail

source "$(dirname "$0")/program.sh"
here="$(cd "$(dirname "$0")" && pwd)"
command -v syncthing >/dev/null || fail "syncthing n'est pas installé (scripts/setup.sh)"

# The second computer: a program folder, settings and data of its own.
two="$tmp/two"
mkdir -p "$two/bin" "$two/config" "$two/data"
cp "$memo" "$two/bin/memo"
ln -s "$(readlink -f "$tmp/lib")" "$two/lib"
"$makestore" "$two/bin/Memo.mdb"
XDG_DATA_HOME="$two/data" "$regserver" "$zorbin" >/dev/null

sqlite3 "$tmp/bin/Memo.mdb" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Maison', 1);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (1, 1, 'Courses', 'pain', '2026-12-01 10:00:00', '2026-12-01 10:00:00', 1);"
for config in "$tmp/config" "$two/config"; do
    mkdir -p "$config/Tarvelle"
    printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=0\nIndexCurrentMemo=0\n' \
        >"$config/Tarvelle/Tarvelle.ini"
done

python3 "$here/syncthing-pair.py" "$tmp/st" "$tmp/partage-a" "$tmp/partage-b" >/dev/null
declare -A st_pid=()
start_syncthing() {
    STNOUPGRADE=1 syncthing serve --home "$tmp/st/st-$1" --no-browser --no-restart \
        --logfile="$tmp/syncthing-$1.log" >"$tmp/syncthing-$1.out" 2>&1 &
    st_pid[$1]=$!
    cleanup_steps+=("kill ${st_pid[$1]}")
}
stop_syncthing() {
    kill "${st_pid[$1]}"
    wait "${st_pid[$1]}" 2>/dev/null || true
}
start_syncthing a
start_syncthing b

# Chosen before the start, as a user does once.
XDG_CONFIG_HOME="$tmp/config" "$tmp/bin/memo" --sync-folder "$tmp/partage-a" >/dev/null ||
    fail "--sync-folder refusé"
XDG_CONFIG_HOME="$two/config" "$two/bin/memo" --sync-folder "$tmp/partage-b" >/dev/null ||
    fail "--sync-folder refusé"
grep -qx "SyncFolder=$tmp/partage-a" "$tmp/config/Tarvelle/Tarvelle.ini" ||
    fail "le dossier n'est pas dans les réglages"

# The main window of process $1.
main_of() {
    local id
    for _ in $(seq 100); do
        for id in $(xdotool search --onlyvisible --class memo 2>/dev/null || true); do
            if xwininfo -id "$id" | grep -q 'Width: 593' &&
                xprop -id "$id" _NET_WM_PID | grep -q "= $1\$"; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}
"$tmp/bin/memo" >"$tmp/memo-a.log" 2>&1 &
pid_a=$!
cleanup_steps+=("kill -KILL $pid_a")
XDG_CONFIG_HOME="$two/config" XDG_DATA_HOME="$two/data" "$two/bin/memo" >"$tmp/memo-b.log" 2>&1 &
pid_b=$!
cleanup_steps+=("kill -KILL $pid_b")
win_a="$(main_of "$pid_a")" || fail "la fenêtre de A n'est pas apparue"
win_b="$(main_of "$pid_b")" || fail "la fenêtre de B n'est pas apparue"
wait_still "$win_a" && wait_still "$win_b" || fail "les fenêtres ne s'arrêtent pas"
# Side by side, so that a click meant for one never lands on the other.
place() {
    for _ in $(seq 20); do
        xdotool windowmove "$1" "$2" "$3"
        sleep 0.2
        xdotool getwindowgeometry "$1" | grep -q "Position: $2,$3 " && return 0
    done
    fail "la fenêtre $1 ne va pas en $2,$3 : $(xdotool getwindowgeometry "$1")"
}
place "$win_a" 0 0
place "$win_b" 640 0

store_a="$tmp/bin/Memo.mdb"
store_b="$two/bin/Memo.mdb"
query() { sqlite3 -cmd ".timeout 2000" "$1" "$2"; }
# Waits up to $1 seconds for query $3 on store $2 to give $4.
wait_store() {
    local tries=$(($1 * 20))
    for _ in $(seq "$tries"); do
        [ "$(query "$2" "$3")" = "$4" ] && return 0
        sleep 0.05
    done
    return 1
}
now_ms() { date +%s%3N; }
shot() { import -window "$1" png:- 2>/dev/null | md5sum; }

# Joined: B shows A's memo, selected in its list. Under load the two instances may
# take 20 s and more to agree on their connection, before any file moves.
wait_store 120 "$store_b" "SELECT Memo FROM Memos WHERE NomMemo = 'Courses'" pain ||
    fail "B n'a pas reçu les mémos de A"
sleep 1

# A save in A: text typed into the box, then the focus on the memos' list.
type_and_save() {
    xdotool windowraise "$1" windowfocus --sync "$1"
    xdotool mousemove --window "$1" 100 430 click 1
    sleep 0.3
    xdotool key ctrl+End
    xdotool type --delay 30 "$2"
    sleep 0.3
    xdotool mousemove --window "$1" 220 239 click 1
}
# B's focus away from its box, so that nothing blinks in its picture.
xdotool windowfocus --sync "$win_b" mousemove --window "$win_b" 220 239 click 1
sleep 0.5
before="$(shot "$win_b")"
type_and_save "$win_a" " et lait"
saved="$(now_ms)"
wait_store 10 "$store_a" "SELECT Memo FROM Memos WHERE NomMemo = 'Courses'" "pain et lait " ||
    { import -window root "$artifacts/syncthing-unsaved.png"; fail "A n'a pas enregistré : $(query "$store_a" "SELECT Memo FROM Memos")"; }
wait_store 60 "$store_b" "SELECT Memo FROM Memos WHERE NomMemo = 'Courses'" "pain et lait " ||
    fail "la modification n'est pas arrivée dans B"
stored_b="$(now_ms)"
painted=""
for _ in $(seq 100); do
    if [ "$(shot "$win_b")" != "$before" ]; then painted="$(now_ms)"; break; fi
    sleep 0.05
done
[ -n "$painted" ] || fail "la fenêtre de B n'a pas changé"
import -window "$win_b" "$artifacts/syncthing-b-after-save.png"

# Both edit while B's Syncthing is stopped.
stop_syncthing b
type_and_save "$win_a" " de A"
type_and_save "$win_b" " de B"
wait_store 10 "$store_a" "SELECT count(*) FROM Memos WHERE Memo LIKE '% de A '" 1 || {
    import -window root "$artifacts/syncthing-unsaved.png"
    fail "A n'a pas enregistré la seconde fois : $(query "$store_a" "SELECT Memo FROM Memos")"
}
wait_store 10 "$store_b" "SELECT count(*) FROM Memos WHERE Memo LIKE '% de B '" 1 || fail "B n'a pas enregistré"
start_syncthing b
for store in "$store_a" "$store_b"; do
    wait_store 120 "$store" "SELECT count(*) FROM Memos WHERE Memo LIKE '% de A ' OR Memo LIKE '% de B '" 2 ||
        fail "les deux textes ne sont pas gardés dans $store : $(query "$store" "SELECT NomMemo, Memo FROM Memos")"
done
[ "$(query "$store_a" "SELECT NomMemo, Memo FROM Memos ORDER BY NomMemo")" = \
  "$(query "$store_b" "SELECT NomMemo, Memo FROM Memos ORDER BY NomMemo")" ] ||
    fail "les deux ordinateurs diffèrent"
query "$store_a" "SELECT NomMemo FROM Memos" | grep -q " (conflit du " ||
    fail "pas de copie de conflit : $(query "$store_a" "SELECT NomMemo FROM Memos")"
import -window root "$artifacts/syncthing-both-kept.png"

# Given up while memo runs: the running one stops sharing at once.
XDG_CONFIG_HOME="$tmp/config" "$tmp/bin/memo" --sync-folder "" >/dev/null ||
    fail "--sync-folder \"\" refusé"
wait_store 10 "$store_a" "SELECT Actif || '/' || (SELECT count(*) FROM SyncIds) FROM SyncPoste" 0/0 ||
    fail "A partage encore : $(query "$store_a" "SELECT Actif FROM SyncPoste")"
echo "enregistrement dans A → base de B : $((stored_b - saved)) ms ; → affichage dans B : $((painted - saved)) ms"
kill -TERM "$pid_a" "$pid_b"
wait_end 100 "$pid_a" && wait_end 100 "$pid_b" || fail "les programmes ne se sont pas arrêtés"
echo "ok"
