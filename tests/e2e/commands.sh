#!/usr/bin/env bash
# commands.sh MEMO MAKESTORE ARTIFACTS REGSERVER ZORBIN
# The command line, under the X display and the notification area that
# with-display.sh --tray provides: --help and a wrong call, which need no
# display; a Wayland session without its X server; --toggle and --quit with
# no memo running, which change nothing; memo --tray, which docks its icon
# and keeps the window hidden until --toggle slides it in; --toggle, which
# hides it again; --quit, which ends the running memo as a close from outside
# (the edit in progress and the positions saved) before it returns, so that
# --restore can follow it at once; on a first launch, --tray greets the user,
# and a --quit sent meanwhile ends memo once the greeting is answered.
set -euo pipefail

source "$(dirname "$0")/program.sh"
here="$(cd "$(dirname "$0")" && pwd)"

export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
sqlite3 "$tmp/bin/Memo.mdb" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Maison', 1);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (1, 1, 'Clés', 'sous le pot ', '2024-03-01 08:00:00', '2024-03-01 08:00:00', 1);"
mkdir -p "$(dirname "$settings")"
printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=0\nIndexCurrentMemo=0\n' >"$settings"

# Every file under the test's folder but the commands' output, with its size
# and time: what a command that must change nothing is compared against.
out="$tmp/calls"
mkdir "$out"
snapshot() { find "$tmp" -path "$tmp/calls" -prune -o -printf '%p %y %s %T@\n' | sort; }

# Runs memo with the arguments after "--", with the environment changes
# before it (env's own arguments); its output in $tmp/calls/$1.out and .err,
# its status in $status.
call() {
    local name="$1"
    shift
    local changes=()
    while [ "$1" != -- ]; do changes+=("$1"); shift; done
    shift
    set +e
    env "${changes[@]}" timeout 60 "$tmp/bin/memo" "$@" >"$out/$name.out" 2>"$out/$name.err"
    status=$?
    set -e
}

lines() { wc -l <"$1"; }

# --- Help and wrong calls: no display needed, nothing changed. -------------
before="$(snapshot)"
# This program folder's own copies: its name and a hash of its real path.
copies="$tmp/data/Tarvelle/sauvegardes/bin-$(printf '%s' "$(realpath "$tmp/bin")" | sha256sum | cut -c1-8)"
for option in --help -h; do
    call help -u DISPLAY -- "$option"
    [ "$status" -eq 0 ] || fail "$option : statut $status : $(cat "$out/help.err")"
    [ ! -s "$out/help.err" ] || fail "$option : erreur : $(cat "$out/help.err")"
    for wanted in '--tray ' '--toggle ' '--quit ' '--restore FICHIER ' '-h, --help '; do
        grep -qF -- "  $wanted" "$out/help.out" || fail "$option : « $wanted » manque : $(cat "$out/help.out")"
    done
    grep -qxF "Copies quotidiennes de la base : $copies" "$out/help.out" ||
        fail "$option : dossier des copies : $(cat "$out/help.out")"
done

# Each wrong call: the argument named on the first line, the usage on the
# second, status 2.
while IFS='|' read -r named args; do
    eval "set -- $args"
    call wrong -u DISPLAY -- "$@"
    [ "$status" -eq 2 ] || fail "memo $args : statut $status"
    [ ! -s "$out/wrong.out" ] || fail "memo $args : sortie : $(cat "$out/wrong.out")"
    [ "$(lines "$out/wrong.err")" -eq 2 ] || fail "memo $args : $(cat "$out/wrong.err")"
    head -n1 "$out/wrong.err" | grep -q "^memo : .*« $named »" ||
        fail "memo $args : message : $(cat "$out/wrong.err")"
    sed -n 2p "$out/wrong.err" | grep -q '^Utilisation : memo \[--tray | --toggle | --quit' ||
        fail "memo $args : utilisation : $(cat "$out/wrong.err")"
done <<'EOF'
--inconnue|--inconnue
-x|-x
carnet.txt|carnet.txt
de-trop|--toggle de-trop
--quit|--tray --quit
--help|--quit --help
EOF

