#!/usr/bin/env bash
# The longest wait of the window's event loop (the longest gap between two ticks of a 1 ms timer)
# while the real window opens a big book, a comic and a LIT book, zooms, resizes and searches the
# big book, and jumps to the comic's last page. Each line of window_bench says what a step showed,
# when, how long the loop waited at most, and when its work had settled; this script lists the
# waits side by side. The goal is 16 ms (a frame) for each.
#
#   bench/window_stalls.sh [BUILD_DIR] [RUNS]
#
# The big book is "The Long Harbour Chronicle" made with about 20 MB of text (572 chapters, an
# 8.7 MB file); the comic and the LIT book are the suites' fixtures. Runs offscreen unless
# QT_QPA_PLATFORM says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
big="$work/long-harbour-20mb.mobi"
"$build/bench/make_big_book" "$big" 572
comic=tests/fixtures/cbz/portrait-24.cbz
lit="tests/fixtures/lit/The Lantern Ledger.lit"

# One run of each scene; prints "step longest-wait-ms" lines.
scene() {
    "$build/bench/window_bench" "$@" 2>/dev/null |
        awk '/longest wait/ && $1 != "idle" && $1 != "close" {
                 for (i = 1; i <= NF; ++i) if ($i == "loop") { print $1, $(i + 1); break } }'
}

declare -A worst
order=()
for run in $(seq "$runs"); do
    while read -r step wait; do
        key="$step"
        [[ -v "worst[$key]" ]] || order+=("$key")
        if [[ ! -v "worst[$key]" ]] || awk -v a="$wait" -v b="${worst[$key]}" 'BEGIN { exit !(a > b) }'; then
            worst[$key]=$wait
        fi
    done < <(
        scene "$big" zoom-in resize:900x700 find:harbour | sed 's/^open /open-book /'
        scene "$comic" last-page | sed 's/^open /open-comic /; s/^last-page /comic-last-page /'
        scene "$lit" | sed 's/^open /open-lit /'
    )
done
printf '%-18s %s\n' "step" "longest wait of the loop, worst of $runs runs (goal 16 ms)"
for key in "${order[@]}"; do
    printf '%-18s %8.1f ms\n' "$key" "${worst[$key]}"
done
