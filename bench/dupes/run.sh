#!/usr/bin/env bash
# Finds the duplicates in a tree of 100,000 small files (a fifth of them copies of others, plus
# some hard links, which count once) with the duplicate finder and with `jdupes -r` on the same
# warm tree, checks that both find the same groups, and prints the times and their ratio
# (goal: at most 1.0 x jdupes -r).
#   bench/dupes/run.sh [BUILD_DIR] [FILES]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 2,000 files
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then files="${2:-2000}"; else files="${2:-100000}"; fi
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-dupes >/dev/null
bench_work_folder dupes
make_small_tree "$work/tree" "$files"
# Copies of every fifth file in a folder of their own, and a hard link to every 50th.
python3 - "$work/tree" "$files" <<'PY'
import os, shutil, sys
root, count = sys.argv[1], int(sys.argv[2])
os.makedirs(os.path.join(root, "copies"), exist_ok=True)
for i in range(0, count, 5):
    src = os.path.join(root, f"d{i % 100:03d}", f"f{i:05d}.txt")
    shutil.copyfile(src, os.path.join(root, "copies", f"c{i:05d}.txt"))
    if i % 50 == 0:
        os.link(src, os.path.join(root, "copies", f"h{i:05d}.txt"))
PY
sync
find "$work/tree" -type f -exec cat {} + > /dev/null  # both sides walk a warm tree

t0=$(now); read -r groups members wasted < <("$build/bin/tw-bench-dupes" "$work/tree"); tw_s=$(since "$t0")
t0=$(now); jd=$(jdupes -r -q "$work/tree"); jd_s=$(since "$t0")
jd_groups=$(printf '%s\n' "$jd" | awk 'BEGIN { n = 0; inside = 0 } /^$/ { inside = 0; next } { if (!inside) n++; inside = 1 } END { print n }')
echo "groups: ours $groups ($members files, $wasted bytes wasted), jdupes $jd_groups"
[ "$groups" = "$jd_groups" ] || { echo "the group counts differ" >&2; exit 1; }
echo "duplicates of $files files: ours ${tw_s} s, jdupes -r ${jd_s} s"
echo "ratio $(ratio "$tw_s" "$jd_s") (goal <= 1.0)"
