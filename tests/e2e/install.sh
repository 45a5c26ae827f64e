#!/usr/bin/env bash
# install.sh TOP BUILD ARTIFACTS
# The install for one user from end to end, in a home folder of its own, under
# the display and notification area that with-display.sh --tray provides:
# install from the build in BUILD, with the desktop entries' commands; start
# the installed program through its link (its window of the class that the
# entries name), add a memo, install again while it runs, start it from its
# desktop entry, install a second copy elsewhere, uninstall both, and check
# what is left; uninstall while the program runs; a first install that takes
# the build's memos. The caches and the runtime folder, which no install
# touches, live outside the home folder.
set -euo pipefail

top="$1"
real_build="$2"
artifacts="$3"
mkdir -p "$artifacts"
rm -f "$artifacts"/install-*.png

work="$(mktemp -d)"
# The build as the install takes it, in a folder of the test's own, so that
# its store holds only what the test puts there: the programs copied, the
# libraries where the build made them.
build="$work/build"
mkdir -p "$build/bin"
for name in memo makestore regserver; do cp "$real_build/bin/$name" "$build/bin/$name"; done
ln -s "$real_build/lib" "$build/lib"
"$build/bin/makestore" "$build/bin/Memo.mdb"
spy=""
pid="" # the program while it runs
bus=""
cleanup() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    [ -z "$spy" ] || kill "$spy" 2>/dev/null || true
    [ -z "$bus" ] || kill "$bus" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "ÉCHEC : $*" >&2
    for log in "$work"/*.log; do
        [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
    done
    exit 1
}

source "$(dirname "$0")/windows.sh"

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# A session bus of its own, started with the environment above: without one,
# GLib (gio launch) and the program's toolkit start one through X11 by
# themselves where the desktop's launcher is installed, which leaves ~/.dbus/
# behind and runs on after the test.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    >"$work/dbus.log" 2>&1 &
bus=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.05; done
[ -S "$XDG_RUNTIME_DIR/bus" ] || fail "le bus de session privé ne démarre pas"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
prefix="$HOME/.local"
folder="$prefix/lib/tarvelle"
store="$folder/Memo.mdb"
entry="$prefix/share/applications/tarvelle.desktop"
autostart="$XDG_CONFIG_HOME/autostart/tarvelle.desktop"
settings="$XDG_CONFIG_HOME/Tarvelle/Tarvelle.ini"
registry="$XDG_DATA_HOME/components/registry.ini"
icons="$prefix/share/icons/hicolor"
# A second copy in a folder whose name a desktop entry's Exec must quote and
# escape.
other="$HOME/Mes logiciels (essai) \$HOME"
other_folder="$other/lib/tarvelle"

# Runs scripts/install.sh or uninstall.sh ($1) with the rest as arguments;
# its output in $work/$1.log, its status in $status.
script() {
    local name="$1"
    shift
    set +e
    "$top/scripts/$name.sh" "$@" >"$work/$name.log" 2>&1
    status=$?
    set -e
}
install_memo() {
    script install --build-dir "$build" "$@"
    [ "$status" = 0 ] || fail "installation ($*) : statut $status"
}

# The library that the class registry names for the tray control.
registered() {
    awk '/^\[/ { inside = ($0 ~ /\\InprocServer32\]$/); next } inside && /^@=/ { print substr($0, 3) }' \
        "$registry" 2>/dev/null || true
}

# The memo's icon docked under trayer's panel, or nothing.
docked_icon() {
    xwininfo -root -tree 2>/dev/null | awk '
        BEGIN { panel = -1 }
        /\("panel" "trayer"\)/ { match($0, /^ */); panel = RLENGTH; next }
        panel >= 0 { match($0, /^ */); if (RLENGTH <= panel) panel = -1 }
        panel >= 0 && $2 == "\"memo\":" { print $1; exit }'
}

# The process whose program is the file $1 (a program started for us by
# another one, which is not our child).
process_of() {
    local exe
    for exe in /proc/[0-9]*/exe; do
        if [ "$(readlink "$exe" 2>/dev/null)" = "$1" ]; then
            exe="${exe#/proc/}"
            echo "${exe%/exe}"
            return 0
        fi
    done
    return 1
}

