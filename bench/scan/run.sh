#!/usr/bin/env bash
# Sizes a tree of 200,000 entries (2,000 folders of 99 files, warm cache) with the size scan
# beside `du -s` (goal: at most 0.5 x), and scans it into the structure report beside `du -a`
# (goal: at most 1.0 x); the space advisor's scan (one thread) and the usage report of the
# tree's top folder are timed beside `du -a` and `du -s` as well, for their ratios. Each tool runs once before the timed rounds, so every round reads from
# the cache. The scans take the worker count the storage gives them (2 on a rotating disk, 8 on
# a solid-state one); a TREE_DIR on other storage (a memory file system: /dev/shm) shows the
# other count. With TW_BENCH_TINY=1 it runs one round over 2,000 entries, as a smoke run.
#   bench/scan/run.sh [BUILD_DIR] [ENTRIES] [ROUNDS] [TREE_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then entries=2000 rounds=1; else entries=200000 rounds=3; fi
entries="${2:-$entries}"
rounds="${3:-$rounds}"

cmake --build "$build" --target tw-bench-scan >/dev/null
source "$root/bench/lib.sh"
bench_work_folder scan "${4:-}"

# ENTRIES items: folders of 99 files each (sizes 0 to 64 KiB, written as holes), in groups of
# 100 folders.
python3 - "$work/tree" "$entries" <<'PY'
import os, sys
root, entries = sys.argv[1], int(sys.argv[2])
folders = max(1, entries // 100)
for d in range(folders):
    folder = os.path.join(root, f"g{d // 100:03d}", f"d{d:05d}")
    os.makedirs(folder, exist_ok=True)
    for f in range(99):
        fd = os.open(os.path.join(folder, f"f{f:02d}.bin"), os.O_WRONLY | os.O_CREAT, 0o644)
        os.ftruncate(fd, (d * 131 + f * 977) % 65536)
        os.close(fd)
PY
tree="$work/tree"

# Warm the cache.
du -s "$tree" >/dev/null; du -a "$tree" >/dev/null
"$build/bin/tw-bench-scan" size "$tree" >/dev/null

du_s_total=0; size_total=0; du_a_total=0; scan_total=0; space_total=0; usage_total=0
for ((r = 1; r <= rounds; r++)); do
  t0=$(now); du -s "$tree" >/dev/null; du_s=$(since "$t0")
  size_s=$("$build/bin/tw-bench-scan" size "$tree" 2>/dev/null)
  t0=$(now); du -a "$tree" >/dev/null; du_a=$(since "$t0")
  scan_s=$("$build/bin/tw-bench-scan" tree "$tree" 2>/dev/null)
  printf 'round %d  du -s %7.3f s  size %7.3f s (%s x)   du -a %7.3f s  tree scan %7.3f s (%s x)\n' \
    "$r" "$du_s" "$size_s" "$(ratio "$size_s" "$du_s")" "$du_a" "$scan_s" "$(ratio "$scan_s" "$du_a")"
  du_s_total=$(sum "$du_s_total" "$du_s"); size_total=$(sum "$size_total" "$size_s")
  du_a_total=$(sum "$du_a_total" "$du_a"); scan_total=$(sum "$scan_total" "$scan_s")
  space_s=$("$build/bin/tw-bench-scan" space "$tree" 2>/dev/null)
  usage_s=$("$build/bin/tw-bench-scan" usage "$tree" 2>/dev/null)
  printf 'round %d  space scan %7.3f s (%s x du -a)   usage %7.3f s (%s x du -s)\n' \
    "$r" "$space_s" "$(ratio "$space_s" "$du_a")" "$usage_s" "$(ratio "$usage_s" "$du_s")"
  space_total=$(sum "$space_total" "$space_s"); usage_total=$(sum "$usage_total" "$usage_s")
done
"$build/bin/tw-bench-scan" size "$tree" 2>&1 >/dev/null
echo "size ratio $(ratio "$size_total" "$du_s_total") (goal <= 0.5 x du -s)"
echo "tree scan ratio $(ratio "$scan_total" "$du_a_total") (goal <= 1.0 x du -a)"
echo "space scan ratio $(ratio "$space_total" "$du_a_total") (x du -a)"
echo "usage ratio $(ratio "$usage_total" "$du_s_total") (x du -s)"
