#!/usr/bin/env bash
# Makes books of hard shapes with the fixtures' oddbooks.py (3 MB each unless told otherwise) and
# bench/picture_flood.py, and times each one's first screen through engine_bench, beside the
# hostile sample books. Then opens every hostile sample in the real main window (window_bench):
# how long until it showed a screen or a message, the longest wait of the window's event loop
# meanwhile, and what stayed in the data folder once the program had ended.
#
#   bench/shapes_bench.sh [BYTES]
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-3000000}
# oddbooks.py comes with the shared sample set; the hostile books are the repository's own copy.
shared=${SHARED_FIXTURES:-../shared/fixtures}
tools=$shared/tools
fixtures=${FIXTURES_DIR:-tests/fixtures}
# The shared set also holds the hostile samples too big for the repository (a 2 MB zip bomb).
hostile=$fixtures/hostile
[ -d "$shared/hostile" ] && hostile=$shared/hostile
build=${BUILD_DIR:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for kind in palmdoc mobi-br mobi-popen mobi-div mobi-imgs; do
    python3 "$tools/oddbooks.py" "$kind" "$work/$kind.mobi" "$size"
done
# 70,000 pictures that exist, in 12 MB.
SHARED_FIXTURES=$shared python3 bench/picture_flood.py "$work/picture-flood-12mb.mobi"
if command -v chmcmd > /dev/null; then
    for kind in chm-bigpage chm-many; do
        python3 "$tools/oddbooks.py" "$kind" "$work/$kind.chm" "$size"
    done
fi
for book in "$work"/* "$fixtures"/hostile/*.mobi "$fixtures"/hostile/*.chm; do
    "$build/bench/engine_bench" "$book" 900 1000 --first-screen 2> /dev/null || echo "$(basename "$book"): refused"
done
echo
echo "In the main window (open: first screen or message, longest wait of the event loop, settled):"
for file in "$hostile"/*; do
    case "$file" in *.md) continue ;; esac
    "$build/bench/window_bench" "$file" 2> /dev/null | sed -n 's/^file: *//p; s/^idle  */  idle /p; s/^open  */  open /p; s/^left  */  left /p'
done
