#!/usr/bin/env bash
# Times the real program from launch to its window painted and to the book's first page painted,
# and reads its peak resident memory once the page is shown. The program's own log lines, stamped
# with the seconds since the process started, mark the two moments.
#
#   bench/launch_bench.sh BOOK [RUNS]
#
# Runs offscreen unless QT_QPA_PLATFORM says otherwise (xcb under Xvfb, for instance), with
# settings and registration files in a folder of its own. Prints each run, then the medians.
set -euo pipefail
book=$(realpath "$1")
runs=${2:-5}
cd "$(dirname "$0")/.."
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export QT_LOGGING_RULES="pagora.view.debug=true;pagora.comicview.debug=true"
export QT_MESSAGE_PATTERN='%{time process} %{message}'

results=()
for _ in $(seq "$runs"); do
    log="$home/log"
    : > "$log"
    build/pagora "$book" 2> "$log" &
    pid=$!
    for _ in $(seq 400); do
        grep -q "painted page" "$log" && break
        sleep 0.025
    done
    peak=$(awk '/VmHWM/ { print int($2 / 1024) }' "/proc/$pid/status" 2>/dev/null || echo 0)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    window=$(awk '/painted/ { printf "%.0f", $1 * 1000; exit }' "$log")
    text=$(awk '/painted page/ { printf "%.0f", $1 * 1000; exit }' "$log")
    printf 'window %6s ms   text %6s ms   peak %4s MB\n' "$window" "$text" "$peak"
    results+=("$window $text $peak")
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf 'median: window shown %s ms, text shown %s ms, peak resident memory %s MB\n' \
    "$(printf '%s\n' "${results[@]}" | cut -d' ' -f1 | median)" \
    "$(printf '%s\n' "${results[@]}" | cut -d' ' -f2 | median)" \
    "$(printf '%s\n' "${results[@]}" | cut -d' ' -f3 | median)"
