#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config python3
    qt6-base-dev qt6-svg-dev libqt6svg6 qt6-translations-l10n libpng-dev libsqlite3-dev sqlite3
    libgtest-dev libbenchmark-dev
    clang-format
    xvfb xauth x11-utils x11-xserver-utils xdotool trayer imagemagick fonts-dejavu-core strace
    librsvg2-bin desktop-file-utils
    dbus-daemon dbus-x11 libglib2.0-bin at-spi2-core python3-pyatspi
    openbox xfce4-panel xfconf lxqt-panel
    syncthing
)

# One query for them all: it runs at every start of scripts/run-memo.sh.
# Packages dpkg does not know are left out of its answer (and it says so on
# stderr, which is not for the user here).
declare -A installed=()
while read -r name status; do
    if [ "$status" = ii ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
    [ -n "${installed[$package]:-}" ] || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installation des paquets manquants : ${missing[*]}"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
