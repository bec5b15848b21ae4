#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, AddressSanitizer, UBSan) into build-fuzz/ and
# runs them, one after the other, in one of two ways:
#
#   scripts/fuzz.sh --ci [TARGET...]     the check CI makes: the same answer for the same commit
#   scripts/fuzz.sh [SECONDS] [TARGET...]  a random search of SECONDS per target (default 60)
#
# --ci replays each target's kept inputs whole (its seeds: the fixtures named in
# tests/fuzz/targets.txt and tests/fuzz/seeds/<target>/; its kept corpus tests/fuzz/corpus/<target>/;
# its regressions tests/fuzz/regressions/<target>/), then tries FUZZ_RUNS (default 2000) inputs
# mutated from those within the target's max_len, with the fixed random seed FUZZ_SEED (default 1),
# and prints one line per target (inputs counts both passes; coverage is the second's):
#
#   fuzz_chm: 2131 inputs (31 kept, replayed first), coverage 4012 edges 11290 features, 0 findings
#
# The inputs are handed over in a fixed order and the targets run single-threaded, with Qt's hash
# seed fixed and (where the system allows) no address space randomisation, and without the
# mutations libFuzzer takes from compared values (file times, inode numbers and addresses differ
# from run to run), so the line is the same from run to run of a commit.
#
# The random search starts from the same inputs plus what earlier searches kept in
# build-fuzz/corpus/<target>/, with a new random seed each time. Its findings are copied to
# tests/fuzz/regressions/pending/<target>-<name>, with a line in tests/fuzz/regressions/README.md,
# for someone to look at, fix, and move to tests/fuzz/regressions/<target>/. With FUZZ_KEEP=1, the
# inputs it found that add coverage join the kept corpus tests/fuzz/corpus/<target>/.
#
# Either way a finding is a crash, a sanitizer report, a hang (one input past FUZZ_TIMEOUT seconds,
# default 30) or memory past FUZZ_RSS_MB (default 2048); it leaves the input in
# build-fuzz/findings/<target>/ and makes the script exit non-zero. JOBS sets the build's
# parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

ci=false
if [ "${1:-}" = "--ci" ]; then
    ci=true
    shift
    seconds=0
else
    seconds=${1:-60}
    shift || true
fi
runs=${FUZZ_RUNS:-2000}
seed=${FUZZ_SEED:-1}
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

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$llvm/clang++" "${launcher[@]}" \
    -DPAGORA_FUZZ=ON >/dev/null
cmake --build "$build" -j"$jobs" --target "${wanted[@]}"

export QT_QPA_PLATFORM=offscreen
# Qt's hashes iterate in the same order in every run.
export QT_HASH_SEED=0
export ASAN_SYMBOLIZER_PATH=$llvm/llvm-symbolizer
# A small quarantine: laying a book out frees and allocates a great deal, and a large one spends
# most of each run faulting fresh pages in.
# intercept_tls_get_addr=0: see .ci/run; without it the leak check can die at exit.
export ASAN_OPTIONS=quarantine_size_mb=16:detect_stack_use_after_return=0:handle_abort=1:intercept_tls_get_addr=0
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The inputs a target starts from, one path a line, sorted: seeds, kept corpus, regressions.
kept_inputs() {
    local name=$1 patterns=$2 pattern file
    {
        for pattern in $patterns; do
            for file in "$fixtures"/$pattern; do
                if [ -f "$file" ]; then echo "$file"; fi
            done
        done
        for dir in "tests/fuzz/seeds/$name" "tests/fuzz/corpus/$name" "tests/fuzz/regressions/$name"; do
            if [ -d "$dir" ]; then find "$root/$dir" -type f ! -name '*.md'; fi
        done
    } | LC_ALL=C sort -u
}

# A finding of the random search, kept for people: its input under pending/ and a line in the
# regressions' README.
keep_pending() {
    local name=$1 findings=$2 since=$3 file base
    mkdir -p tests/fuzz/regressions/pending
    while IFS= read -r file; do
        base=$name-$(basename "$file")
        install -m 644 "$file" "tests/fuzz/regressions/pending/$base"
        printf '| `pending/%s` | %s | Found by a %s s random run on %s; not looked at yet: %s |\n' \
            "$base" "$name" "$seconds" "$(date +%F)" \
            "$(grep -m1 -E '^SUMMARY|^==[0-9]+== ?ERROR|runtime error|^broken:|ALARM' "$build/$name.log" | tr '|' '/' | cut -c1-160)" \
            >>tests/fuzz/regressions/README.md
        echo "   kept as tests/fuzz/regressions/pending/$base"
    done < <(find "$findings" -type f -newer "$since")
}

# The check runs without address space randomisation where the system allows it: a few paths
# depend on where things were allocated, and the same commit must cover the same edges.
fixed=()
if $ci && setarch "$(uname -m)" -R true 2>/dev/null; then
    fixed=(setarch "$(uname -m)" -R)
fi

