#!/usr/bin/env bash
# Copies sample books that are new or changed in the shared sample set into tests/fixtures/, so
# that `git status` shows what arrived. Large files that the tests make for themselves stay out.
#
#   scripts/sync-fixtures.sh [SHARED_FIXTURES]     (default: ../shared/fixtures)
set -euo pipefail
cd "$(dirname "$0")/.."
shared=${1:-../shared/fixtures}
target=tests/fixtures
if [ ! -d "$shared" ]; then
    echo "no shared sample set at $shared" >&2
    exit 1
fi
# Made by the tests (tests/support/BigBook, small archives in the comic tests), not samples, or
# our own (the README here says what this copy holds).
skip='^(README\.md$|big/|tools/|manifest\.json$|hostile/cbz-disk-zipbomb-2gb\.cbz$)'
copied=0
while IFS= read -r -d '' file; do
    relative=${file#"$shared"/}
    [[ $relative =~ $skip ]] && continue
    if ! cmp -s "$file" "$target/$relative"; then
        mkdir -p "$(dirname "$target/$relative")"
        install -m 644 "$file" "$target/$relative"
        echo "copied $relative ($(stat -c %s "$file") bytes)"
        copied=$((copied + 1))
    fi
done < <(find "$shared" -type f -print0 | sort -z)
echo "$copied file(s) copied; the whole copy is $(du -sh "$target" | cut -f1)"
