#!/usr/bin/env bash
# startup.sh MEMO MAKESTORE ARTIFACTS REGSERVER ZORBIN
# Runs the built program as a user would meet it the first time, under the X
# display that with-display.sh provides: a program folder of its own with a
# fresh store, fresh settings, the greeting answered, the main window looked
# at, then SIGTERM; positions chosen by the user kept across a SIGTERM. Also
# checks the start without any display, with a display where no server
# answers, and with no store.
set -euo pipefail

source "$(dirname "$0")/program.sh"

# 1. No display at all: one line on stderr, a failure status, nothing else.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tmp/bin/memo" >"$tmp/nodisplay.out" 2>"$tmp/nodisplay.err"
status=$?
set -e
[ "$status" -ne 0 ] || fail "sans affichage, le programme a réussi"
[ "$(wc -l <"$tmp/nodisplay.err")" -eq 1 ] || fail "sans affichage : $(cat "$tmp/nodisplay.err")"
grep -q "affichage" "$tmp/nodisplay.err" || fail "message sans affichage : $(cat "$tmp/nodisplay.err")"
[ ! -s "$tmp/nodisplay.out" ] || fail "sans affichage, sortie inattendue"
[ ! -e "$settings" ] || fail "sans affichage, des réglages ont été écrits"

# 1b. DISPLAY names a display where no server answers: the same kind of line.
# The number is held, unanswered, so that no server started beside this test
# takes it meanwhile.
python3 "$(dirname "$0")/hold-display.py" >"$tmp/held" &
holder=$!
cleanup_steps+=("kill $holder")
for _ in $(seq 50); do [ -s "$tmp/held" ] && break; sleep 0.1; done
nodisplay="$(cat "$tmp/held")"
[ -n "$nodisplay" ] || fail "aucun numéro d'affichage libre"
set +e
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$nodisplay" "$tmp/bin/memo" \
    >"$tmp/noserver.out" 2>"$tmp/noserver.err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "sans serveur, statut $status : $(cat "$tmp/noserver.err")"
[ "$(wc -l <"$tmp/noserver.err")" -eq 1 ] || fail "sans serveur : $(cat "$tmp/noserver.err")"
grep -q "^memo : .*affichage « :$nodisplay »" "$tmp/noserver.err" ||
    fail "message sans serveur : $(cat "$tmp/noserver.err")"
[ ! -s "$tmp/noserver.out" ] || fail "sans serveur, sortie inattendue"
[ ! -e "$settings" ] || fail "sans serveur, des réglages ont été écrits"
kill "$holder"

# 2. First start: the greeting, then the main window.
"$tmp/bin/memo" >"$tmp/memo.log" 2>&1 &
pid=$!
greeting="$(wait_window 100 '^Bienvenue dans le Tarvelle !$')" || fail "pas de message de bienvenue"
import -window root "$artifacts/startup-greeting.png"
xdotool windowfocus --sync "$greeting" key Return

main="$(wait_main)" || fail "la fenêtre principale n'est pas apparue"
# It slides in from the left and rests at the last step before the centre.
for _ in $(seq 50); do
    xwininfo -id "$main" | grep -q 'Absolute upper-left X:  340' && break
    sleep 0.1
done
xwininfo -id "$main" | grep -q 'Absolute upper-left X:  340' || fail "fenêtre mal placée : $(xwininfo -id "$main")"
xprop -id "$main" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "la fenêtre est dans la barre des tâches"
sleep 0.5 # let it paint
import -window root "$artifacts/startup-main.png"
# The Xvfb root is black: the window's face must not be.
pixel="$(convert "$artifacts/startup-main.png" -crop 1x1+360+600 -format '%[pixel:p{0,0}]' info:)"
case "$pixel" in
    *"(0,0,0)"*|black) fail "la fenêtre n'est pas dessinée ($pixel)" ;;
esac
grep -q '^FirstLaunch=0$' "$settings" || fail "FirstLaunch : $(cat "$settings")"

# 3. SIGTERM closes the window as a close from outside: positions saved, program ended.
kill -TERM "$pid"
wait_end 100 "$pid" || fail "le programme ne s'est pas arrêté après SIGTERM"
pid=""
[ "$status" -eq 0 ] || fail "statut de fin $status après SIGTERM"
for line in 'IndexCurrentTheme=-1' 'IndexCurrentMemo=-1' 'FirstLaunch=0'; do
    grep -qx "$line" "$settings" || fail "$line absent : $(cat "$settings")"
done
[ "$(stat -c %a "$settings")" = 600 ] || fail "droits du fichier de réglages : $(stat -c %a "$settings")"

# --- 3b. Positions chosen by the user survive a SIGTERM --------------------
# A program folder, store and settings of this case's own, so that the cases
# around it keep theirs. The user picks the second theme and its third memo;
# SIGTERM saves both positions; the next start selects them again, which the
# next SIGTERM proves by saving the same positions without any click.
own="$tmp/positions"
mkdir -p "$own/bin" "$own/config" "$own/data"
cp "$memo" "$own/bin/memo"
ln -s "$(readlink -f "$tmp/lib")" "$own/lib"
"$makestore" "$own/bin/Memo.mdb"
XDG_DATA_HOME="$own/data" "$regserver" "$zorbin" >/dev/null
sqlite3 "$own/bin/Memo.mdb" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Maison', 1), (2, 'Travail', 2);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (1, 1, 'Clés', 'sous le pot ', '2024-03-01 08:00:00', '2024-03-01 08:00:00', 1),
        (2, 2, 'Réunion', 'lundi ', '2024-03-02 09:00:00', '2024-03-02 09:00:00', 2),
        (3, 2, 'Badge', 'à renouveler ', '2024-03-03 10:00:00', '2024-03-03 10:00:00', 3),
        (4, 2, 'Congés', 'en août ', '2024-03-04 11:00:00', '2024-03-04 11:00:00', 4);"