# A Wayland session with no X server beside it: one line that says what is
# missing and how to get it, status 1.
for args in "" --tray; do
    call wayland -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=wayland-test -- $args
    [ "$status" -eq 1 ] || fail "Wayland seul $args : statut $status : $(cat "$out/wayland.err")"
    [ ! -s "$out/wayland.out" ] || fail "Wayland seul $args : sortie : $(cat "$out/wayland.out")"
    [ "$(lines "$out/wayland.err")" -eq 1 ] &&
        grep -q '^memo : .*XWayland.*paquet xwayland' "$out/wayland.err" ||
        fail "Wayland seul $args : message : $(cat "$out/wayland.err")"
done

# --- No memo running: one line, status 1, nothing started or changed. ------
for option in --toggle --quit; do
    for display in "DISPLAY=$DISPLAY" "-u DISPLAY"; do
        # shellcheck disable=SC2086
        call none $display -- "$option"
        [ "$status" -eq 1 ] || fail "$option sans memo ($display) : statut $status"
        [ ! -s "$out/none.out" ] || fail "$option sans memo : sortie : $(cat "$out/none.out")"
        [ "$(cat "$out/none.err")" = "memo : aucun memo n'est lancé depuis le dossier « $tmp/bin »." ] ||
            fail "$option sans memo : message : $(cat "$out/none.err")"
    done
done
[ "$(snapshot)" = "$before" ] || fail "des fichiers ont changé : $(diff <(echo "$before") <(snapshot))"
[ -z "$(xdotool search --class memo 2>/dev/null || true)" ] || fail "une fenêtre de memo est apparue"

