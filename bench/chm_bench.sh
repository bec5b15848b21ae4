#!/usr/bin/env bash
# Time to the first screen of a help file (CHM): the engine reads it and draws its first screen
# (engine_bench --first-screen), RUNS times; prints each run, then the medians in milliseconds.
#
#   bench/chm_bench.sh [BOOK.chm] [RUNS]
#
# BOOK defaults to a big one made here once, in build/bench-books/: 20,000 pages of about 1 KB,
# all in the contents (the fixtures' tools/oddbooks.py, which needs chmcmd from fp-utils).
# FIXTURE_TOOLS names that tools folder (default: ../shared/fixtures/tools beside the checkout,
# else /work/shared/fixtures/tools); BUILD_DIR (default build) holds the built engine_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${2:-5}
book=${1:-}
if [ -z "$book" ]; then
    book=$build/bench-books/chm-many-20000.chm
    if [ ! -f "$book" ]; then
        tools=${FIXTURE_TOOLS:-}
        [ -z "$tools" ] && for t in ../shared/fixtures/tools /work/shared/fixtures/tools; do
            [ -f "$t/oddbooks.py" ] && tools=$t && break
        done
        [ -n "$tools" ] || { echo "no fixture tools to make a big CHM with; give a book" >&2; exit 1; }
        mkdir -p "$(dirname "$book")"
        (cd "$tools" && python3 oddbooks.py chm-many "$OLDPWD/$book" 20000000)
    fi
fi

export QT_QPA_PLATFORM=offscreen
reads=()
firsts=()
for _ in $(seq "$runs"); do
    line=$("$build/bench/engine_bench" "$book" --first-screen 2>/dev/null | tail -n 1)
    echo "$line"
    reads+=("$(sed -n 's/.* read *\([0-9.]*\) ms.*/\1/p' <<<"$line")")
    firsts+=("$(sed -n 's/.*first screen *\([0-9.]*\) ms.*/\1/p' <<<"$line")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "$(basename "$book"): median read $(median "${reads[@]}") ms, first screen $(median "${firsts[@]}") ms from open ($runs runs)"
