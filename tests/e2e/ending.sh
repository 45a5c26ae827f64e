#!/usr/bin/env bash
# ending.sh MEMO MAKESTORE ARTIFACTS REGSERVER ZORBIN
# The ways a run of the built program ends from outside, under the X display
# that with-display.sh provides: SIGTERM, a second SIGTERM and the window
# manager's close while a question is open, SIGTERM while an input box or a
# dialog is open, and the X server going away. Each time the window's unload
# must have saved the list positions chosen during the run, and what the box
# or dialog held must not have been stored.
set -euo pipefail

source "$(dirname "$0")/program.sh"
here="$(cd "$(dirname "$0")" && pwd)"

# Two themes, Maison (two memos) and Travail (one), and settings that select
# the second memo of Maison.
prepare() {
    rm -f "$tmp/bin/Memo.mdb"
    "$makestore" "$tmp/bin/Memo.mdb"
    sqlite3 "$tmp/bin/Memo.mdb" "
        INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Maison', 1), (2, 'Travail', 2);
        INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
            (1, 1, 'Clés', 'sous le pot ', '2024-01-02 10:00:00', '2024-01-02 10:00:00', 1),
            (2, 1, 'Facture', 'à payer ', '2024-01-03 10:00:00', '2024-01-03 10:00:00', 2),
            (3, 2, 'Réunion', 'lundi ', '2024-01-04 10:00:00', '2024-01-04 10:00:00', 1);"
    mkdir -p "$(dirname "$settings")"
    printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=0\nIndexCurrentMemo=1\n' >"$settings"
}

# The memos of the store, one "id:title" a line.
memos() {
    sqlite3 "$tmp/bin/Memo.mdb" "SELECT IdMemo || ':' || NomMemo FROM Memos ORDER BY IdMemo;"
}

# Starts the program on a fresh store and selects the second theme (and so
# its only memo) with the keyboard, as a user would; the main window's id in
# $main.
start() {
    prepare
    "$tmp/bin/memo" >"$tmp/$1.log" 2>&1 &
    pid=$!
    main="$(wait_main)" || fail "$1 : la fenêtre principale n'est pas apparue"
    wait_still "$main" || fail "$1 : la fenêtre ne s'arrête pas"
    xdotool windowfocus --sync "$main"
    # The first entry of the theme list, 160, 80 pixels into the window.
    xdotool mousemove --window "$main" 200 88 click 1
    sleep 0.2
    xdotool key Down
    sleep 0.3
}

# Clicks the command button centred at $2, $3 in the window and waits for the
# box or dialog titled $4; its id in $box.
open_box() {
    xdotool mousemove --window "$main" "$2" "$3" click 1
    box="$(wait_window 100 "$4")" || fail "$1 : pas de fenêtre « $4 »"
    sleep 0.2
}

# The program ended within ten seconds with status $2, having saved the theme
# position $3 and the memo position $4.
expect_end() {
    local name="$1" expected="$2" theme="$3" memo="$4"
    wait_end 100 "$pid" || fail "$name : le programme ne s'est pas arrêté"
    pid=""
    [ "$status" -eq "$expected" ] || fail "$name : statut de fin $status"
    grep -qx "IndexCurrentTheme=$theme" "$settings" && grep -qx "IndexCurrentMemo=$memo" "$settings" ||
        fail "$name : positions non enregistrées : $(cat "$settings")"
}

unchanged="1:Clés
2:Facture
3:Réunion"

# 1. SIGTERM while the question "delete this memo?" is open: answered Non, the
# memo stays, the window unloads.
start sigterm
open_box sigterm 48 324 '^Supprimer un mémo$'
import -window root "$artifacts/ending-question.png"
kill -TERM "$pid"
expect_end sigterm 0 1 0
[ "$(memos)" = "$unchanged" ] || fail "sigterm : la base a changé : $(memos)"

# 2. Two SIGTERMs in a row while the question is open: one unload, the end.
start twice
open_box twice 48 324 '^Supprimer un mémo$'
kill -TERM "$pid"
kill -TERM "$pid"
expect_end twice 0 1 0
[ "$(memos)" = "$unchanged" ] || fail "twice : la base a changé : $(memos)"

# 3. The window manager closes the main window while the question blocks it
# (as at log-off): the toolkit alone would drop that close.
start wmclose
open_box wmclose 48 324 '^Supprimer un mémo$'
python3 "$here/wm-close.py" "$main"
expect_end wmclose 0 1 0
[ "$(memos)" = "$unchanged" ] || fail "wmclose : la base a changé : $(memos)"

# 4. SIGTERM while the rename box holds a name half typed: nothing renamed.
start rename
open_box rename 120 324 '^Renommer un mémo$'
xdotool type --delay 20 "Reunion du mardi"
kill -TERM "$pid"
expect_end rename 0 1 0
[ "$(memos)" = "$unchanged" ] || fail "rename : la base a changé : $(memos)"

# 5. SIGTERM while the add-memo dialog holds a title: no memo added.
start add
open_box add 48 260 '^Ajouter un mémo$'
xdotool type --delay 20 "Courses"
import -window root "$artifacts/ending-dialog.png"
kill -TERM "$pid"
expect_end add 0 1 0
[ "$(memos)" = "$unchanged" ] || fail "add : la base a changé : $(memos)"

# 6. The X server goes away while the window is up and an edit is pending:
# the unload still writes the edit and saves the positions, with nothing
# shown; the status tells of the failure. The server is the one that
# with-display.sh, this script's parent, started for this script.
start display
# Into the content box, 16, 400 pixels into the window, without leaving it.
xdotool mousemove --window "$main" 100 430 click 1
sleep 0.2
xdotool key End
xdotool type --delay 20 " et mardi"
sleep 0.3
server="$(pgrep -P "$PPID" -x Xvfb)" || fail "serveur X introuvable"
kill -TERM "$server"
expect_end display 1 1 0
grep -q "X11 connection broke" "$tmp/display.log" || fail "fin sans perte de l'affichage"
content="$(sqlite3 "$tmp/bin/Memo.mdb" "SELECT Memo FROM Memos WHERE IdMemo = 3;")"
[ "$content" = "lundi  et mardi " ] || fail "display : l'édition en cours est perdue : [$content]"
echo "ok"
