#!/usr/bin/env bash
# install.sh [--prefix DIR] [--no-autostart] [--build-dir DIR] [--empty-store]
# Installs memo for the current user, without root: sets up and builds (unless
# --build-dir names a build to take as it is), then puts the program folder in
# PREFIX/lib/tarvelle (the program, its libraries, the tools and, when absent,
# a store: a checked copy of the build's store when it holds a theme, else an
# empty one; never replaced), the link PREFIX/bin/memo, the tray control's
# registration, the desktop entry, the icons and the start at login. Installing
# again replaces the program and keeps the store and the settings.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/scripts/install-common.sh"

usage() {
    cat <<'USAGE'
usage : scripts/install.sh [--prefix DOSSIER] [--no-autostart] [--build-dir DOSSIER]
                          [--empty-store]
  --prefix DOSSIER     installe dans DOSSIER (par défaut ~/.local)
  --no-autostart       sans démarrage de memo à l'ouverture de session
  --build-dir DOSSIER  installe la construction déjà faite dans DOSSIER,
                       sans installer de paquets ni construire
  --empty-store        une première installation commence avec une base vide,
                       sans reprendre les mémos de la base de la construction
USAGE
}

bad_usage() {
    echo "install.sh : $*" >&2
    usage >&2
    exit 2
}

prefix=""
prefix_given=0
autostart=1
build=""
empty_store=0
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix)
            [ $# -ge 2 ] || bad_usage "il manque le dossier après --prefix."
            prefix="$2" prefix_given=1
            shift 2
            ;;
        --prefix=*) prefix="${1#*=}" prefix_given=1 && shift ;;
        --no-autostart) autostart=0 && shift ;;
        --empty-store) empty_store=1 && shift ;;
        --build-dir)
            [ $# -ge 2 ] || bad_usage "il manque le dossier après --build-dir."
            build="$2"
            shift 2
            ;;
        --build-dir=*) build="${1#*=}" && shift ;;
        -h | --help)
            usage
            exit 0
            ;;
        *) bad_usage "option inconnue « $1 »." ;;
    esac
done
set_places

icon_source="$top/memo/pictures/tarvelle.svg"