mapped() {
    xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

# The value of key $3 in group $2 of desktop entry $1, as written.
desktop_value() {
    awk -v group="[$2]" -v key="$3" '
        /^\[/ { inside = ($0 == group); next }
        inside && index($0, key "=") == 1 { print substr($0, length(key) + 2) }' "$1"
}

# The class part of window $1's WM_CLASS, which a desktop matches with the
# StartupWMClass of the entry that started it.
window_class() {
    xprop -id "$1" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p'
}

# Checks that the StartupWMClass of each desktop entry after $1 is the class
# of window $1.
check_class() {
    local class file
    class="$(window_class "$1")"
    [ -n "$class" ] || fail "pas de classe sur la fenêtre : $(xprop -id "$1" WM_CLASS)"
    for file in "${@:2}"; do
        [ "$(desktop_value "$file" "Desktop Entry" StartupWMClass)" = "$class" ] ||
            fail "StartupWMClass de $file : « $(desktop_value "$file" "Desktop Entry" StartupWMClass) », classe de la fenêtre : « $class »"
    done
}

# Checks the commands of desktop entry $1, whose program is $2 as its Exec
# values write it: the start with the arguments $3, and the actions beside it
# when $4 is "actions", none otherwise.
check_commands() {
    local file="$1" program="$2" expected line
    [ "$(desktop_value "$file" "Desktop Entry" Exec)" = "$program$3" ] ||
        fail "Exec de $file : $(desktop_value "$file" "Desktop Entry" Exec), attendu $program$3"
    if [ "${4:-}" != actions ]; then
        ! grep -q '^Actions=\|^\[Desktop Action' "$file" || fail "actions dans $file : $(cat "$file")"
        return 0
    fi
    [ "$(desktop_value "$file" "Desktop Entry" Actions)" = "afficher-masquer;quitter;" ] ||
        fail "Actions de $file : $(desktop_value "$file" "Desktop Entry" Actions)"
    # One action a line: its identifier, its name, its arguments.
    for expected in "afficher-masquer|Afficher / Masquer| --toggle" "quitter|Quitter| --quit"; do
        IFS='|' read -r -a line <<<"$expected"
        [ "$(desktop_value "$file" "Desktop Action ${line[0]}" Name)" = "${line[1]}" ] &&
            [ "$(desktop_value "$file" "Desktop Action ${line[0]}" Exec)" = "$program${line[2]}" ] ||
            fail "action ${line[0]} de $file : $(cat "$file")"
    done
}

memos() {
    sqlite3 -separator '|' "$1" \
        "SELECT t.NomTheme, m.NomMemo, m.Memo FROM Memos m JOIN Themes t USING (IdTheme) ORDER BY m.Rang"
}

# A client that stays connected for the whole script: a server whose last
# client goes resets itself and refuses the next one meanwhile.
xprop -root -spy >/dev/null 2>&1 &
spy=$!
# A French keyboard, as the program's users have: accented letters have keys.
setxkbmap fr

# --- 1. Wrong use, a command of the same name already there, a folder that
# cannot be installed into: a clear message, and nothing written. ---------------------------------------------
for arguments in "--prefix" "--autostart" "--build-dir"; do
    # shellcheck disable=SC2086
    script install $arguments
    [ "$status" = 2 ] || fail "install.sh $arguments : statut $status"
    grep -q '^usage : scripts/install.sh' "$work/install.log" || fail "install.sh $arguments : pas d'usage"
done
mkdir -p "$prefix/bin"
printf '#!/bin/sh\necho autre\n' >"$prefix/bin/memo"
script install --build-dir "$build"
[ "$status" = 1 ] || fail "un « memo » étranger est remplacé (statut $status)"
grep -q "« $prefix/bin/memo » existe déjà" "$work/install.log" || fail "message : $(cat "$work/install.log")"
[ "$(cat "$prefix/bin/memo")" = $'#!/bin/sh\necho autre' ] || fail "le « memo » étranger a changé"
[ ! -e "$prefix/lib" ] && [ ! -e "$prefix/share" ] && [ ! -e "$XDG_CONFIG_HOME" ] ||
    fail "une installation refusée a écrit : $(find "$HOME" | sort)"
rm "$prefix/bin/memo"
# Whatever stands where the install writes, each named in one message before
# anything is written: a folder where a file goes, anything but a folder where
# a folder goes. One case a line: what stands there, then where.
listing() {
    (cd "$HOME" && find . -printf '%y %m %s %T@ %p -> %l\n' | sort)
}
obstacle_cases=(
    "dossier $entry"
    "dossier $icons/scalable/apps/tarvelle.svg"
    "dossier $icons/48x48/apps/tarvelle.png"
    "fichier $prefix/share/icons"
    "dossier $autostart"
    "fichier $XDG_DATA_HOME/components"
    "dossier $registry"
    "fichier $folder"
    "lien $folder"
    "dossier $folder/memo"
    "dossier $folder/libzorbin.so"
    "dossier $store"
    "dossier $prefix/bin/memo"
    "fichier $prefix/bin"
    "dossier $entry|fichier $XDG_DATA_HOME/components|dossier $folder/regserver"
)
for obstacles in "${obstacle_cases[@]}"; do
    IFS='|' read -r -a parts <<<"$obstacles"
    for part in "${parts[@]}"; do
        path="${part#* }"
        mkdir -p "$(dirname "$path")"
        rmdir "$path" 2>/dev/null || true
        case "${part%% *}" in
            dossier) mkdir "$path" && touch "$path/dedans" ;;
            fichier) printf 'à garder' >"$path" ;;
            lien) ln -s "$work/nulle-part" "$path" ;;
        esac
    done
    before="$(listing)"
    script install --build-dir "$build"
    [ "$status" = 1 ] || fail "$obstacles : statut $status"
    for part in "${parts[@]}"; do
        grep -qF "« ${part#* } »" "$work/install.log" || fail "$obstacles : pas nommé : $(cat "$work/install.log")"
    done
    [ "$(grep -c '^Erreur : ' "$work/install.log")" = 1 ] || fail "$obstacles : $(cat "$work/install.log")"
    [ "$(listing)" = "$before" ] || fail "$obstacles : une installation refusée a écrit :
