#!/usr/bin/env bash
# Lists a panel holding a tree of 100,000 entries (10 top folders of 100 folders of 100 files,
# warm cache) for the planner, every folder total asked, beside
# `find DIR -printf '%s %T@\n' | wc -l` (goal: at most 1.3 x). With TW_BENCH_TINY=1 it runs one
# round over 2,000 files, as a smoke run.
#   bench/plan_listing/run.sh [BUILD_DIR] [FILES] [ROUNDS] [TREE_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then files=2000 rounds=1; else files=100000 rounds=3; fi
files="${2:-$files}"
rounds="${3:-$rounds}"

cmake --build "$build" --target tw-bench-plan-listing >/dev/null
source "$root/bench/lib.sh"
bench_work_folder plan-listing "${4:-}"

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

find_once() { find "$tree" -printf '%s %T@\n' | wc -l >/dev/null; }
find_once
"$build/bin/tw-bench-plan-listing" "$tree" >/dev/null 2>&1

find_total=0; ours_total=0
for ((r = 1; r <= rounds; r++)); do
  t0=$(now); find_once; find_s=$(since "$t0")
  ours=$("$build/bin/tw-bench-plan-listing" "$tree" 2>/dev/null)
  printf 'round %d  find %7.3f s  listing %7.3f s (%s x)\n' "$r" "$find_s" "$ours" \
    "$(ratio "$ours" "$find_s")"
  find_total=$(sum "$find_total" "$find_s"); ours_total=$(sum "$ours_total" "$ours")
done
"$build/bin/tw-bench-plan-listing" "$tree" 2>&1 >/dev/null
echo "listing ratio $(ratio "$ours_total" "$find_total") (goal <= 1.3 x find -printf)"