# --- What would stop the install, found before anything is written. --------
# Every place the install writes to is checked, and all that stand in the way
# are named at once: a folder where a file goes (a rename cannot replace it),
# or anything but a folder where a folder goes or must be made.
obstacles=()
declare -A obstacle_seen=()
obstacle() {
    [ -z "${obstacle_seen[$1]:-}" ] || return 0
    obstacle_seen[$1]=1
    obstacles+=("$2")
}
needs_folder() {
    local path="$1"
    # The first that exists, going up, must be a folder (or a link to one).
    while [ ! -d "$path" ]; do
        if [ -e "$path" ] || [ -L "$path" ]; then
            obstacle "$path" "« $path » n'est pas un dossier, alors que l'installation doit y créer ou y écrire des fichiers"
            return 0
        fi
        path="$(dirname -- "$path")"
    done
}
needs_file() {
    if [ -d "$1" ] && [ ! -L "$1" ]; then
        obstacle "$1" "« $1 » est un dossier, là où l'installation écrit un fichier"
    fi
    needs_folder "$(dirname -- "$1")"
}
# $@: the files of the program folder.
find_obstacles() {
    local name icon
    needs_folder "$program_folder"
    for name in "$@"; do needs_file "$program_folder/$name"; done
    if { [ -e "$store" ] || [ -L "$store" ]; } && [ ! -f "$store" ]; then
        obstacle "$store" "« $store » existe et n'est pas un fichier de base de mémos"
    fi
    if { [ -e "$link" ] || [ -L "$link" ]; } && ! is_our_link "$link"; then
        obstacle "$link" "« $link » existe déjà et n'est pas le lien vers Tarvelle"
    fi
    needs_file "$link"
    needs_file "$registry_file"
    needs_file "$desktop_entry"
    while read -r icon; do needs_file "$icon"; done < <(icon_files)
    [ "$autostart" = 0 ] || needs_file "$autostart_entry"
    [ ${#obstacles[@]} = 0 ] && return 0
    local message="rien n'est installé, car ces chemins sont pris :" line
    for line in "${obstacles[@]}"; do message+=$'\n'"  $line ;"; done
    message="${message% ;}."
    fail "$message
Déplacez-les ou retirez-les (ou, pour ceux du dossier d'installation, choisissez-en un autre avec --prefix), puis relancez l'installation."
}
programs=(memo makestore regserver)
components=(libzorbin.so libshell32.so) # the tray control, and the library it loads beside itself
# Before a build that may take minutes; again once the libraries are known.
find_obstacles "${programs[@]}" "${components[@]}"
[ -f "$icon_source" ] || fail "l'icône « $icon_source » est introuvable : rien n'est installé."
if command -v rsvg-convert >/dev/null 2>&1; then
    renderer=rsvg
elif command -v convert >/dev/null 2>&1; then
    renderer=imagemagick
else
    fail "ni rsvg-convert (paquet librsvg2-bin) ni convert (imagemagick) pour dessiner les icônes : lancez scripts/setup.sh."
fi

# --- The build. -------------------------------------------------------------
if [ -z "$build" ]; then
    echo "Préparation et construction de memo…"
    "$top/scripts/setup.sh"
    "$top/scripts/build.sh"
    build="$top/build"
fi
[ -d "$build" ] || fail "le dossier de construction « $build » n'existe pas."
build="$(realpath -- "$build")"
for name in "${programs[@]}"; do
    [ -x "$build/bin/$name" ] || fail "« $build/bin/$name » est introuvable : la construction est incomplète."
done
for name in "${components[@]}"; do
    [ -f "$build/lib/$name" ] || fail "« $build/lib/$name » est introuvable : la construction est incomplète."
done

# The project's libraries that these need, as the dynamic loader finds them.
build_lib="$(realpath -- "$build/lib")"
libraries=("${components[@]}")
for file in "${programs[@]/#/$build/bin/}" "${components[@]/#/$build/lib/}"; do
    dependencies="$(ldd -- "$file" 2>&1)" || fail "ldd ne peut pas lire « $file » : $dependencies"
    if grep -q 'not found' <<<"$dependencies"; then
        fail "des bibliothèques de « $file » sont introuvables :
$(grep 'not found' <<<"$dependencies")"
    fi
    while read -r _ arrow path _; do
        [ "$arrow" = "=>" ] && [ -f "$path" ] || continue
        path="$(realpath -- "$path")"
        [ "$(dirname -- "$path")" = "$build_lib" ] || continue
        name="$(basename -- "$path")"
        [[ " ${libraries[*]} " == *" $name "* ]] || libraries+=("$name")
    done <<<"$dependencies"
done
find_obstacles "${programs[@]}" "${libraries[@]}"

# --- The build's memos, for an install that has no store yet: the store of
# the build's program folder, taken while no build memo runs on it (its lock
# held meanwhile, so that none starts), copied whole and checked by the
# program's own restore into a folder of its own beside the store. A memo
# running on it fails the install rather than starting it empty: the empty
# store would be kept by every later install, and the memos left behind. ---
build_store="$build/bin/Memo.mdb"
taken="" # the checked copy, put in place as the store below
taken_counts=""
lock_fd=""
stage_folder=""
# A URI that opens a store read-only, with no lock and no journal: a file
# nothing else writes. Every byte but the unreserved ones is encoded.
store_uri() {
    local LC_ALL=C
    local path="$1" out="" c i
    for ((i = 0; i < ${#path}; i++)); do
        c="${path:i:1}"
        case "$c" in
            [A-Za-z0-9/._~-]) out+="$c" ;;
            *) printf -v c '%%%02X' "'$c" && out+="$c" ;;
        esac
    done
    printf 'file:%s?immutable=1\n' "$out"
}
# "THEMES MEMOS" of a store, through sqlite3 or else Python's sqlite3 (a
# build taken with --build-dir may come without the set-up's packages).
store_counts() {
    local uri query='SELECT (SELECT count(*) FROM Themes), (SELECT count(*) FROM Memos)'
    uri="$(store_uri "$1")"
    if command -v sqlite3 >/dev/null 2>&1; then
        sqlite3 -readonly -batch -noheader -separator ' ' "$uri" "$query" 2>/dev/null && return 0
    fi
    if command -v python3 >/dev/null 2>&1; then
        python3 -c 'import sqlite3, sys
print(*sqlite3.connect(sys.argv[1], uri=True).execute(sys.argv[2]).fetchone())' \
            "$uri" "$query" 2>/dev/null && return 0
    fi
    return 1
}
if [ "$empty_store" = 0 ] && [ ! -e "$store" ] && [ ! -L "$store" ] && [ -f "$build_store" ]; then
    build_lock="$build/bin/memo.lock"
    command -v flock >/dev/null 2>&1 ||
        fail "flock (paquet util-linux) est introuvable : la base de la construction ne peut pas être reprise sans risque. Rien n'est installé ; pour installer avec une base vide : scripts/install.sh --empty-store."
    # Made owner-only when absent, as the program makes it.
    old_umask="$(umask)"
    umask 077
    { exec {lock_fd}<>"$build_lock"; } 2>/dev/null || lock_fd=""
    umask "$old_umask"
    [ -n "$lock_fd" ] || fail "le verrou « $build_lock » de la base de la construction ne peut pas être ouvert : ses mémos ne peuvent pas être repris. Rien n'est installé ; pour installer avec une base vide : scripts/install.sh --empty-store."
    # A memo --quit waiting for the end probes the lock for an instant: a
    # second tells it from a memo that runs.
    if ! flock -w 1 "$lock_fd"; then
        fail "un memo de la construction tourne sur « $build_store » (son verrou « $build_lock » est pris) : ses mémos ne peuvent pas être repris pendant qu'il les écrit. Rien n'est installé. Arrêtez-le (scripts/dev-run.sh build --quit, ou fermez sa fenêtre depuis l'extérieur, ou envoyez-lui SIGTERM), puis relancez l'installation ; ou installez avec une base vide : scripts/install.sh --empty-store."
    fi
fi

# --- The program folder: every file copied beside its place first, then all
# renamed into place, so that a running memo keeps the files it has open and
# a copy that fails (a full disk) changes nothing. ---------------------------
made_folder=0
[ -d "$program_folder" ] || made_folder=1
mkdir -p -- "$program_folder" || fail "impossible de créer « $program_folder »."
staged=()
cleanup_steps=()
cleanup() {
    local file step
    for file in "${staged[@]}"; do rm -f -- "$file"; done
    for step in "${cleanup_steps[@]}"; do eval "$step" || true; done
    # A program folder made by an install that failed goes again when empty.
    [ "$made_folder" = 0 ] || rmdir -- "$program_folder" 2>/dev/null || true
}
trap cleanup EXIT
# Left by an install that was interrupted.
find "$program_folder" -maxdepth 1 -name '.*.nouveau.*' -type f -delete 2>/dev/null || true
find "$program_folder" -maxdepth 1 -name '.reprise.*' -type d -exec rm -rf -- {} + 2>/dev/null || true

if [ -n "$lock_fd" ]; then
    # The restore of a memo run from a folder of its own, with its libraries:
    # it puts the copy there as that folder's store, which then takes the
    # installed store's name in one step.
    stage_folder="$program_folder/.reprise.$$"
    mkdir -m 700 -- "$stage_folder" || fail "impossible de créer « $stage_folder »."
    cleanup_steps+=("rm -rf -- \"\$stage_folder\"")
    cp -- "$build/bin/memo" "$stage_folder/memo" || fail "impossible de copier « $build/bin/memo » dans « $stage_folder »."
    for name in "${libraries[@]}"; do
        cp -- "$build/lib/$name" "$stage_folder/$name" || fail "impossible de copier « $build/lib/$name » dans « $stage_folder »."
    done
    if ! restored="$("$stage_folder/memo" --restore "$build_store" 2>&1)"; then
        fail "la base de la construction « $build_store » ne peut pas être reprise : ${restored#memo : }
Rien n'est installé, et cette base reste telle quelle. Pour installer avec une base vide : scripts/install.sh --empty-store."
    fi
    exec {lock_fd}>&-
    lock_fd=""
    taken="$stage_folder/Memo.mdb"
    if taken_counts="$(store_counts "$taken")"; then
        # Without a theme there is nothing to take: the store is made empty.
        [ "${taken_counts%% *}" != 0 ] || taken=""
    else
        taken_counts=""
    fi
fi
stage() {
    local temporary="$program_folder/.$2.nouveau.$$"
    staged+=("$temporary")
    install -m "$3" -- "$1" "$temporary" || fail "impossible de copier « $1 » dans « $program_folder »."
}
for name in "${programs[@]}"; do stage "$build/bin/$name" "$name" 755; done
for name in "${libraries[@]}"; do stage "$build/lib/$name" "$name" 644; done
for temporary in "${staged[@]}"; do
    name="$(basename -- "$temporary")"
    name="${name#.}"
    name="${name%".nouveau.$$"}"
    mv -f -T -- "$temporary" "$program_folder/$name" || fail "impossible de mettre « $program_folder/$name » en place."
done
staged=()
made_folder=0

if [ -f "$store" ]; then
    store_state="déjà là, gardée telle quelle"
elif [ -n "$taken" ]; then
    # A link cannot replace a store that came meanwhile.
    ln -- "$taken" "$store" || fail "impossible de mettre la base « $store » en place."
    if [ -n "$taken_counts" ]; then
        read -r themes memos <<<"$taken_counts"
        store_state="reprise de la construction, $(shown "$build_store") : $themes $([ "$themes" = 1 ] && echo thème || echo thèmes), $memos $([ "$memos" -le 1 ] && echo mémo || echo mémos)"
    else
        store_state="reprise de la construction, $(shown "$build_store") (ni sqlite3 ni python3 pour compter ses thèmes et ses mémos)"
    fi
else
    "$program_folder/makestore" "$store" || fail "impossible de créer la base « $store »."
    if [ "$empty_store" = 1 ]; then
        store_state="créée, vide (--empty-store)"
    else
        store_state="créée, vide"
    fi
fi

# --- The command, through a link: the program finds its folder, and so its
# store, through the link. -----------------------------------------------------
mkdir -p -- "$prefix/bin" || fail "impossible de créer « $prefix/bin »."
temporary="$prefix/bin/.memo.nouveau.$$"
staged+=("$temporary")
ln -s -- "$program_folder/memo" "$temporary" && mv -f -T -- "$temporary" "$link" ||
    fail "impossible de créer le lien « $link »."
staged=()

# --- The tray control, registered from its installed place: registering
# again replaces whatever library the registry named for its class before. --
if ! registration="$("$program_folder/regserver" "$program_folder/libzorbin.so" 2>&1)"; then
    fail "l'inscription du composant de la zone de notification a échoué :
$registration"
fi

# --- Desktop entry, icons, start at login. ----------------------------------
exec_value="$(desktop_exec "$program_folder/memo")"
# $1: the arguments of the program's start; with $2 "actions", the commands
# that a menu offers beside the start (a right click on the entry, a jump list).
# StartupWMClass is the class of memo's windows, which the toolkit takes from
# the program's file name: memo, whether started by the link or from here.
entry() {
    cat <<ENTRY
[Desktop Entry]
Type=Application
Name=Tarvelle
GenericName=Mémos
Comment=Des mémos rangés par thèmes, à portée de clic dans la zone de notification
Exec=$exec_value$1
Icon=tarvelle
Terminal=false
Categories=Utility;
StartupWMClass=memo
ENTRY
    [ "${2:-}" = actions ] || return 0
    cat <<ACTIONS
Actions=afficher-masquer;quitter;

[Desktop Action afficher-masquer]
Name=Afficher / Masquer
Exec=$exec_value --toggle

[Desktop Action quitter]
Name=Quitter
Exec=$exec_value --quit
ACTIONS
}
mkdir -p -- "$(dirname -- "$desktop_entry")" || fail "impossible de créer « $(dirname -- "$desktop_entry") »."
entry "" actions | write_atomically "$desktop_entry"

render() {
    local size="$1" target="$2" temporary
    temporary="$(dirname -- "$target")/.$(basename -- "$target").nouveau.$$"
    staged+=("$temporary")
    if [ "$renderer" = rsvg ]; then
        rsvg-convert -w "$size" -h "$size" -o "$temporary" -- "$icon_source"
    else
        convert -background none -density 384 "$icon_source" -resize "${size}x${size}" "png:$temporary"
    fi
}
while read -r icon; do
    mkdir -p -- "$(dirname -- "$icon")" || fail "impossible de créer « $(dirname -- "$icon") »."
    case "$icon" in
        */scalable/*) write_atomically "$icon" <"$icon_source" ;;
        *)
            size="${icon%/apps/tarvelle.png}"
            size="${size##*/}"
            size="${size%%x*}"
            render "$size" "$icon" </dev/null || fail "impossible de dessiner l'icône de $size pixels."
            chmod 644 "${staged[-1]}" && mv -f -T -- "${staged[-1]}" "$icon" ||
                fail "impossible d'écrire « $icon »."
            ;;
    esac
done < <(icon_files)
staged=()

if [ "$autostart" = 1 ]; then
    mkdir -p -- "$(dirname -- "$autostart_entry")" || fail "impossible de créer « $(dirname -- "$autostart_entry") »."
    # With the icon only: a login does not put the window in front of the user.
    entry " --tray" | write_atomically "$autostart_entry"
    autostart_state="$(shown "$autostart_entry")"
elif is_our_entry "$autostart_entry"; then
    rm -f -- "$autostart_entry"
    autostart_state="non (--no-autostart) ; l'entrée de démarrage d'une installation précédente est retirée"
elif [ -e "$autostart_entry" ]; then
    autostart_state="non (--no-autostart) ; « $(shown "$autostart_entry") » démarre une autre copie et reste en place"
else
    autostart_state="non (--no-autostart)"
fi

refresh_caches

echo "Tarvelle est installé pour vous dans $(shown "$prefix") :"
echo "  programme, bibliothèques et outils : $(shown "$program_folder")"
echo "  base des mémos : $(shown "$store") ($store_state)"
echo "  commande : $(shown "$link") (lien vers $(shown "$program_folder/memo"))"
echo "  composant de la zone de notification inscrit dans : $(shown "$registry_file")"
echo "  entrée du menu des applications : $(shown "$desktop_entry")"
echo "  icônes : $(shown "$icon_theme") (dessin et images de 16 à 256 pixels)"
echo "  démarrage à l'ouverture de session : $autostart_state"
echo "  réglages, que l'installation ne touche pas : $(shown "$settings_file")"
case ":${PATH:-}:" in
    *":$prefix/bin:"* | *":$prefix/bin/:"*) ;;
    *) echo "Remarque : $(shown "$prefix/bin") n'est pas dans votre PATH ; lancez « $link », ou ajoutez ce dossier au PATH." ;;
esac
echo "Pour désinstaller : scripts/uninstall.sh$([ "$prefix_given" = 1 ] && printf ' --prefix %q' "$prefix")"