$(diff <(echo "$before") <(listing))"
    [ -d "$prefix/bin" ] || { rm -f "$prefix/bin" && mkdir "$prefix/bin"; }
    rm -rf "$prefix/lib" "$prefix/share" "$prefix/bin/memo" "$XDG_CONFIG_HOME"
done
# Folders that a desktop could not start the program from, or whose name an
# entry could not hold, each refused for its reason.
refused=("$HOME/à 100%" "$HOME/deux"$'\n'"lignes" "$HOME/une"$'\t'"tabulation" "$HOME/"$'\xe9'"t"$'\xe9')
reasons=("« % »" "caractère de contrôle" "caractère de contrôle" "UTF-8")
for i in "${!refused[@]}"; do
    script install --build-dir "$build" --prefix "${refused[i]}"
    [ "$status" = 1 ] && grep -qF "${reasons[i]}" "$work/install.log" ||
        fail "dossier $(printf %q "${refused[i]}") : statut $status, $(cat "$work/install.log")"
    [ ! -e "${refused[i]}" ] || fail "le dossier $(printf %q "${refused[i]}") a été écrit"
done

# --- 2. The install. ----------------------------------------------------------
install_memo
grep -q "base des mémos : ~/.local/lib/tarvelle/Memo.mdb (créée, vide)" "$work/install.log" ||
    fail "la création de la base n'est pas dite"
[ "$(readlink "$prefix/bin/memo")" = "$folder/memo" ] || fail "lien : $(ls -l "$prefix/bin/memo")"
[ "$(sqlite3 "$store" 'SELECT count(*) FROM Themes')" = 0 ] || fail "la base installée n'est pas vide"
# The installed files need nothing from the build folder: every library of
# the project that they load is found in the program folder.
for file in memo makestore regserver libzorbin.so libshell32.so; do
    [ -f "$folder/$file" ] || fail "$file n'est pas installé"
    if ldd "$folder/$file" | grep -F -e "not found" -e "$build" -e "$real_build"; then
        fail "$file dépend de ce qui n'est pas installé"
    fi
done
[ "$(registered)" = "$folder/libzorbin.so" ] || fail "inscription : $(registered)"
for file in "$entry" "$autostart"; do
    desktop-file-validate "$file" || fail "$file n'est pas une entrée valide"
    for line in 'Type=Application' 'Name=Tarvelle' 'Icon=tarvelle' \
        'Terminal=false' 'Categories=Utility;'; do
        grep -qFx "$line" "$file" || fail "$line absent de $file : $(cat "$file")"
    done
    grep -q '^Comment=.*mémos' "$file" || fail "commentaire : $(cat "$file")"
done
# The menu offers the commands beside the start; the start at login shows
# the icon only, so that a login does not put the window in front of the user.
check_commands "$entry" "$folder/memo" "" actions
check_commands "$autostart" "$folder/memo" " --tray"
cmp "$icons/scalable/apps/tarvelle.svg" "$top/memo/pictures/tarvelle.svg" || fail "icône vectorielle"
for size in 16 22 24 32 48 64 128 256; do
    [ "$(identify -format '%m %wx%h' "$icons/${size}x${size}/apps/tarvelle.png")" = "PNG ${size}x${size}" ] ||
        fail "icône de $size pixels : $(identify "$icons/${size}x${size}/apps/tarvelle.png" 2>&1)"
