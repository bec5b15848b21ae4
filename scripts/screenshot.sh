#!/usr/bin/env bash
# Shows FILE in Pagora on a private X server (Xvfb) and saves a picture of the screen to OUT, for
# the documentation. Needs xvfb and ImageMagick's import.
#
#   scripts/screenshot.sh FILE OUT.png [WIDTHxHEIGHT]
set -euo pipefail
file=$(realpath "$1")
out=$(realpath -m "$2")
size=${3:-900x1000}
cd "$(dirname "$0")/.."
home=$(mktemp -d)
trap 'kill $app $xvfb 2>/dev/null || true; rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp &
xvfb=$!
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb build/pagora "$file" &
app=$!
sleep 3
DISPLAY=$display import -window root "$out"
echo "saved $out"
