#!/usr/bin/env bash
# restore.sh MEMO MAKESTORE ARTIFACTS REGSERVER ZORBIN
# Putting a copy of the store back with `memo --restore FILE`, under the X
# display that with-display.sh provides: refused while a memo runs on the
# program folder, and for a file that is no store, leaving the store as it
# was; otherwise the copy takes the store's place, the store it replaces is
# kept with the daily copies of that program folder, the journal files beside
# it go, memo starts on the copy, and the store kept can be put back in its
# turn. A second program folder of the same name, started the same day
# through a link, gets a daily copy of its own, and keeps its store replaced
# with it. The command itself needs no display.
set -euo pipefail

source "$(dirname "$0")/program.sh"

export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
store="$tmp/bin/Memo.mdb"
sqlite3 "$store" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Maison', 1);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (1, 1, 'Clés', 'sous le pot ', '2024-03-01 08:00:00', '2024-03-01 08:00:00', 1);"
copy="$tmp/copie du 5 mars.mdb"
"$makestore" "$copy"
sqlite3 "$copy" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Bureau', 1);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (1, 1, 'Agenda', 'réunion lundi ', '2024-03-05 09:00:00', '2024-03-05 09:00:00', 1);"
mkdir -p "$(dirname "$settings")"
printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=0\nIndexCurrentMemo=0\n' >"$settings"

