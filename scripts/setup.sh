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
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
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
