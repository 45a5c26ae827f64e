#!/usr/bin/env bash
# unedited.sh MEMO MAKESTORE ARTIFACTS REGSERVER ZORBIN
# What runs of the built program that end with SIGTERM leave of the memo they
# show, under the X display that with-display.sh provides. A memo nobody
# edited stays as it was stored, byte for byte and dates included, through ten
# starts, whether the content box had the focus or not: plain text, and
# contents the box cannot show as they are (a NUL byte inside, a blob, text
# that is not UTF-8). An edit typed just before the SIGTERM is written.
set -euo pipefail

source "$(dirname "$0")/program.sh"

sqlite3 "$tmp/bin/Memo.mdb" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Maison', 1);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (1, 1, 'Garage', 'Rappeler le garage avant midi.', '2024-01-02 10:00:00',
            '2024-01-02 11:00:00', 1),
        (2, 1, 'Nul', CAST('avant' || char(0) || 'apres' AS TEXT), '2024-01-03 10:00:00',
            '2024-01-03 11:00:00', 2),
        (3, 1, 'Blob', X'00FF10', '2024-01-04 10:00:00', '2024-01-04 11:00:00', 3),
        (4, 1, 'Invalide', CAST(X'61FF62C3' AS TEXT), '2024-01-05 10:00:00',
            '2024-01-05 11:00:00', 4);"

# Every memo as the store holds it, bytes and dates.
dump() {
    sqlite3 "$tmp/bin/Memo.mdb" "SELECT IdMemo, typeof(Memo), hex(Memo), DateCrMemo, DateLastMMemo
                                 FROM Memos ORDER BY IdMemo;"
}
stored="$(dump)"
grep -q "^2|text|6176616E74006170726573|" <<<"$stored" || fail "base mal préparée : $stored"

# The time of the last key or button press that the main window $main took.
user_time() {
    xprop -id "$main" _NET_WM_USER_TIME 2>/dev/null | awk '{ print $NF }'
}

# Sends one key or click (xdotool's arguments) and waits until the program has
# taken it, so that a signal sent next comes after it.
send() {
    local before
    before="$(user_time)"
    xdotool "$@"
    for _ in $(seq 100); do
        [ "$(user_time)" != "$before" ] && return 0
        sleep 0.05
    done
    fail "$run : l'entrée « $* » n'est pas arrivée"
}

# Starts the program on the memo at position $1 of the theme; the main window's
# id in $main.
start() {
    mkdir -p "$(dirname "$settings")"
    printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=0\nIndexCurrentMemo=%s\n' \
        "$1" >"$settings"
    "$tmp/bin/memo" >"$tmp/$run.log" 2>&1 &
    pid=$!
    main="$(wait_main)" || fail "$run : la fenêtre principale n'est pas apparue"
    wait_still "$main" || fail "$run : la fenêtre ne s'arrête pas"
    xdotool windowfocus --sync "$main"
}

# Into the content box, 16, 400 pixels into the window.
click_box() {
    send mousemove --window "$main" 100 430 click 1
}

# SIGTERM; the program ends with status 0 having saved the positions 0 and $1.
stop() {
    kill -TERM "$pid"
    wait_end 100 "$pid" || fail "$run : le programme ne s'est pas arrêté"
    pid=""
    [ "$status" -eq 0 ] || fail "$run : statut de fin $status"
    grep -qx "IndexCurrentMemo=$1" "$settings" || fail "$run : positions non enregistrées"
}

for memo in 0 1 2 3; do
    for i in $(seq 10); do
        run="memo$memo-$i"
        start "$memo"
        # Every other run the box holds the focus when the window goes.
        if [ $((i % 2)) -eq 0 ]; then
            click_box
        fi
        if [ "$memo$i" = 02 ]; then import -window root "$artifacts/unedited-shown.png"; fi
        stop "$memo"
        [ "$(dump)" = "$stored" ] || fail "$run : un mémo non modifié a changé :
$(dump)
au lieu de :
$stored"
    done
done

# Typed into the box, with the SIGTERM right after the last key.
run=typed
start 0
click_box
send key End
for key in space e t space v i t e; do send key "$key"; done
stop 0
content="$(sqlite3 "$tmp/bin/Memo.mdb" "SELECT Memo FROM Memos WHERE IdMemo = 1;")"
[ "$content" = "Rappeler le garage avant midi. et vite " ] ||
    fail "typed : l'édition est perdue : [$content]"
changed="$(sqlite3 "$tmp/bin/Memo.mdb" "SELECT DateLastMMemo FROM Memos WHERE IdMemo = 1;")"
[ "$changed" != "2024-01-02 11:00:00" ] || fail "typed : date de modification inchangée"
[ "$(dump | sed 1d)" = "$(sed 1d <<<"$stored")" ] || fail "typed : un autre mémo a changé : $(dump)"
echo "ok"
