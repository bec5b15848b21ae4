#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, AddressSanitizer, UBSan) into build-fuzz/ and
# runs each for SECONDS (default 60), one after the other, from a writable copy of its seeds.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Every crash, sanitizer report, hang (one input past FUZZ_TIMEOUT seconds, default 30: the
# sanitized build runs some sample books 5 times slower than a release build) or memory overrun
# (past FUZZ_RSS_MB) is left in build-fuzz/findings/<target>/ and makes the script exit non-zero.
# The corpus grows in build-fuzz/corpus/<target>/ from run to run (all of it is replayed before
# the timed part starts: delete it to start from the seeds again). JOBS sets the build's parallel
# jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-60}
shift || true
timeout=${FUZZ_TIMEOUT:-30}
rss_mb=${FUZZ_RSS_MB:-2048}
jobs=${JOBS:-$(nproc)}
fixtures=${FIXTURES_DIR:-$root/tests/fixtures}
build=$root/build-fuzz

scripts/setup.sh --packages-only
llvm=/usr/lib/llvm-14/bin

# name source extension max_len dictionary seeds...
mapfile -t lines < <(grep -E '^[a-z]' tests/fuzz/targets.txt)
names=()
for line in "${lines[@]}"; do
    read -r name _ <<<"$line"
    names+=("$name")
done
wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=("${names[@]}")

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$llvm/clang++" -DPAGORA_FUZZ=ON >/dev/null
cmake --build "$build" -j"$jobs" --target "${wanted[@]}"

export QT_QPA_PLATFORM=offscreen
export ASAN_SYMBOLIZER_PATH=$llvm/llvm-symbolizer
# A small quarantine: laying a book out frees and allocates a great deal, and a large one spends
# most of each run faulting fresh pages in.
export ASAN_OPTIONS=quarantine_size_mb=16:detect_stack_use_after_return=0:handle_abort=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for line in "${lines[@]}"; do
    read -r name _source _extension max_len dictionary seeds <<<"$line"
    case " ${wanted[*]} " in *" $name "*) ;; *) continue ;; esac

    corpus=$build/corpus/$name
    findings=$build/findings/$name
    mkdir -p "$corpus" "$findings"
    # Seeds: the sample books (shared/ may be read-only, so they are copied), and the inputs that
    # once failed, so that a fault that comes back is found at once.
    for pattern in $seeds; do
        for file in "$fixtures"/$pattern; do
            [ -f "$file" ] && install -m 644 "$file" "$corpus/"
        done
    done
    if [ -d "tests/fuzz/regressions/$name" ]; then
        for file in "tests/fuzz/regressions/$name"/*; do
            [ -f "$file" ] && install -m 644 "$file" "$corpus/"
        done
    fi

    dict=()
    [ "$dictionary" != "-" ] && dict=(-dict="tests/fuzz/$dictionary")
    before=$(find "$findings" -type f | wc -l)
    echo "== $name: ${seconds}s, $(find "$corpus" -type f | wc -l) inputs in $corpus"
    status=0
    "$build/tests/fuzz/$name" "$corpus" \
        "${dict[@]}" -max_len="$max_len" \
        -timeout="$timeout" -rss_limit_mb="$rss_mb" -max_total_time="$seconds" \
        -report_slow_units="$timeout" -artifact_prefix="$findings/" -print_final_stats=1 2>"$build/$name.log" || status=$?
    # The fuzzer's own report: progress lines, the final figures, and any finding in full.
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
        "$build/$name.log" || true
    after=$(find "$findings" -type f | wc -l)
    if [ "$status" -ne 0 ] || [ "$after" -gt "$before" ]; then
        sed -n '/^==[0-9]*== \?ERROR\|^ALARM\|runtime error\|^SUMMARY/,$p' "$build/$name.log" | head -80
        echo "!! $name: finding (exit $status); inputs in $findings/, log $build/$name.log"
        failed+=("$name")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]}"
    exit 1
fi
echo "fuzz: no findings"