done

# --- 3. The installed program, started through its link, with the store
# beside the real program: the greeting, a memo added, SIGTERM. -------------
"$prefix/bin/memo" >"$work/memo.log" 2>&1 &
pid=$!
greeting="$(wait_window 100 '^Bienvenue dans le Tarvelle !$')" || fail "pas de message de bienvenue"
xdotool windowfocus --sync "$greeting" key Return
main="$(wait_main)" || fail "la fenêtre principale n'est pas apparue"
wait_still "$main" || fail "la fenêtre ne s'arrête pas"
# A desktop ties the window to the entries by their StartupWMClass.
check_class "$main" "$entry" "$autostart"
for _ in $(seq 80); do [ -n "$(docked_icon)" ] && break; sleep 0.1; done
[ -n "$(docked_icon)" ] || fail "pas d'icône dans la zone de notification"
# "Ajouter" of the themes, then the dialog's boxes in turn and its OK.
xdotool mousemove --window "$main" 48 108 click 1
dialog="$(wait_window 50 '^Ajouter un thème$')" || fail "pas de dialogue « Ajouter un thème »"
sleep 0.3
xdotool type --delay 40 "Courses"
xdotool key Tab
xdotool type --delay 40 "Marché"
xdotool key Tab
xdotool type --delay 40 "pain"
sleep 0.2
xdotool mousemove --window "$dialog" 104 380 click 1
for _ in $(seq 50); do [ -n "$(memos "$store")" ] && break; sleep 0.1; done
[[ "$(memos "$store")" == 'Courses|Marché|pain'* ]] || fail "mémo enregistré : $(memos "$store")"
sleep 0.5
import -window root "$artifacts/install-memo.png"
kill -TERM "$pid"
wait_end 100 "$pid" || fail "le programme installé ne s'arrête pas après SIGTERM"
pid=""
[ "$status" = 0 ] || fail "statut de fin $status"
[ -f "$settings" ] || fail "pas de réglages après la fin"

# --- 4. Installing again while the program runs, started by name from the
# command folder: store and settings kept, the running program unbroken (its
# tray icon still answers). ---------------------------------------------------
cp "$store" "$work/store.before"
cp "$settings" "$work/settings.before"
PATH="$prefix/bin:$PATH" memo >"$work/memo-again.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "pas de fenêtre au second démarrage"
wait_still "$main" || fail "la fenêtre ne s'arrête pas au second démarrage"
install_memo
grep -q "base des mémos : ~/.local/lib/tarvelle/Memo.mdb (déjà là, gardée telle quelle)" \
    "$work/install.log" || fail "la base gardée n'est pas dite"
cmp "$store" "$work/store.before" || fail "la base a changé à la réinstallation"
cmp "$settings" "$work/settings.before" || fail "les réglages ont changé à la réinstallation"
for _ in $(seq 30); do [ -n "$(docked_icon)" ] && break; sleep 0.1; done
icon="$(docked_icon)"
[ -n "$icon" ] || fail "l'icône a quitté la zone de notification"
xdotool mousemove --window "$icon" 11 15 click 1 || fail "l'icône a disparu après la réinstallation"
for _ in $(seq 50); do mapped "$main" || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null || fail "le programme qui tournait s'est arrêté à la réinstallation"
! mapped "$main" || fail "un clic sur l'icône ne cache plus la fenêtre après la réinstallation"
sleep 0.6
xdotool mousemove --window "$icon" 11 15 click 1 || fail "l'icône a disparu après la réinstallation"
for _ in $(seq 50); do mapped "$main" && break; sleep 0.1; done
mapped "$main" || fail "un clic sur l'icône ne montre plus la fenêtre après la réinstallation"
kill -TERM "$pid"
wait_end 100 "$pid" || fail "le programme ne s'arrête pas après la réinstallation"
pid=""
[ "$status" = 0 ] || fail "statut de fin $status après la réinstallation"
[[ "$(memos "$store")" == 'Courses|Marché|pain'* ]] || fail "mémo après réinstallation : $(memos "$store")"
cp "$settings" "$work/settings.after"
# Installing again without the start at login takes this copy's entry away,
# as this install writes it and as an earlier one did (no arguments).
install_memo --no-autostart
[ ! -e "$autostart" ] || fail "l'entrée de démarrage reste avec --no-autostart : $(cat "$autostart")"
printf '[Desktop Entry]\nType=Application\nName=Tarvelle\nExec=%s\n' "$folder/memo" >"$autostart"
install_memo --no-autostart
[ ! -e "$autostart" ] || fail "l'entrée de démarrage d'avant reste avec --no-autostart : $(cat "$autostart")"
grep -qF "l'entrée de démarrage d'une installation précédente est retirée" "$work/install.log" ||
    fail "le retrait n'est pas dit : $(cat "$work/install.log")"
