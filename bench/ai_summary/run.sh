#!/usr/bin/env bash
# Summarises a tree of 200,000 files (2,000 folders of 100, warm cache; the summary reads at
# most 200,000 entries, so the folders themselves bring it just past and it says "partial")
# beside `du -sb --apparent-size` (goal: at most 1.2 x). With TW_BENCH_TINY=1 it runs one round
# over 2,000 files, as a smoke run.
#   bench/ai_summary/run.sh [BUILD_DIR] [FILES] [ROUNDS] [TREE_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then files=2000 rounds=1; else files=200000 rounds=3; fi
files="${2:-$files}"
rounds="${3:-$rounds}"

cmake --build "$build" --target tw-bench-ai-summary >/dev/null
source "$root/bench/lib.sh"
bench_work_folder ai-summary "${4:-}"

python3 - "$work/tree" "$files" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
exts = ["jpg", "txt", "mp4", "pdf", "c", "h", "json"]
for i in range(files):
    folder = os.path.join(root, f"g{i // 10000:02d}", f"d{i // 100:05d}")
    if i % 100 == 0:
        os.makedirs(folder, exist_ok=True)
    fd = os.open(os.path.join(folder, f"f{i:06d}.{exts[i % len(exts)]}"), os.O_WRONLY | os.O_CREAT, 0o644)
    os.ftruncate(fd, (i * 977) % 65536)
    os.close(fd)
PY
tree="$work/tree"

du -sb --apparent-size "$tree" >/dev/null
"$build/bin/tw-bench-ai-summary" "$tree" >/dev/null 2>&1

du_total=0; ours_total=0
for ((r = 1; r <= rounds; r++)); do
  t0=$(now); du -sb --apparent-size "$tree" >/dev/null; du_s=$(since "$t0")
  ours=$("$build/bin/tw-bench-ai-summary" "$tree" 2>/dev/null)
  printf 'round %d  du -sb %7.3f s  summary %7.3f s (%s x)\n' "$r" "$du_s" "$ours" \
    "$(ratio "$ours" "$du_s")"
  du_total=$(sum "$du_total" "$du_s"); ours_total=$(sum "$ours_total" "$ours")
done
"$build/bin/tw-bench-ai-summary" "$tree" 2>&1 >/dev/null
echo "summary ratio $(ratio "$ours_total" "$du_total") (goal <= 1.2 x du -sb --apparent-size)"
