#!/usr/bin/env bash
# Installs what Pagora needs from Debian's packages (only what is missing) and builds it in
# release mode into build/. With --packages-only it stops after the packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake g++ make pkg-config
    qt6-base-dev libgl-dev qt6-svg-dev libqt6svg6 qt6-image-formats-plugins
    libmobi-dev libmspack-dev libzip-dev libzstd-dev
    # hyphenation: the library and the patterns of the languages the fixtures are written in
    libhyphen-dev hyphen-en-us hyphen-ru
    7zip convlit
    # the independent MOBI reader the LIT converter's tests check its books with
    libmobi-tools
    shared-mime-info desktop-file-utils xdg-utils libglib2.0-bin
    fonts-sil-charis fonts-liberation2 fonts-dejavu-core fonts-wqy-microhei
    # the AT-SPI test of the main window: a private X server, the accessibility bus, its client
    xvfb at-spi2-core dbus-daemon dbus-bin python3-gi gir1.2-atspi-2.0
    # fuzzing and the sanitizer builds
    clang-14 libclang-rt-14-dev llvm-14
)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" = "--packages-only" ] && exit 0

# A compiler cache, where one is installed, makes the next build of a clone quick.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
cmake --build build -j"$(nproc)"
