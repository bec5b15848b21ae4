#!/usr/bin/env bash
# Makes books of hard shapes with the fixtures' oddbooks.py (3 MB each unless told otherwise) and
# times each one's first screen through engine_bench, beside the hostile sample books.
#
#   bench/shapes_bench.sh [BYTES]
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-3000000}
# oddbooks.py comes with the shared sample set; the hostile books are the repository's own copy.
tools=${SHARED_FIXTURES:-../shared/fixtures}/tools
fixtures=${FIXTURES_DIR:-tests/fixtures}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for kind in palmdoc mobi-br mobi-popen mobi-div; do
    python3 "$tools/oddbooks.py" "$kind" "$work/$kind.mobi" "$size"
done
if command -v chmcmd > /dev/null; then
    for kind in chm-bigpage chm-many; do
        python3 "$tools/oddbooks.py" "$kind" "$work/$kind.chm" "$size"
    done
fi
for book in "$work"/* "$fixtures"/hostile/*.mobi "$fixtures"/hostile/*.chm; do
    build/bench/engine_bench "$book" 900 1000 --first-screen 2> /dev/null || echo "$(basename "$book"): refused"
done
