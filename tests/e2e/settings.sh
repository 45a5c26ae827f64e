#!/usr/bin/env bash
# settings.sh MEMO MAKESTORE ARTIFACTS REGSERVER ZORBIN
# The built program with settings it cannot save or read, under the X display
# that with-display.sh provides: each time the error box comes, the program
# ends as it should (never aborting), and the settings file is left as it was.
set -euo pipefail

source "$(dirname "$0")/program.sh"

sqlite3 "$tmp/bin/Memo.mdb" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Maison', 1);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (1, 1, 'Clés', 'sous le pot ', '2024-03-01 08:00:00', '2024-03-01 08:00:00', 1);"
mkdir -p "$(dirname "$settings")"

# Answers the error box (titled with the program's name) and waits until it
# has gone; $1 names the step.
answer_box() {
    local box
    box="$(wait_window 100 '^memo$')" || fail "$1 : pas de boîte d'erreur"
    sleep 0.3
    import -window root "$artifacts/settings-$1.png"
    xdotool windowfocus --sync "$box" key Return
    for _ in $(seq 50); do
        xwininfo -id "$box" 2>/dev/null | grep -q 'IsViewable' || return 0
        sleep 0.1
    done
    fail "$1 : la boîte d'erreur ne se ferme pas"
}

# The program ended by itself within ten seconds with status $2, without
# aborting.
expect_end() {
    wait_end 100 "$pid" || fail "$1 : le programme ne s'est pas arrêté"
    pid=""
    [ "$status" -eq "$2" ] || fail "$1 : statut de fin $status au lieu de $2"
    ! grep -q "terminate called" "$tmp/$1.log" || fail "$1 : $(cat "$tmp/$1.log")"
}

# 1. A remembered theme the store no longer has, in a settings file that cannot
# be written: the error about the position, then the error of the unload that
# could not save, then the program ends with a failure status.
printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=4\nIndexCurrentMemo=0\n' >"$settings"
chmod 0400 "$settings"
cp "$settings" "$tmp/before.ini"
"$tmp/bin/memo" >"$tmp/stale-readonly.log" 2>&1 &
pid=$!
answer_box stale-position
answer_box stale-unload
expect_end stale-readonly 1
cmp -s "$settings" "$tmp/before.ini" || fail "réglages modifiés : $(cat "$settings")"

# 2. SIGTERM while the settings file cannot be written: the error box, then the
# program ends as after any close from outside.
chmod 0600 "$settings"
printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=0\nIndexCurrentMemo=0\n' >"$settings"
"$tmp/bin/memo" >"$tmp/sigterm-readonly.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "SIGTERM : la fenêtre principale n'est pas apparue"
wait_still "$main" || fail "SIGTERM : la fenêtre ne s'arrête pas"
chmod 0400 "$settings"
cp "$settings" "$tmp/before.ini"
kill -TERM "$pid"
answer_box sigterm-unload
expect_end sigterm-readonly 0
cmp -s "$settings" "$tmp/before.ini" || fail "réglages modifiés : $(cat "$settings")"

# 3. A folder in the settings file's place: the error box at start, the program
# ends, the folder stays as it was and nothing is created beside it.
chmod 0600 "$settings"
rm "$settings"
mkdir -p "$settings/dedans"
"$tmp/bin/memo" >"$tmp/folder.log" 2>&1 &
pid=$!
answer_box folder
expect_end folder 1
[ -d "$settings/dedans" ] || fail "le dossier à la place des réglages a changé"
[ "$(ls -A "$(dirname "$settings")")" = "Tarvelle.ini" ] ||
    fail "fichiers créés : $(ls -A "$(dirname "$settings")")"
echo "ok"
