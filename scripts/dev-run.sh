#!/usr/bin/env bash
# dev-run.sh BUILD [memo options]
# Starts the memo of the build folder BUILD (program folder BUILD/bin,
# libraries BUILD/lib) as a development run: its settings, the tray control's
# registration and the daily copies of its store are kept in BUILD/dev/
# (config/ and data/, given to it as XDG_CONFIG_HOME and XDG_DATA_HOME), never
# in the user's own folders, where an installed memo keeps the same files for
# its own store.
set -euo pipefail

fail() {
    echo "Erreur : $*" >&2
    exit 1
}

if [ $# -lt 1 ] || [ -z "$1" ]; then
    echo "usage : scripts/dev-run.sh DOSSIER_DE_CONSTRUCTION [options de memo]" >&2
    exit 2
fi
[ -d "$1" ] || fail "le dossier de construction « $1 » n'existe pas."
build="$(realpath -- "$1")"
shift
for file in bin/memo bin/regserver lib/libzorbin.so; do
    [ -f "$build/$file" ] || fail "« $build/$file » est introuvable : construisez d'abord (scripts/build.sh)."
done

dev="$build/dev"
# Owner-only, as the user's own folders are: the settings and the copies
# hold the memos' positions and contents.
(umask 077 && mkdir -p -- "$dev/config" "$dev/data") || fail "impossible de créer « $dev »."
export XDG_CONFIG_HOME="$dev/config" XDG_DATA_HOME="$dev/data"

# Registered before every start, so that the run loads this build's library
# even when the build folder has moved since.
if ! registration="$("$build/bin/regserver" "$build/lib/libzorbin.so" 2>&1)"; then
    fail "l'inscription du composant de la zone de notification a échoué :
$registration"
fi
exec "$build/bin/memo" "$@"