memos() { sqlite3 "$1" "SELECT group_concat(NomTheme || '/' || NomMemo || '/' || Memo, ';')
                        FROM Memos JOIN Themes USING (IdTheme);"; }
# The folder of the daily copies of a program folder: its last name, and the
# first 8 hex digits of the SHA-256 of its real path.
copies_of() {
    local real
    real="$(realpath "$1")"
    printf '%s/Tarvelle/sauvegardes/%s-%s' "$XDG_DATA_HOME" "$(basename "$real")" \
        "$(printf '%s' "$real" | sha256sum | cut -c1-8)"
}
# The day's copy in a folder, read on both sides of the start should midnight
# pass in between; nothing when there is none.
day_copy() {
    local day
    for day in "$(date +%F)" "$(date -d yesterday +%F)"; do
        [ -f "$1/Memo-$day.mdb" ] && { echo "$1/Memo-$day.mdb"; return; }
    done
    true
}
program="$tmp/bin/memo"
restore() {
    set +e
    env -u DISPLAY "$program" --restore "$@" >"$tmp/restore.out" 2>"$tmp/restore.err"
    status=$?
    set -e
}
cp "$store" "$tmp/store.before"

# --- Wrong use: the file is missing, or comes with another argument. --------
for args in "" "'$copy' de-trop"; do
    eval "restore $args"
    [ "$status" = 2 ] || fail "--restore $args : statut $status"
    grep -qF "memo : --restore attend un seul argument" "$tmp/restore.err" ||
        fail "--restore $args : $(cat "$tmp/restore.err")"
done

# --- Refused while a memo runs on the program folder. -----------------------
"$tmp/bin/memo" >"$tmp/memo.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "pas de fenêtre"
wait_still "$main" || fail "la fenêtre ne s'arrête pas"
restore "$copy"
[ "$status" = 1 ] || fail "pendant que memo tourne : statut $status"
[ "$(cat "$tmp/restore.err")" = "memo : un autre memo est déjà lancé depuis le dossier « $tmp/bin » ; la copie n'est pas mise en place." ] ||
    fail "pendant que memo tourne : $(cat "$tmp/restore.err")"
kill -TERM "$pid"
wait_end 100 "$pid" || fail "memo ne s'arrête pas"
pid=""
[ "$(memos "$store")" = "Maison/Clés/sous le pot " ] || fail "base changée : $(memos "$store")"
cp "$store" "$tmp/store.before"
first_copy="$(day_copy "$(copies_of "$tmp/bin")")"
[ -n "$first_copy" ] || fail "pas de copie du jour : $(ls -laR "$XDG_DATA_HOME/Tarvelle" 2>&1)"

# --- Refused for a file that is no store: nothing changes. ------------------
printf 'pas une base\n' >"$tmp/texte.mdb"
printf 'journal sans rapport' >"$store-journal"
restore "$tmp/texte.mdb"
[ "$status" = 1 ] || fail "fichier qui n'est pas une base : statut $status"
grep -q "^memo : .*La base de mémos en place n'est pas changée\.$" "$tmp/restore.err" ||
    fail "fichier qui n'est pas une base : $(cat "$tmp/restore.err")"
cmp -s "$store" "$tmp/store.before" || fail "base changée par une copie refusée"
[ -f "$store-journal" ] || fail "journal retiré par une copie refusée"

# --- The copy put back: the store replaced is kept, its journal goes. -------
restore "$copy"
[ "$status" = 0 ] || fail "mise en place : statut $status, $(cat "$tmp/restore.err")"
grep -qF "est remplacée par la copie" "$tmp/restore.out" || fail "mise en place : $(cat "$tmp/restore.out")"
[ "$(memos "$store")" = "Bureau/Agenda/réunion lundi " ] || fail "base après la mise en place : $(memos "$store")"
for journal in "$store-journal" "$store-wal" "$store-shm"; do
    [ ! -e "$journal" ] || fail "$journal reste après la mise en place"
done
kept=("$(copies_of "$tmp/bin")"/Memo-avant-restauration-*.mdb)
[ "${#kept[@]}" = 1 ] && [ -f "${kept[0]}" ] || fail "base remplacée non gardée : ${kept[*]}"
grep -qF "${kept[0]}" "$tmp/restore.out" || fail "l'endroit de la base gardée n'est pas dit : $(cat "$tmp/restore.out")"
cmp -s "${kept[0]}" "$tmp/store.before" || fail "la base gardée n'est pas celle d'avant"
# The junk journal is no journal of the store: kept aside, and said so.
[ "$(cat "${kept[0]}-journal-non-repris")" = "journal sans rapport" ] ||
    fail "journal sans rapport non gardé à part : $(ls "$(dirname "${kept[0]}")")"
[ ! -e "${kept[0]}-journal" ] || fail "journal sans rapport gardé comme celui de la base"
grep -qF "est gardé à part dans « ${kept[0]}-journal-non-repris »" "$tmp/restore.out" ||
    fail "le journal gardé à part n'est pas dit : $(cat "$tmp/restore.out")"

# --- memo starts on the copy, without an error box. -------------------------
"$tmp/bin/memo" >"$tmp/memo.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "pas de fenêtre après la mise en place"
wait_still "$main" || fail "la fenêtre ne s'arrête pas après la mise en place"
[ -z "$(xdotool search --onlyvisible --name '^memo$' 2>/dev/null || true)" ] ||
    fail "une boîte d'erreur au démarrage sur la copie"
kill -TERM "$pid"
wait_end 100 "$pid" || fail "memo ne s'arrête pas après la mise en place"
pid=""
[ "$status" = 0 ] || fail "statut de fin $status sur la copie"
[ "$(memos "$store")" = "Bureau/Agenda/réunion lundi " ] || fail "base après un démarrage : $(memos "$store")"

# --- The store kept goes back in place in its turn, its memos with it. ------
restore "${kept[0]}"
[ "$status" = 0 ] || fail "remise de la base gardée : statut $status, $(cat "$tmp/restore.err")"
[ "$(memos "$store")" = "Maison/Clés/sous le pot " ] || fail "base après la remise : $(memos "$store")"

# --- Another program folder, also named bin, started the same day through a
# link, as from ~/.local/bin: a copy of the day of its own store. -----------
mkdir -p "$tmp/autre/bin" "$tmp/liens"
cp "$tmp/bin/memo" "$tmp/autre/bin/memo"
ln -s "$(readlink "$tmp/lib")" "$tmp/autre/lib"
ln -s "$tmp/autre/bin/memo" "$tmp/liens/memo"
other="$tmp/autre/bin/Memo.mdb"
"$makestore" "$other"
sqlite3 "$other" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Jardin', 1);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (1, 1, 'Graines', 'tomates ', '2024-03-01 08:00:00', '2024-03-01 08:00:00', 1);"
"$tmp/liens/memo" >"$tmp/other.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "pas de fenêtre pour l'autre dossier"
wait_still "$main" || fail "la fenêtre de l'autre dossier ne s'arrête pas"
kill -TERM "$pid"
wait_end 100 "$pid" || fail "l'autre memo ne s'arrête pas"
pid=""
[ "$(copies_of "$tmp/autre/bin")" != "$(copies_of "$tmp/bin")" ] || fail "un seul dossier de copies"
other_copy="$(day_copy "$(copies_of "$tmp/autre/bin")")"
[ -n "$other_copy" ] || fail "pas de copie du jour pour l'autre dossier : $(ls -laR "$XDG_DATA_HOME/Tarvelle" 2>&1)"
[ "$(stat -c %a "$(dirname "$other_copy")")" = 700 ] ||
    fail "droits du dossier des copies : $(stat -c %a "$(dirname "$other_copy")")"
[ "$(memos "$other_copy")" = "Jardin/Graines/tomates " ] || fail "copie de l'autre dossier : $(memos "$other_copy")"
[ "$(memos "$first_copy")" = "Maison/Clés/sous le pot " ] || fail "copie du premier dossier : $(memos "$first_copy")"
[ "$(ls -A "$XDG_DATA_HOME/Tarvelle/sauvegardes" | sort)" = "$(printf '%s\n' "$(basename "$(copies_of "$tmp/bin")")" "$(basename "$(copies_of "$tmp/autre/bin")")" | sort)" ] ||
    fail "dossiers des copies : $(ls -A "$XDG_DATA_HOME/Tarvelle/sauvegardes")"

# Put back through the link, the store replaced is kept with its own copies.
program="$tmp/liens/memo"
restore "$copy"
[ "$status" = 0 ] || fail "mise en place par le lien : statut $status, $(cat "$tmp/restore.err")"
[ "$(memos "$other")" = "Bureau/Agenda/réunion lundi " ] || fail "autre base après la mise en place : $(memos "$other")"
kept_there=("$(copies_of "$tmp/autre/bin")"/Memo-avant-restauration-*.mdb)
[ "${#kept_there[@]}" = 1 ] && [ -f "${kept_there[0]}" ] || fail "autre base remplacée non gardée : ${kept_there[*]}"
[ "$(memos "${kept_there[0]}")" = "Jardin/Graines/tomates " ] || fail "autre base gardée : $(memos "${kept_there[0]}")"
grep -qF "${kept_there[0]}" "$tmp/restore.out" || fail "l'endroit de l'autre base gardée n'est pas dit : $(cat "$tmp/restore.out")"
echo "ok"
