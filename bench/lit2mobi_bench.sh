#!/usr/bin/env bash
# Times lit2mobi converting a LIT book the way Pagora runs it (the tool, clit and a tmplit copy of
# the book in one work folder, started there with the bare name), clit's explosion included.
#
#   bench/lit2mobi_bench.sh [BOOK] [RUNS]
#
# BOOK defaults to the largest .lit sample; BUILD_DIR (default build) holds the built lit2mobi.
# Prints each run, then the median in milliseconds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
book=${1:-$(ls -S tests/fixtures/lit/*.lit | head -n 1)}
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/lit2mobi" "$work/lit2mobi"
ln -s "$(command -v clit)" "$work/clit"
cp "$book" "$work/tmplit12345.lit"

times=()
for _ in $(seq "$runs"); do
    rm -f "$work/tmplit12345.mobi"
    start=$(date +%s%N)
    (cd "$work" && ./lit2mobi tmplit12345.lit </dev/null)
    end=$(date +%s%N)
    ms=$(((end - start) / 1000000))
    printf 'convert %6s ms\n' "$ms"
    times+=("$ms")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
printf 'median: %s converted in %s ms (%s bytes of MOBI)\n' "$(basename "$book")" "$median" \
    "$(stat -c %s "$work/tmplit12345.mobi")"