# --- memo --tray: the icon docked, the window hidden. ----------------------
docked() {
    python3 -c "import sys; sys.path.insert(0, sys.argv[1]); from xwindows import docked_icons
print(len(docked_icons('memo')))" "$here"
}
# Whether the main window (by its size) is on the screen.
main_shown() {
    local id
    for id in $(xdotool search --onlyvisible --class memo 2>/dev/null || true); do
        if xwininfo -id "$id" | grep -q 'Width: 593' && xwininfo -id "$id" | grep -q 'Height: 504'; then
            return 0
        fi
    done
    return 1
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }
left_edge() { xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left X: *//p'; }

"$tmp/bin/memo" --tray >"$tmp/tray.log" 2>&1 &
pid=$!
for _ in $(seq 100); do [ "$(docked)" = 1 ] && break; sleep 0.1; done
[ "$(docked)" = 1 ] || fail "--tray : l'icône n'est pas dans la zone de notification"
main_shown && fail "--tray : la fenêtre est affichée"
import -window root "$artifacts/commands-tray.png"

# Started again the same way: nothing shown, and the first memo goes on.
call tray-again -- --tray
[ "$status" -eq 0 ] || fail "--tray une seconde fois : statut $status : $(cat "$out/tray-again.err")"
[ ! -s "$out/tray-again.out" ] && [ ! -s "$out/tray-again.err" ] ||
    fail "--tray une seconde fois : $(cat "$out/tray-again.out" "$out/tray-again.err")"
main_shown && fail "--tray une seconde fois : la fenêtre est affichée"
kill -0 "$pid" 2>/dev/null || fail "--tray une seconde fois : le premier memo s'est arrêté"

# --toggle slides it in from the left: it rests at the slide's last step
# (340 pixels), where a window merely shown would stay beyond the left edge.
toggle() {
    call toggle -- --toggle
    [ "$status" -eq 0 ] || fail "--toggle ($1) : statut $status : $(cat "$out/toggle.err")"
    [ ! -s "$out/toggle.out" ] && [ ! -s "$out/toggle.err" ] ||
        fail "--toggle ($1) : $(cat "$out/toggle.out" "$out/toggle.err")"
}
toggle "affichée"
main="$(wait_main)" || fail "--toggle : la fenêtre n'est pas apparue"
wait_still "$main" || fail "--toggle : la fenêtre ne s'arrête pas"
[ "$(left_edge "$main")" = 340 ] || fail "--toggle : la fenêtre n'a pas glissé : x = $(left_edge "$main")"
import -window root "$artifacts/commands-toggle-shown.png"

toggle "masquée"
for _ in $(seq 50); do viewable "$main" || break; sleep 0.1; done
viewable "$main" && fail "--toggle : la fenêtre n'est pas masquée"
kill -0 "$pid" 2>/dev/null || fail "--toggle : memo s'est arrêté"

toggle "de nouveau affichée"
for _ in $(seq 50); do viewable "$main" && break; sleep 0.1; done
viewable "$main" || fail "--toggle : la fenêtre n'est pas revenue"
[ "$(left_edge "$main")" = 340 ] || fail "--toggle : revenue ailleurs : x = $(left_edge "$main")"

# --- --quit: the edit in progress and the positions saved, then the end. ---
user_time() { xprop -id "$main" _NET_WM_USER_TIME 2>/dev/null | awk '{ print $NF }'; }
# One key or click, waited for until the window has taken it.
send() {
    local before
    before="$(user_time)"
    xdotool "$@"
    for _ in $(seq 100); do
        [ "$(user_time)" != "$before" ] && return 0
        sleep 0.05
    done
    fail "l'entrée « $* » n'est pas arrivée"
}
xdotool windowfocus --sync "$main"
send mousemove --window "$main" 100 430 click 1
send key End
for key in e t space l a space c a v e; do send key "$key"; done
# The positions are written back at the end: taken out of the file meanwhile.
printf '[ApplicationSettings]\nFirstLaunch=0\n' >"$settings"
# The day's copy, made at the start, to put back right after.
copy="$(ls "$copies/"Memo-*.mdb | head -n1)"
call quit -- --quit
[ "$status" -eq 0 ] || fail "--quit : statut $status : $(cat "$out/quit.err")"
[ ! -s "$out/quit.out" ] && [ ! -s "$out/quit.err" ] || fail "--quit : $(cat "$out/quit.out" "$out/quit.err")"
# Returned once memo had let go of its lock: the store is free at once for
# the next command, which the running memo would refuse. The store is read
# before and after it.
edited="$(sqlite3 "$tmp/bin/Memo.mdb" 'SELECT Memo FROM Memos WHERE IdMemo = 1')"
call restore -- --restore "$copy"
[ "$status" -eq 0 ] || fail "--restore après --quit : statut $status : $(cat "$out/restore.err")"
[ "$(sqlite3 "$tmp/bin/Memo.mdb" 'SELECT Memo FROM Memos WHERE IdMemo = 1')" = "sous le pot " ] ||
    fail "--restore après --quit : copie non remise"
wait_end 100 "$pid" || fail "--quit : memo ne s'est pas arrêté"
pid=""
[ "$status" -eq 0 ] || fail "--quit : memo a fini avec le statut $status : $(cat "$tmp/tray.log")"
[ "$edited" = "sous le pot et la cave " ] || fail "--quit : l'édition en cours est perdue : $edited"
for line in IndexCurrentTheme=0 IndexCurrentMemo=0; do
    grep -qx "$line" "$settings" || fail "--quit : $line non enregistré : $(cat "$settings")"
done


# Nothing left running: the next --quit finds no memo.
call after -- --quit
[ "$status" -eq 1 ] || fail "--quit après la fin : statut $status"

# --- A first launch with --tray: the greeting all the same; a --toggle sent
# while it waits for the user slides the window in once it has been answered,
# and a --quit sent meanwhile ends memo then. --------------------------------
first_launch() {
    rm -f "$settings"
    "$tmp/bin/memo" --tray >"$tmp/greeting.log" 2>&1 &
    pid=$!
    greeting="$(wait_window 100 '^Bienvenue dans le Tarvelle !$')" || fail "--tray : pas de message de bienvenue"
}
first_launch
# --toggle returns once the request is taken.
call toggle-greeting -- --toggle
[ "$status" -eq 0 ] || fail "--toggle pendant l'accueil : statut $status : $(cat "$out/toggle-greeting.err")"
main_shown && fail "--tray : la fenêtre est apparue avec le message de bienvenue"
xdotool windowfocus --sync "$greeting" key Return
main="$(wait_main)" || fail "--toggle pendant l'accueil : la fenêtre n'apparaît pas après l'accueil"
wait_still "$main" || fail "--toggle pendant l'accueil : la fenêtre ne s'arrête pas"
[ "$(left_edge "$main")" = 340 ] || fail "--toggle pendant l'accueil : la fenêtre n'a pas glissé : x = $(left_edge "$main")"
call quit-shown -- --quit
[ "$status" -eq 0 ] || fail "--quit : statut $status : $(cat "$out/quit-shown.err")"
wait_end 100 "$pid" || fail "--quit : memo ne s'est pas arrêté"
pid=""

first_launch
# --quit waits for memo's end after its request is taken: the trace of its
# calls shows when the answer came. The tracer and the leak checker cannot
# both follow the process.
quit_trace="$tmp/quit-greeting.trace"
(
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        exec strace -f -qq -e trace=read,recvfrom,recvmsg -e signal=none -o "$quit_trace" \
        "$tmp/bin/memo" --quit >"$out/quit-greeting.out" 2>"$out/quit-greeting.err"
) &
quitter=$!
cleanup_steps+=("kill $quitter")
for _ in $(seq 100); do grep -qF '"ok\n"' "$quit_trace" 2>/dev/null && break; sleep 0.1; done
grep -qF '"ok\n"' "$quit_trace" || fail "--quit pendant l'accueil : la demande n'est pas prise : $(cat "$out/quit-greeting.err")"
main_shown && fail "--tray : la fenêtre est apparue avec le message de bienvenue"
xdotool windowfocus --sync "$greeting" key Return
wait_end 300 "$quitter" || fail "--quit pendant l'accueil : la commande ne finit pas"
[ "$status" -eq 0 ] || fail "--quit pendant l'accueil : statut $status : $(cat "$out/quit-greeting.err")"
wait_end 100 "$pid" || fail "--quit pendant l'accueil : memo ne s'est pas arrêté"
pid=""
[ "$status" -eq 0 ] || fail "--quit pendant l'accueil : memo a fini avec le statut $status"
for line in FirstLaunch=0 IndexCurrentTheme=-1 IndexCurrentMemo=-1; do
    grep -qx "$line" "$settings" || fail "--quit pendant l'accueil : $line absent : $(cat "$settings")"
done

# --- The store is closed, its journal written back and removed, before the
# lock goes: what --quit waits for. ------------------------------------------
store_trace="$tmp/store.trace"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -y -e trace=close,unlink,unlinkat -e signal=none -o "$store_trace" \
    "$tmp/bin/memo" --tray >"$tmp/store-close.log" 2>&1 &
pid=$!
for _ in $(seq 100); do [ "$(docked)" = 1 ] && break; sleep 0.1; done
[ "$(docked)" = 1 ] || fail "--tray sous strace : l'icône n'est pas dans la zone de notification"
call quit-store -- --quit
[ "$status" -eq 0 ] || fail "--quit : statut $status : $(cat "$out/quit-store.err")"
wait_end 100 "$pid" || fail "--quit : memo ne s'est pas arrêté"
pid=""
journal_gone="$(grep -n 'Memo.mdb-wal"' "$store_trace" | grep unlink | tail -n1 | cut -d: -f1)"
lock_gone="$(grep -n 'close([0-9]*<[^>]*/memo.lock>)' "$store_trace" | tail -n1 | cut -d: -f1)"
[ -n "$journal_gone" ] && [ -n "$lock_gone" ] ||
    fail "trace sans fin du journal ou du verrou : $(grep -E 'memo.lock|Memo.mdb' "$store_trace")"
[ "$journal_gone" -lt "$lock_gone" ] ||
    fail "le verrou est rendu avant que la base soit fermée : $(grep -E 'memo.lock|Memo.mdb' "$store_trace")"

echo "ok"
