#!/usr/bin/env bash
# damage.sh MEMO MAKESTORE ARTIFACTS REGSERVER ZORBIN
# Under the X display that with-display.sh provides: a store that memo closed
# at its end opens at the next start without a pass over every page; at the
# first start of a day that pass runs once the window is up, and damage it
# finds (here a page that no opening reads, spoilt under a record that still
# describes the file, as the disk itself would spoil it) is told once in the
# error box; nothing more is written, no copy is made, and the next start
# refuses the store.
set -euo pipefail

source "$(dirname "$0")/program.sh"

export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
sqlite3 "$tmp/bin/Memo.mdb" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Maison', 1), (2, 'Archives', 2);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (1, 1, 'Clés', 'sous le pot ', '2024-03-01 08:00:00', '2024-03-01 08:00:00', 1),
        (2, 2, 'Ancien', printf('%.40000c', 'y'), '2024-03-01 08:00:00', '2024-03-01 08:00:00', 1);"
mkdir -p "$(dirname "$settings")"
printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=0\nIndexCurrentMemo=0\n' >"$settings"

real="$(realpath "$tmp/bin")"
copies="$tmp/data/Tarvelle/sauvegardes/bin-$(printf '%s' "$real" | sha256sum | cut -c1-8)"
content() { sqlite3 "$tmp/bin/Memo.mdb" "SELECT Memo FROM Memos WHERE IdMemo = 1"; }
records() { ls -A "$copies" | grep '^\.fermeture-Memo\.mdb-' || true; }

# Answers the error box (titled with the program's name), once its picture is
# taken as $1, and waits until it has gone.
answer_box() {
    local box
    box="$(wait_window 100 '^memo$')" || fail "$1 : pas de boîte d'erreur"
    sleep 0.3
    import -window root "$artifacts/damage-$1.png"
    xdotool windowfocus --sync "$box" key Return
    for _ in $(seq 50); do
        xwininfo -id "$box" 2>/dev/null | grep -q 'IsViewable' || return 0
        sleep 0.1
    done
    fail "$1 : la boîte d'erreur ne se ferme pas"
}

quit() {
    "$tmp/bin/memo" --quit >>"$tmp/quit.log" 2>&1 &
}

# 1. A first start, ended by memo --quit: the store's file is recorded.
"$tmp/bin/memo" >"$tmp/first.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "1re fois : la fenêtre principale n'est pas apparue"
wait_still "$main" || fail "1re fois : la fenêtre ne s'arrête pas"
quit
wait_end 200 "$pid" || fail "1re fois : le programme ne s'est pas arrêté"
pid=""
[ "$status" -eq 0 ] || fail "1re fois : statut de fin $status"
[ -n "$(records)" ] || fail "aucune trace de la fermeture : $(ls -A "$copies")"
ls "$copies"/Memo-*.mdb >/dev/null || fail "pas de copie du jour"

# 2. A page of the long memo spoilt, the record made to describe the file as
# it is now; the day's copy gone, as on the next day.
page="$(sqlite3 "$tmp/bin/Memo.mdb" \
    "SELECT min(pageno) FROM dbstat WHERE name = 'Memos' AND pagetype = 'overflow'")"
python3 - "$tmp/bin/Memo.mdb" "$copies/$(records)" "$page" <<'PY'
import os, sys
store, record, page = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(store, "r+b") as f:
    f.seek((page - 1) * 4096)
    f.write(b"\xff" * 4)
with open(store, "rb") as f:
    header = f.read(100)
s = os.stat(store)
with open(record, "w") as f:
    f.write("signature de fichier 1\nappareil %d\ninode %d\ntaille %d\ncontenu %d\netat %d\n"
            "entete %s\n" % (s.st_dev, s.st_ino, s.st_size, s.st_mtime_ns, s.st_ctime_ns,
                             header.hex()))
PY
rm "$copies"/Memo-*.mdb

# 3. The window comes, then the error box says what the day's check found.
"$tmp/bin/memo" >"$tmp/damaged.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "la fenêtre principale n'est pas apparue sur la base abîmée"
answer_box notice
grep -q "copie du jour non faite, la base de mémos est endommagée" "$tmp/damaged.log" ||
    fail "rien sur la sortie d'erreur"
! ls "$copies"/Memo-*.mdb >/dev/null 2>&1 || fail "copie faite d'une base abîmée"

# 4. An edit is refused, and stays in the box; at the end, its save is
# refused again.
wait_still "$main" || fail "la fenêtre ne s'arrête pas"
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 100 430 click 1
sleep 0.2
xdotool key End
xdotool type --delay 20 " et mardi"
xdotool key Tab
answer_box refused
[ "$(content)" = "sous le pot " ] || fail "écrit dans la base abîmée : $(content)"
quit
answer_box unload
wait_end 200 "$pid" || fail "le programme ne s'est pas arrêté"
pid=""
[ "$(content)" = "sous le pot " ] || fail "écrit dans la base abîmée à la fin : $(content)"
[ -z "$(records)" ] || fail "fermeture de la base abîmée gardée : $(records)"

# 5. The next start reads every page, and refuses the store.
"$tmp/bin/memo" >"$tmp/refused.log" 2>&1 &
pid=$!
answer_box refused-at-start
wait_end 100 "$pid" || fail "le programme ne s'est pas arrêté après le refus"
pid=""
[ "$status" -eq 1 ] || fail "statut de fin $status après le refus"
echo "ok"