own_settings="$own/config/Tarvelle/Tarvelle.ini"
mkdir -p "$(dirname "$own_settings")"
printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=0\nIndexCurrentMemo=0\n' >"$own_settings"

XDG_CONFIG_HOME="$own/config" XDG_DATA_HOME="$own/data" "$own/bin/memo" >"$tmp/positions.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "positions : la fenêtre principale n'est pas apparue"
wait_still "$main" || fail "positions : la fenêtre ne s'arrête pas"
# The lists stand at 160,80 (themes) and 160,232 (memos) inside the window:
# a click on the first entry, then the arrow keys.
xdotool mousemove --window "$main" 200 86 click 1
sleep 0.2
xdotool key Down
sleep 0.3
xdotool mousemove --window "$main" 200 238 click 1
sleep 0.2
xdotool key Down Down
sleep 0.5
import -window root "$artifacts/startup-positions-chosen.png"
kill -TERM "$pid"
wait_end 100 "$pid" || fail "positions : le programme ne s'est pas arrêté après SIGTERM"
pid=""
[ "$status" -eq 0 ] || fail "positions : statut de fin $status après SIGTERM"
for line in 'IndexCurrentTheme=1' 'IndexCurrentMemo=2'; do
    grep -qx "$line" "$own_settings" || fail "positions choisies non enregistrées ($line) : $(cat "$own_settings")"
done

XDG_CONFIG_HOME="$own/config" XDG_DATA_HOME="$own/data" "$own/bin/memo" >"$tmp/positions-again.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "positions : pas de fenêtre au démarrage suivant"
wait_still "$main" || fail "positions : la fenêtre ne s'arrête pas au démarrage suivant"
sleep 0.3
import -window root "$artifacts/startup-positions-restored.png"
kill -TERM "$pid"
wait_end 100 "$pid" || fail "positions : le programme ne s'est pas arrêté après le second SIGTERM"
pid=""
[ "$status" -eq 0 ] || fail "positions : statut de fin $status après le second SIGTERM"
for line in 'IndexCurrentTheme=1' 'IndexCurrentMemo=2'; do
    grep -qx "$line" "$own_settings" || fail "positions non rétablies au démarrage suivant ($line) : $(cat "$own_settings")"
done
# --- end of 3b --------------------------------------------------------------

# 4. A remembered theme that the store no longer has (a run that never unloaded):
# the error box, the program ends, and the next start begins afresh.
printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=3\nIndexCurrentMemo=0\n' >"$settings"
sqlite3 "$tmp/bin/Memo.mdb" "INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Courses', 1);"
"$tmp/bin/memo" >"$tmp/stale.log" 2>&1 &
pid=$!
box="$(wait_window 100 '^memo$')" || fail "pas de message d'erreur pour une position périmée"
xdotool windowfocus --sync "$box" key Return
wait_end 100 "$pid" || fail "le programme ne s'est pas arrêté après l'erreur"
pid=""
[ "$status" -ne 0 ] || fail "position périmée : le programme a réussi"
grep -qx 'IndexCurrentTheme=-1' "$settings" || fail "position périmée gardée : $(cat "$settings")"
"$tmp/bin/memo" >"$tmp/restart.log" 2>&1 &
pid=$!
# The positions saved as -1 read back quietly: the window comes up with the
# themes listed and none selected, and no error box.
main="$(wait_main)" || fail "pas de fenêtre au démarrage suivant : $(xdotool search --onlyvisible --name '^memo$' getwindowname 2>/dev/null || true)"
if xdotool search --onlyvisible --name '^memo$' >/dev/null 2>&1; then
    fail "message d'erreur au démarrage suivant"
fi
kill -TERM "$pid"
wait_end 100 "$pid" || fail "le programme ne s'est pas arrêté après SIGTERM"
pid=""

# 5. No store: the error box, then the program ends without writing anything.
rm -rf "$tmp/config"/*
rm "$tmp/bin/Memo.mdb"
"$tmp/bin/memo" >"$tmp/nostore.log" 2>&1 &
pid=$!
box="$(wait_window 100 '^memo$')" || fail "pas de message d'erreur sans base"
sleep 0.3
import -window root "$artifacts/startup-nostore.png"
xdotool windowfocus --sync "$box" key Return
wait_end 100 "$pid" || fail "le programme sans base ne s'est pas arrêté"
pid=""
[ "$status" -ne 0 ] || fail "sans base, le programme a réussi"
[ ! -e "$settings" ] || fail "sans base, des réglages ont été écrits : $(cat "$settings")"
[ ! -e "$tmp/bin/Memo.mdb" ] || fail "sans base, un fichier Memo.mdb a été créé"
echo "ok"