install_memo

# --- 4b. The entries' commands at work: the start at login leaves the window
# hidden behind its icon, "Afficher / Masquer" shows it and hides it again,
# "Quitter" ends the program and waits for its end. ---------------------------
# The words of the Exec value of group $2 of entry $1 (this copy's path needs
# no quoting), run in the background; the process in $pid.
run_entry() {
    local words
    read -ra words <<<"$(desktop_value "$1" "$2" Exec)"
    "${words[@]}" >>"$work/entry-commands.log" 2>&1 &
    pid=$!
}
# Runs the Exec value of group $2 of entry $1 to its end; its status in $status.
run_entry_command() {
    local words
    read -ra words <<<"$(desktop_value "$1" "$2" Exec)"
    set +e
    timeout 60 "${words[@]}" >>"$work/entry-commands.log" 2>&1
    status=$?
    set -e
}
run_entry "$autostart" "Desktop Entry"
login="$pid"
for _ in $(seq 80); do [ -n "$(docked_icon)" ] && break; sleep 0.1; done
[ -n "$(docked_icon)" ] || fail "démarrage à l'ouverture de session : pas d'icône : $(cat "$work/entry-commands.log")"
sleep 1
for id in $(xdotool search --onlyvisible --class memo 2>/dev/null || true); do
    # The icon docked in the panel is a window of the program's class too.
    [ "$((id))" = "$(($(docked_icon)))" ] && continue
    fail "le démarrage à l'ouverture de session montre une fenêtre : $(xwininfo -id "$id" | grep -E 'Window id|Width|Height' | tr '\n' ' ')"
done
run_entry_command "$entry" "Desktop Action afficher-masquer"
[ "$status" = 0 ] || fail "« Afficher / Masquer » : statut $status : $(cat "$work/entry-commands.log")"
main="$(wait_main)" || fail "« Afficher / Masquer » ne montre pas la fenêtre"
wait_still "$main" || fail "la fenêtre ne s'arrête pas après « Afficher / Masquer »"
run_entry_command "$entry" "Desktop Action afficher-masquer"
[ "$status" = 0 ] || fail "« Afficher / Masquer » la seconde fois : statut $status"
for _ in $(seq 50); do mapped "$main" || break; sleep 0.1; done
! mapped "$main" || fail "« Afficher / Masquer » ne cache pas la fenêtre"
run_entry_command "$entry" "Desktop Action quitter"
[ "$status" = 0 ] || fail "« Quitter » : statut $status : $(cat "$work/entry-commands.log")"
# Returned once the program has closed its store and let go of its lock:
# the store is whole, its journal written back, and free for the next start.
[ ! -e "$store-wal" ] || fail "« Quitter » rend la main avant que la base soit fermée"
flock -n "$folder/memo.lock" true || fail "« Quitter » rend la main avant que le verrou soit rendu"
pid="$login"
wait_end 100 "$pid" || fail "le programme ne s'arrête pas après « Quitter »"
pid=""
[ "$status" = 0 ] || fail "statut de fin $status après « Quitter »"

# --- 5. A second copy elsewhere, without the start at login, started from its
# desktop entry: the entry's Exec names the program there, quoted. ----------
install_memo --prefix "$other" --no-autostart
other_entry="$other/share/applications/tarvelle.desktop"
desktop-file-validate "$other_entry" || fail "l'entrée de la seconde copie n'est pas valide"
check_commands "$other_entry" '"'"$HOME"'/Mes logiciels (essai) \\$HOME/lib/tarvelle/memo"' "" actions
check_commands "$autostart" "$folder/memo" " --tray"
[ "$(registered)" = "$other_folder/libzorbin.so" ] || fail "inscription de la seconde copie : $(registered)"
XDG_CONFIG_HOME="$work/other-config" gio launch "$other_entry" >"$work/gio.log" 2>&1 ||
    fail "gio launch de l'entrée de la seconde copie"
