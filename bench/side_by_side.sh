#!/usr/bin/env bash
# Launch to readable text and peak memory as a person sees them: the side-by-side tool starts a
# reader on its own X server (xcb) with a fresh home for every launch and reads the screen until
# the book's first sentence shows. Pagora and the other reader are launched in turn, RUNS times
# each, so that both meet the same machine; the medians and their ratios are printed (for a
# comic, whose page may hold no text, the time until the page settled is the one to read).
#
#   bench/side_by_side.sh TOOL_FOLDER PEER [RUNS] -- BOOK_OPTIONS...
#
# TOOL_FOLDER holds peerbench.py; PEER is one of its readers (fbreader, xchm, mupdf, ...);
# BOOK_OPTIONS are peerbench's own (--file big5, or --book FILE --sentence TEXT --kind mobi).
# Needs the tool's dependencies (its install-deps.sh), tesseract and the other reader.
set -euo pipefail
tool=$(realpath "$1")
peer=$2
runs=${3:-3}
shift 3 2>/dev/null || shift $#
[ "${1:-}" = "--" ] && shift
cd "$(dirname "$0")/.."
program=$PWD/build/pagora
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for i in $(seq "$runs"); do
    (cd "$tool" && /usr/bin/python3 peerbench.py time --peer "$peer" "$@" --repeat 1 --out "$out/peer$i" >/dev/null)
    (cd "$tool" && /usr/bin/python3 peerbench.py time --app "$program" --name pagora "$@" --repeat 1 \
        --out "$out/pagora$i" >/dev/null)
done

/usr/bin/python3 - "$out" "$peer" <<'PY'
import glob, json, statistics, sys
out, peer = sys.argv[1], sys.argv[2]

def median(who, key):
    values = []
    for name in glob.glob(f"{out}/{who}*/*.json"):
        value = json.load(open(name))["summary"].get(key)
        if isinstance(value, dict):
            value = value.get("median")
        if value is not None:
            values.append(value)
    return statistics.median(values) if values else None

rows = {who: (median(who, "text_ms"), median(who, "settled_ms"), median(who, "family_hwm_sum_mb"))
        for who in ("peer", "pagora")}
for who, label in (("peer", peer), ("pagora", "pagora")):
    text, settled, memory = rows[who]
    print(f"{label:10s} text readable {text} ms   settled {settled} ms   peak memory {memory} MB")
(pt, ps, pm), (at, as_, am) = rows["peer"], rows["pagora"]
ratios = []
if pt and at:
    ratios.append(f"time to text {at / pt:.2f}")
if ps and as_:
    ratios.append(f"time to settled {as_ / ps:.2f}")
if pm and am:
    ratios.append(f"memory {am / pm:.2f}")
print(f"ratio pagora/{peer}: " + "   ".join(ratios))
PY
