#!/usr/bin/env bash
# ending.sh MEMO MAKESTORE ARTIFACTS
# The ways a run of the built program ends from outside, under the X display
# that with-display.sh provides: SIGTERM, a second SIGTERM and the window
# manager's close while a box is open, and the X server going away. Each time
# the window's unload must have saved the list positions chosen during the run.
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

# Starts the program; its main window's id in $main.
start() {
    "$tmp/bin/memo" >"$tmp/$1.log" 2>&1 &
    pid=$!
    main="$(wait_main)" || fail "$1 : la fenêtre principale n'est pas apparue"
}

# Selects the second theme with the keyboard, as a user would.
select_second_theme() {
    xdotool windowfocus --sync "$main"
    # The first entry of the theme list, 160, 80 pixels into the window.
    xdotool mousemove --window "$main" 200 88 click 1
    sleep 0.2
    xdotool key Down
}

# Makes the memo list fail to read the store, selects the second theme and
# waits for the error box that the memo list then shows; its id in $box.
open_error_box() {
    sqlite3 "$tmp/bin/Memo.mdb" "ALTER TABLE Memos RENAME TO Ailleurs;"
    select_second_theme
    box="$(wait_window 100 '^memo$')" || fail "$1 : pas de message d'erreur"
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

# 1. SIGTERM while the error box is open: the box is answered, the window unloads.
prepare
start sigterm
open_error_box sigterm
kill -TERM "$pid"
expect_end sigterm 0 1 1

# 2. Two SIGTERMs in a row while the box is open: one unload, the program ends.
prepare
start twice
open_error_box twice
kill -TERM "$pid"
kill -TERM "$pid"
expect_end twice 0 1 1

# 3. The window manager closes the main window while the box blocks it (as at
# log-off): the toolkit alone would drop that close.
prepare
start wmclose
open_error_box wmclose
python3 "$here/wm-close.py" "$main"
expect_end wmclose 0 1 1

# 4. The X server goes away while the window is up: the unload still saves the
# positions, with nothing shown; the status tells of the failure. The server
# is the one that with-display.sh, this script's parent, started for it.
prepare
start display
select_second_theme
sleep 0.3
server="$(pgrep -P "$PPID" -x Xvfb)" || fail "serveur X introuvable"
kill -TERM "$server"
expect_end display 1 1 0
grep -q "X11 connection broke" "$tmp/display.log" || fail "fin sans perte de l'affichage"
echo "ok"
