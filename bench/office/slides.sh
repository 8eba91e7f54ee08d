#!/usr/bin/env bash
# Every slide of a 100-slide deck made by pandoc (titles, bullets, numbered lists, tables) drawn
# one request after another, beside `soffice --headless --convert-to pdf` of the same deck
# (goal: at most 0.2 x), with the peak memory the drawing adds (over a run that opens nothing)
# beside the largest part of the deck (goal: under 4 x).
#   bench/office/slides.sh [BUILD_DIR] [SLIDES]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 10 slides
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then slides="${2:-10}"; else slides="${2:-100}"; fi
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-office >/dev/null
bench_work_folder slides
python3 - "$slides" > "$work/deck.md" <<'PY'
import sys
slides = int(sys.argv[1])
out = []
for s in range(slides):
    out.append(f"# Slide {s + 1}\n")
    if s % 3 == 0:
        out.append("".join(f"- point {k + 1} of slide {s + 1}, with **bold** words\n" for k in range(5)))
    elif s % 3 == 1:
        out.append("".join(f"{k + 1}. step {k + 1}\n" for k in range(5)))
    else:
        out.append("| Item | Count |\n|---|---|\n" + "".join(f"| item {r} | {r * s} |\n" for r in range(6)))
print("\n".join(out))
PY
pandoc "$work/deck.md" -o "$work/deck.pptx"
largest=$(unzip -lqq "$work/deck.pptx" | awk '{ if ($1 > max) max = $1 } END { print max }')

t0=$(now)
/usr/bin/time -f '%M' -o "$work/rss" "$build/bin/tw-bench-office" slides "$work/deck.pptx" > "$work/ours"
ours=$(since "$t0")
read -r drawn bytes < "$work/ours"
rss_kib=$(tail -n 1 "$work/rss")
/usr/bin/time -f '%M' -o "$work/rss0" "$build/bin/tw-bench-office" slides "$work/none.pptx" \
  >/dev/null 2>&1 || true
base_kib=$(tail -n 1 "$work/rss0")
t0=$(now)
HOME="$work" soffice --headless --convert-to pdf --outdir "$work" "$work/deck.pptx" >/dev/null 2>&1
theirs=$(since "$t0")
echo "slides of a $slides-slide deck: ours ${ours} s ($drawn slides, $bytes bytes of SVG), soffice ${theirs} s"
echo "ratio office_slide $(ratio "$ours" "$theirs") (goal <= 0.2)"
added=$(( (rss_kib - base_kib) * 1024 ))
echo "peak memory ${rss_kib} KiB (${base_kib} KiB without a deck), largest part ${largest} bytes"
echo "ratio slide_memory $(ratio "$added" "$largest") (goal < 4)"