greeting="$(wait_window 100 '^Bienvenue dans le Tarvelle !$')" || fail "l'entrée de la seconde copie ne démarre rien"
pid="$(process_of "$other_folder/memo")" || fail "le programme démarré n'est pas celui de la seconde copie"
xdotool windowfocus --sync "$greeting" key Return
main="$(wait_main)" || fail "pas de fenêtre pour la seconde copie"
wait_still "$main" || fail "la fenêtre de la seconde copie ne s'arrête pas"
# Started from the program folder, not through the link: the same class.
check_class "$main" "$other_entry"
[ -f "$work/other-config/Tarvelle/Tarvelle.ini" ] || fail "la seconde copie n'a pas pris ses propres réglages"
kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$pid" 2>/dev/null || fail "la seconde copie ne s'arrête pas après SIGTERM"
pid=""

# --- 6. Uninstalling the first copy leaves the second one's registration;
# uninstalling the second removes it. ------------------------------------------
script uninstall
[ "$status" = 0 ] || fail "désinstallation : statut $status"
grep -q "inscrit pour une autre copie" "$work/uninstall.log" || fail "l'autre inscription n'est pas dite"
[ "$(registered)" = "$other_folder/libzorbin.so" ] || fail "inscription de la seconde copie perdue : $(registered)"
for kept in "vos mémos : ~/.local/lib/tarvelle/Memo.mdb" "vos réglages : ~/.config/Tarvelle/Tarvelle.ini"; do
    grep -qF "$kept" "$work/uninstall.log" || fail "« $kept » n'est pas dit : $(cat "$work/uninstall.log")"
done
cp "$work/uninstall.log" "$work/uninstall-first.log"
[ ! -e "$autostart" ] || fail "le démarrage de la première copie reste : $(cat "$autostart")"
# A start at login that names yet another copy is that copy's, and stays.
mkdir -p "$(dirname "$autostart")"
printf '[Desktop Entry]\nType=Application\nName=Tarvelle\nExec=/opt/ailleurs/memo\n' >"$autostart"
cp "$autostart" "$work/autostart.other"
script uninstall --prefix "$other"
[ "$status" = 0 ] || fail "désinstallation de la seconde copie : statut $status"
cmp "$autostart" "$work/autostart.other" || fail "le démarrage d'une autre copie a changé à la désinstallation"
grep -q "démarre une autre copie" "$work/uninstall.log" || fail "l'autre démarrage n'est pas dit : $(cat "$work/uninstall.log")"
rm "$autostart"
[ -z "$(registered)" ] && ! grep -qi 'zorbin' "$registry" || fail "registre après désinstallation : $(cat "$registry")"

# --- 7. What is left: the two stores, alone in their program folders, the
# settings and the registry file; no link, entry or icon, nor an empty
# folder of the icon theme. The user's own folders of settings and data
# (Tarvelle/) are kept whole, whatever the program keeps there. -------------
left="$(cd "$HOME" && find . \( -type f -o -type l \) \
    ! -path './.config/Tarvelle/*' ! -path './.local/share/Tarvelle/*' | sort)"
