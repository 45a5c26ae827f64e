# shellcheck shell=bash
# install-common.sh: sourced by install.sh and uninstall.sh. Where an install
# for one user puts things, and the helpers both scripts share.

# The messages are French whatever the user's language; the tools they call
# keep theirs.
fail() {
    echo "Erreur : $*" >&2
    exit 1
}

# A folder of the XDG base directories: the variable when it holds an absolute
# path, the default otherwise (a relative value is to be ignored).
xdg_folder() {
    local value="${!1:-}"
    case "$value" in
        /*) printf '%s\n' "$value" ;;
        *) printf '%s\n' "$2" ;;
    esac
}

# Sets the places of an install into $prefix, or ~/.local when no --prefix was
# given (made absolute and canonical, as the program sees its own folder and the
# registry its library).
set_places() {
    if [ "$prefix_given" = 0 ]; then
        [ -n "${HOME:-}" ] || fail "HOME n'est pas défini : indiquez le dossier d'installation avec --prefix."
        prefix="$HOME/.local"
    fi
    HOME="${HOME:-/}"
    [ -n "$prefix" ] || fail "le dossier d'installation est vide."
    if [[ "$prefix" == *[[:cntrl:]]* ]]; then
        fail "le dossier d'installation contient un caractère de contrôle (saut de ligne, tabulation…) : choisissez-en un autre."
    fi
    prefix="$(realpath -m -- "$prefix")"
    # The desktop entry's Exec would write it %%, which the format allows but
    # the GLib desktops do not read back in a program's path.
    if [[ "$prefix" == *%* ]]; then
        fail "le dossier d'installation contient « % », que les bureaux ne savent pas lire dans le chemin d'un programme : choisissez-en un autre."
    fi
    if ! printf '%s' "$prefix" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
        fail "le nom du dossier d'installation n'est pas écrit en UTF-8 : les entrées du bureau ne pourraient pas le citer."
    fi
    program_folder="$prefix/lib/tarvelle"
    # Where its files really are when it is a link: the program and the class
    # registry both name them by that path.
    program_files="$(realpath -m -- "$program_folder")"
    store="$program_folder/Memo.mdb"
    link="$prefix/bin/memo"
    desktop_entry="$prefix/share/applications/tarvelle.desktop"
    icon_theme="$prefix/share/icons/hicolor"
    icon_sizes=(16 22 24 32 48 64 128 256)
    config_home="$(xdg_folder XDG_CONFIG_HOME "$HOME/.config")"
    data_home="$(xdg_folder XDG_DATA_HOME "$HOME/.local/share")"
    autostart_entry="$config_home/autostart/tarvelle.desktop"
    settings_file="$config_home/Tarvelle/Tarvelle.ini"
    user_data="$data_home/Tarvelle"
    registry_file="$data_home/components/registry.ini"
}

# The installed icon files, scalable first.
icon_files() {
    local size
    printf '%s\n' "$icon_theme/scalable/apps/tarvelle.svg"
    for size in "${icon_sizes[@]}"; do
        printf '%s\n' "$icon_theme/${size}x${size}/apps/tarvelle.png"
    done
}

# The value of an Exec key that starts the program at $1 (a path without %):
# quoted when the path holds a character that the desktop entry format
# reserves, then escaped as any string value is.
desktop_exec() {
    local path="$1" reserved=$' \t"\'\\><~|&;$*?#()`' c i quote=0
    for ((i = 0; i < ${#reserved}; i++)); do
        c="${reserved:i:1}"
        [[ "$path" == *"$c"* ]] && quote=1
    done
    if [ "$quote" = 1 ]; then
        path="${path//\\/\\\\}"
        path="${path//\"/\\\"}"
        path="${path//\`/\\\`}"
        path="${path//\$/\\\$}"
        path="\"$path\""
    fi
    path="${path//\\/\\\\}"
    printf '%s\n' "$path"
}

# The registry's InprocServer32 entries, one "{GUID} library" a line. The
# registry is read as text and never trusted to be well formed: what does not
# read as such an entry is passed over.
registry_servers() {
    [ -f "$registry_file" ] || return 0
    awk '
        { sub(/\r$/, "") }
        /^\[/ {
            class = ""
            if (match(tolower($0), /^\[clsid\\\{[0-9a-f-]+\}\\inprocserver32\]$/))
                class = substr($0, 8, length($0) - 23)
            next
        }
        class != "" && /^@=/ { print class, substr($0, 3); class = "" }
    ' "$registry_file" 2>/dev/null || true
}

# The library that the class registry names for class $1 (a {GUID}), or nothing.
registered_library() {
    local class library
    while read -r class library; do
        if [ "${class^^}" = "${1^^}" ]; then
            printf '%s\n' "$library"
            return 0
        fi
    done < <(registry_servers)
    return 0
}

# The classes that the registry gives to library $1.
classes_of() {
    local class library
    while read -r class library; do
        [ "$library" = "$1" ] && printf '%s\n' "$class"
    done < <(registry_servers)
    return 0
}

# The classes that the component library $2 declares, read by the registration
# tool $1 without loading the library.
library_classes() {
    "$1" /info "$2" 2>/dev/null | sed -n 's/^ *classe [^ ]* \({[0-9A-Fa-f-]*}\).*/\1/p'
}

# Writes standard input to $1 through a file beside it, renamed over it once
# whole, so that no reader ever meets half a file.
write_atomically() {
    local target="$1" temporary
    temporary="$(dirname -- "$target")/.$(basename -- "$target").nouveau.$$"
    if ! cat >"$temporary" || ! chmod 644 "$temporary" || ! mv -f -T -- "$temporary" "$target"; then
        rm -f -- "$temporary"
        fail "impossible d'écrire « $target »."
    fi
}

# Refreshes the desktop's caches of entries and icons that exist below the
# prefix, with the tools when they are there; never a reason to fail. Without
# a cache the desktop reads the folders themselves, so none is made.
refresh_caches() {
    local applications="$prefix/share/applications"
    if [ -f "$applications/mimeinfo.cache" ] && command -v update-desktop-database >/dev/null 2>&1; then
        update-desktop-database -q "$applications" >/dev/null 2>&1 || true
    fi
    if [ -f "$icon_theme/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
        gtk-update-icon-cache -q -t -f "$icon_theme" >/dev/null 2>&1 || true
    fi
}

# True when $1 is a link to the installed program.
is_our_link() {
    [ -L "$1" ] || return 1
    local target
    target="$(readlink -- "$1")"
    [ "$target" = "$program_folder/memo" ] ||
        [ "$(realpath -m -- "$(dirname -- "$1")/$target" 2>/dev/null)" = "$program_files/memo" ]
}

# True when the desktop entry $1 starts the program installed here, with
# arguments or without: the start at login runs it with --tray, an earlier
# install's with none, and the user may have changed them.
is_our_entry() {
    [ -f "$1" ] || return 1
    local start line
    start="Exec=$(desktop_exec "$program_folder/memo")"
    while IFS= read -r line; do
        [ "$line" = "$start" ] || [[ "$line" == "$start "* ]] && return 0
    done <"$1" 2>/dev/null
    return 1
}

# ~ for the home folder in what is shown to the user.
shown() {
    case "$1" in
        "$HOME") printf '~\n' ;;
        "$HOME"/*) printf '~/%s\n' "${1#"$HOME"/}" ;;
        *) printf '%s\n' "$1" ;;
    esac
}