failed=()
summary=()
for line in "${lines[@]}"; do
    read -r name _source _extension max_len dictionary patterns <<<"$line"
    case " ${wanted[*]} " in *" $name "*) ;; *) continue ;; esac

    findings=$build/findings/$name
    mkdir -p "$findings"
    list=$build/$name.inputs
    kept_inputs "$name" "${patterns:-}" >"$list"
    count=$(wc -l <"$list")
    # The search starts from the kept inputs within max_len (libFuzzer would cut longer ones short,
    # into other inputs than those kept); all of them are replayed whole before it, on their own.
    # libFuzzer reads each set from a comma-separated list, in its order.
    seeds=()
    if [ "$count" -gt 0 ]; then
        paste -sd, "$list" >"$list.csv"
        while IFS= read -r file; do
            if [ "$(stat -c %s "$file")" -le "$max_len" ]; then echo "$file"; fi
        done <"$list" >"$list.small"
        small_count=$(wc -l <"$list.small")
        if [ "$small_count" -gt 0 ]; then
            paste -sd, "$list.small" >"$list.small.csv"
            seeds=(-seed_inputs=@"$list.small.csv")
        fi
    else
        small_count=0
    fi
    dict=()
    [ "$dictionary" != "-" ] && dict=(-dict="tests/fuzz/$dictionary")
    limits=(-timeout="$timeout" -rss_limit_mb="$rss_mb" -report_slow_units="$timeout" -artifact_prefix="$findings/"
        -print_final_stats=1)
    common=("${dict[@]}" -max_len="$max_len" "${limits[@]}")
    stamp=$(mktemp)
    status=0
    scratch=$(mktemp -d)
    # The check's targets work in a folder named alike in every run (see the targets).
    if $ci; then
        export PAGORA_FUZZ_DIR=/tmp/pagora-fuzz-check/$name
        rm -rf "$PAGORA_FUZZ_DIR"
    fi
    replayed=0
    if [ "$count" -gt 0 ]; then
        "${fixed[@]}" "$build/tests/fuzz/$name" "$scratch" -seed_inputs=@"$list.csv" -runs=0 "${limits[@]}" \
            >"$build/$name.replay.log" 2>&1 || status=$?
        replayed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.replay.log" | tail -1)
        rm -rf "$scratch" && mkdir -p "$scratch"
    fi
    if [ "$status" -ne 0 ]; then
        cp "$build/$name.replay.log" "$build/$name.log"
    elif $ci; then
        # New inputs go to a scratch folder.
        "${fixed[@]}" "$build/tests/fuzz/$name" "$scratch" "${seeds[@]}" \
            -seed="$seed" -runs=$((small_count + runs)) -use_cmp=0 -use_memmem=0 "${common[@]}" >"$build/$name.log" 2>&1 || status=$?
    else
        corpus=$build/corpus/$name
        mkdir -p "$corpus"
        echo "== $name: ${seconds}s from $small_count kept inputs and $(find "$corpus" -type f | wc -l) in $corpus"
        "$build/tests/fuzz/$name" "$corpus" "${seeds[@]}" \
            -max_total_time="$seconds" "${common[@]}" >"$build/$name.log" 2>&1 || status=$?
        grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
            "$build/$name.log" || true
        # FUZZ_KEEP=1: what the search found that adds coverage joins the kept corpus, for CI to
        # replay (inputs of at most FUZZ_KEEP_MAX_BYTES, default 65536, to keep the checkout small).
        if [ "${FUZZ_KEEP:-0}" = 1 ] && [ "$status" -eq 0 ]; then
            small=$(mktemp -d)
            find "$corpus" -type f -size -"$((${FUZZ_KEEP_MAX_BYTES:-65536} + 1))"c -exec cp {} "$small/" \;
            mkdir -p "tests/fuzz/corpus/$name"
            before_keep=$(find "tests/fuzz/corpus/$name" -type f | wc -l)
            "$build/tests/fuzz/$name" -merge=1 "tests/fuzz/corpus/$name" "$small" "${common[@]}" \
                >"$build/$name.merge.log" 2>&1 || true
            rm -rf "$small"
            echo "   kept $(($(find "tests/fuzz/corpus/$name" -type f | wc -l) - before_keep)) more in tests/fuzz/corpus/$name"
        fi
    fi
    rm -rf "$scratch"
    found=$(find "$findings" -type f -newer "$stamp" | wc -l)
    if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then
        found=1
    fi
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log" | tail -1)
    executed=$((${replayed:-0} + ${executed:-0}))
    read -r cov ft < <(sed -n 's/^#[0-9]*[[:space:]]*\(DONE\|INITED\) *cov: \([0-9]*\) ft: \([0-9]*\).*/\2 \3/p' \
        "$build/$name.log" | tail -1)
    summary+=("$name: $executed inputs ($count kept, replayed first), coverage ${cov:-?} edges ${ft:-?} features, $found findings")
    if [ "$found" -gt 0 ]; then
        sed -n '/^==[0-9]*== \?ERROR\|^ALARM\|runtime error\|^broken:\|^SUMMARY/,$p' "$build/$name.log" | head -80
        echo "!! $name: finding (exit $status); inputs in $findings/, log $build/$name.log"
        $ci || keep_pending "$name" "$findings" "$stamp"
        failed+=("$name")
    fi
    rm -f "$stamp"
done

printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]}"
    exit 1
fi
echo "fuzz: no findings"