expected="$(printf '%s\n' "./.local/lib/tarvelle/Memo.mdb" "./.local/share/components/registry.ini" \
    "./${other#"$HOME"/}/lib/tarvelle/Memo.mdb" | sort)"
[ "$left" = "$expected" ] || fail "reste après désinstallation :
$left
attendu :
$expected"
cmp "$settings" "$work/settings.after" || fail "la désinstallation a changé les réglages"
[[ "$(memos "$store")" == 'Courses|Marché|pain'* ]] || fail "mémo après désinstallation : $(memos "$store")"
empty="$(find "$prefix/share" "$other/share" -mindepth 1 -type d -empty ! -path '*/applications' ! -path '*/hicolor' | sort)"
[ -z "$empty" ] || fail "dossiers vides laissés : $empty"
# Nothing of a session bus either.
[ ! -e "$HOME/.dbus" ] || fail "un bus de session a laissé $(find "$HOME/.dbus")"

# --- 8. A program folder that is a link to a folder elsewhere: the uninstall
# finds the files and the registration where the install put them, removes
# them, and leaves the link with the store. -----------------------------------
linked="$HOME/lié"
real="$HOME/ailleurs/tarvelle"
mkdir -p "$linked/lib" "$real"
ln -s "$real" "$linked/lib/tarvelle"
install_memo --prefix "$linked" --no-autostart
[ -f "$real/libzorbin.so" ] && [ -f "$real/Memo.mdb" ] || fail "rien dans le dossier lié : $(ls -la "$real")"
[ "$(registered)" = "$real/libzorbin.so" ] || fail "inscription par le lien : $(registered)"
script uninstall --prefix "$linked"
[ "$status" = 0 ] || fail "désinstallation par le lien : statut $status"
grep -qF "l'inscription du composant de la zone de notification" "$work/uninstall.log" &&
    ! grep -q "autre copie" "$work/uninstall.log" || fail "désinstallation par le lien : $(cat "$work/uninstall.log")"
[ -z "$(registered)" ] || fail "inscription laissée par la désinstallation par le lien : $(registered)"
[ "$(ls -A "$real")" = "Memo.mdb" ] || fail "laissé dans le dossier lié : $(ls -A "$real")"
[ "$(readlink "$linked/lib/tarvelle")" = "$real" ] || fail "le lien du dossier du programme a disparu"
left="$(cd "$linked" && find . ! -type d | sort)"
[ "$left" = "./lib/tarvelle" ] || fail "reste dans $linked : $left"

# --- 9. Uninstalling while a memo runs from the program folder keeps the lock
# that guards its store, and says so; once it has ended, uninstalling again
# leaves the store alone there. -----------------------------------------------
install_memo --no-autostart
"$prefix/bin/memo" >"$work/memo-last.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "pas de fenêtre avant la désinstallation"
wait_still "$main" || fail "la fenêtre ne s'arrête pas avant la désinstallation"
script uninstall
[ "$status" = 0 ] || fail "désinstallation pendant que memo tourne : statut $status"
[ -f "$folder/memo.lock" ] || fail "le verrou du memo qui tourne a été effacé"
grep -qF "Un memo lancé depuis ~/.local/lib/tarvelle tourne encore : son verrou ~/.local/lib/tarvelle/memo.lock reste" \
    "$work/uninstall.log" || fail "le verrou gardé n'est pas dit : $(cat "$work/uninstall.log")"
kill -0 "$pid" 2>/dev/null || fail "le programme s'est arrêté à la désinstallation"
kill -TERM "$pid"
wait_end 100 "$pid" || fail "le programme ne s'arrête pas après la désinstallation"
pid=""
[ "$status" = 0 ] || fail "statut de fin $status après la désinstallation"
script uninstall
[ "$status" = 0 ] || fail "seconde désinstallation : statut $status"
[ "$(ls -A "$folder")" = "Memo.mdb" ] || fail "reste dans le dossier du programme : $(ls -A "$folder")"

# --- 10. A first install takes the build's memos, in a home folder of its
# own: a whole copy, checked, with what a build memo that was killed left in
# its journal; never over an installed store, nor while a build memo runs on
# the build's store; an empty store when asked. ---------------------------
export HOME="$work/reprise"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME"
prefix="$HOME/.local"
folder="$prefix/lib/tarvelle"
store="$folder/Memo.mdb"
settings="$XDG_CONFIG_HOME/Tarvelle/Tarvelle.ini"
build_store="$build/bin/Memo.mdb"
sqlite3 "$build_store" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (1, 'Maison', 1), (2, 'Bureau', 2);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (1, 1, 'Clés', 'sous le pot', '2024-03-01 08:00:00', '2024-03-01 08:00:00', 1),
        (2, 2, 'Agenda', 'réunion lundi', '2024-03-05 09:00:00', '2024-03-05 09:00:00', 2);"
# One memo more, in the journal only, as a build memo killed after a save
# leaves it.
python3 - "$build_store" <<'PY'
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("PRAGMA journal_mode = WAL")
db.execute("INSERT INTO Memos VALUES (3, 2, 'Appels', 'la banque', '2024-03-06 10:00:00', "
           "'2024-03-06 10:00:00', 3)")
db.commit()
os._exit(0)
PY
[ -s "$build_store-wal" ] || fail "pas de journal à côté de la base de la construction"
# Read from a copy: a reader's end would fold the journal into the store.
mkdir "$work/lu"
cp "$build_store" "$build_store-wal" "$work/lu/"
taken_memos="$(memos "$work/lu/Memo.mdb")"
[ "$(wc -l <<<"$taken_memos")" = 3 ] || fail "base de la construction : $taken_memos"
cp "$build_store" "$work/build-store.before"
cp "$build_store-wal" "$work/build-wal.before"

# Asked for, an empty store, whatever the build's holds.
install_memo --no-autostart --prefix "$HOME/vide" --empty-store
grep -qF "base des mémos : ~/vide/lib/tarvelle/Memo.mdb (créée, vide (--empty-store))" "$work/install.log" ||
    fail "--empty-store n'est pas dit : $(cat "$work/install.log")"
[ "$(sqlite3 "$HOME/vide/lib/tarvelle/Memo.mdb" 'SELECT count(*) FROM Themes')" = 0 ] ||
    fail "--empty-store : la base installée n'est pas vide"

# Taken: every memo, the journal's one included, the build's files as they
# were, and nothing left of the work beside the store nor in the user's data.
install_memo --no-autostart
grep -qF "base des mémos : ~/.local/lib/tarvelle/Memo.mdb (reprise de la construction, $build_store : 2 thèmes, 3 mémos)" \
    "$work/install.log" || fail "la reprise n'est pas dite : $(cat "$work/install.log")"
[ "$(memos "$store")" = "$taken_memos" ] || fail "mémos repris : $(memos "$store")"
[ "$(sqlite3 "$store" 'PRAGMA integrity_check')" = ok ] || fail "la base reprise n'est pas saine"
cmp "$build_store" "$work/build-store.before" && cmp "$build_store-wal" "$work/build-wal.before" ||
    fail "la reprise a changé la base de la construction"
[ "$(ls -A "$folder" | grep -v -x -e memo -e makestore -e regserver -e 'lib.*\.so.*' | sort | tr '\n' ' ')" = "Memo.mdb " ] ||
    fail "reste dans le dossier du programme : $(ls -A "$folder")"
[ ! -e "$XDG_DATA_HOME/Tarvelle" ] || fail "la reprise a écrit dans $XDG_DATA_HOME/Tarvelle"

# Installed again, the store stays as it is, whatever the build's holds now.
sqlite3 "$build_store" "
    INSERT INTO Themes (IdTheme, NomTheme, Rang) VALUES (3, 'Loisirs', 3);
    INSERT INTO Memos (IdMemo, IdTheme, NomMemo, Memo, DateCrMemo, DateLastMMemo, Rang) VALUES
        (4, 3, 'Vélo', 'pneu arrière', '2024-03-07 11:00:00', '2024-03-07 11:00:00', 4);"
cp "$store" "$work/taken.before"
install_memo --no-autostart
grep -qF "base des mémos : ~/.local/lib/tarvelle/Memo.mdb (déjà là, gardée telle quelle)" "$work/install.log" ||
    fail "la base reprise gardée n'est pas dite : $(cat "$work/install.log")"
cmp "$store" "$work/taken.before" || fail "une installation de plus a remplacé la base reprise"

# While a build memo runs on its store, nothing is installed, and the
# message says why; once it has ended, its memos are taken.
mkdir -p "$(dirname "$settings")"
printf '[ApplicationSettings]\nFirstLaunch=0\nIndexCurrentTheme=0\nIndexCurrentMemo=0\n' >"$settings"
"$build/bin/memo" >"$work/build-memo.log" 2>&1 &
pid=$!
main="$(wait_main)" || fail "le memo de la construction ne montre pas sa fenêtre"
wait_still "$main" || fail "la fenêtre du memo de la construction ne s'arrête pas"
script install --build-dir "$build" --no-autostart --prefix "$HOME/pendant"
[ "$status" = 1 ] || fail "installation pendant qu'un memo de la construction tourne : statut $status"
grep -qF "un memo de la construction tourne sur « $build_store »" "$work/install.log" &&
    grep -qF -- "--empty-store" "$work/install.log" || fail "le memo qui tourne n'est pas dit : $(cat "$work/install.log")"
[ ! -e "$HOME/pendant" ] || fail "une installation refusée a écrit : $(find "$HOME/pendant")"
kill -TERM "$pid"
wait_end 100 "$pid" || fail "le memo de la construction ne s'arrête pas"
pid=""
[ "$status" = 0 ] || fail "statut de fin $status du memo de la construction"
install_memo --no-autostart --prefix "$HOME/pendant"
grep -qF "(reprise de la construction, $build_store : 3 thèmes, 4 mémos)" "$work/install.log" ||
    fail "la reprise après l'arrêt n'est pas dite : $(cat "$work/install.log")"
[ "$(memos "$HOME/pendant/lib/tarvelle/Memo.mdb")" = "$(memos "$build_store")" ] ||
    fail "mémos repris après l'arrêt : $(memos "$HOME/pendant/lib/tarvelle/Memo.mdb")"

# A build store that is no sound store is refused: nothing is installed.
printf 'pas une base de mémos' >"$build_store"
rm -f "$build_store-wal" "$build_store-shm"
script install --build-dir "$build" --no-autostart --prefix "$HOME/abimee"
[ "$status" = 1 ] && grep -qF "la base de la construction « $build_store » ne peut pas être reprise" "$work/install.log" ||
    fail "base de la construction abîmée : statut $status, $(cat "$work/install.log")"
[ ! -e "$HOME/abimee/lib/tarvelle" ] && [ ! -e "$HOME/abimee/bin/memo" ] ||
    fail "une installation refusée a mis en place : $(find "$HOME/abimee")"
echo "ok"
