#!/usr/bin/env bash
# uninstall.sh [--prefix DIR]
# Removes what install.sh put into PREFIX (~/.local by default) and the start
# at login, after unregistering the tray control with the installed tool. The
# store stays in the program folder, alone (but for the lock of a memo that
# still runs from there), where the next install finds it again; the settings
# and the user's other data stay too, and the script says where they are.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/scripts/install-common.sh"

usage() {
    cat <<'USAGE'
usage : scripts/uninstall.sh [--prefix DOSSIER]
  --prefix DOSSIER  désinstalle ce qui a été installé dans DOSSIER (par défaut ~/.local)
USAGE
}

bad_usage() {
    echo "uninstall.sh : $*" >&2
    usage >&2
    exit 2
}

prefix=""
prefix_given=0
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix)
            [ $# -ge 2 ] || bad_usage "il manque le dossier après --prefix."
            prefix="$2" prefix_given=1
            shift 2
            ;;
        --prefix=*) prefix="${1#*=}" prefix_given=1 && shift ;;
        -h | --help)
            usage
            exit 0
            ;;
        *) bad_usage "option inconnue « $1 »." ;;
    esac
done
set_places

removed=()
notes=()

# --- The tray control's registration, while its tool is still there. A class
# that the registry now gives to another copy (installed elsewhere since, or
# a build) is that copy's, and stays. --------------------------------------
library="$program_files/libzorbin.so"
tool="$program_files/regserver"
if [ -n "$(classes_of "$library")" ]; then
    if [ -x "$tool" ] && [ -f "$library" ]; then
        if ! output="$("$tool" /u "$library" 2>&1)"; then
            fail "la désinscription du composant de la zone de notification a échoué, rien n'est retiré :
$output"
        fi
        removed+=("l'inscription du composant de la zone de notification dans $(shown "$registry_file")")
    else
        notes+=("Le registre $(shown "$registry_file") nomme encore $(shown "$library"), mais l'outil d'inscription n'est plus là : réinstallez puis désinstallez pour l'effacer.")
    fi
elif [ -x "$tool" ] && [ -f "$library" ]; then
    for class in $(library_classes "$tool" "$library"); do
        named="$(registered_library "$class")"
        [ -z "$named" ] ||
            notes+=("Le composant de la zone de notification est inscrit pour une autre copie ($(shown "$named")) : son inscription reste.")
    done
fi

# --- The program folder, down to the store. A program folder that is a link
# stays, so that the next install finds the store through it again. ----------
if [ -d "$program_files" ]; then
    count=0
    for name in memo makestore regserver; do
        if [ -e "$program_files/$name" ] || [ -L "$program_files/$name" ]; then
            rm -f -- "$program_files/$name"
            count=$((count + 1))
        fi
    done
    while IFS= read -r -d '' file; do
        rm -f -- "$file"
        count=$((count + 1))
    done < <(find "$program_files" -maxdepth 1 \( -name 'lib*.so' -o -name 'lib*.so.*' -o -name '.*.nouveau.*' \) \
        \( -type f -o -type l \) -print0)
    # The lock that keeps the store to one memo, taken while it is removed: a
    # memo that still runs from here holds it, and keeps it, so that a memo
    # started after a new install does not run beside it.
    lock_file="$program_files/memo.lock"
    if [ -L "$lock_file" ]; then
        rm -f -- "$lock_file"
    elif [ -f "$lock_file" ]; then
        if flock -w 1 "$lock_file" rm -f -- "$lock_file"; then
            count=$((count + 1))
        else
            notes+=("Un memo lancé depuis $(shown "$program_folder") tourne encore : son verrou $(shown "$program_folder/memo.lock") reste : arrêtez ce memo, puis désinstallez à nouveau pour l'effacer.")
        fi
    fi
    shown_folder="$(shown "$program_folder")"
    [ "$program_files" = "$program_folder" ] || shown_folder+=" (lien vers $(shown "$program_files"))"
    [ "$count" = 0 ] || removed+=("le programme, ses bibliothèques et ses outils dans $shown_folder")
fi

if is_our_link "$link"; then
    rm -f -- "$link"
    removed+=("la commande $(shown "$link")")
elif [ -e "$link" ] || [ -L "$link" ]; then
    notes+=("$(shown "$link") n'est pas le lien vers ce Tarvelle : il reste.")
fi

if [ -f "$desktop_entry" ]; then
    rm -f -- "$desktop_entry"
    removed+=("l'entrée du menu $(shown "$desktop_entry")")
fi

icons=0
while read -r icon; do
    if [ -e "$icon" ] || [ -L "$icon" ]; then
        rm -f -- "$icon"
        icons=$((icons + 1))
    fi
    # The theme's size folders, once empty; the theme itself is shared.
    rmdir -- "$(dirname -- "$icon")" 2>/dev/null && rmdir -- "$(dirname -- "$(dirname -- "$icon")")" 2>/dev/null || true
done < <(icon_files)
[ "$icons" = 0 ] || removed+=("les icônes dans $(shown "$icon_theme")")

if is_our_entry "$autostart_entry"; then
    rm -f -- "$autostart_entry"
    removed+=("le démarrage à l'ouverture de session $(shown "$autostart_entry")")
elif [ -e "$autostart_entry" ]; then
    notes+=("$(shown "$autostart_entry") démarre une autre copie de Tarvelle : il reste.")
fi

refresh_caches
rmdir -- "$program_folder" 2>/dev/null || true

if [ ${#removed[@]} = 0 ]; then
    echo "Tarvelle n'était pas installé dans $(shown "$prefix") : rien n'est retiré."
else
    echo "Tarvelle est désinstallé de $(shown "$prefix"). Retiré :"
    for line in "${removed[@]}"; do echo "  $line"; done
fi
for line in "${notes[@]}"; do echo "$line"; done
echo "Gardés :"
if [ -f "$store" ]; then
    echo "  vos mémos : $(shown "$store") (une prochaine installation dans $(shown "$prefix") la reprend)"
else
    echo "  vos mémos : aucune base dans $(shown "$program_folder")"
fi
if [ -e "$settings_file" ]; then
    echo "  vos réglages : $(shown "$settings_file")"
else
    echo "  vos réglages : aucun fichier ($(shown "$settings_file"))"
fi
if [ -d "$user_data" ]; then
    echo "  vos autres données de Tarvelle : $(shown "$user_data")"
fi
echo "Effacez-les vous-même si vous n'en voulez plus."
