#!/usr/bin/env bash
# Compares two trees of 10,000 small files by content with the folder compare and with `diff -rq`
# on the same data (one file in a hundred changed on the right, at its end), and prints the times
# and their ratio (goal: at most 1.0 x diff -rq). Both run warm: each tree is read once before.
# With TW_BENCH_TINY=1 it runs one round of 200 files, as a smoke run.
#   bench/compare/run.sh [BUILD_DIR] [SMALL_FILES] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then files=200 rounds=1; else files=10000 rounds=3; fi
files="${2:-$files}"
rounds="${3:-$rounds}"

cmake --build "$build" --target tw-bench-compare >/dev/null
source "$root/bench/lib.sh"
bench_work_folder compare

make_small_tree "$work/left" "$files"
cp -a "$work/left" "$work/right"
find "$work/right" -name 'f*00.txt' -exec sh -c 'printf x >> "$1"' _ {} \;
# Warm both trees, so neither tool pays for the first read.
cat "$work"/left/*/* "$work"/right/*/* > /dev/null

diff_total=0; tw_total=0
for ((r = 1; r <= rounds; r++)); do
  t0=$(now); diff -rq "$work/left" "$work/right" > /dev/null || true; diff_s=$(since "$t0")
  tw_s=$("$build/bin/tw-bench-compare" --content "$work/left" "$work/right" 2>/dev/null)
  printf 'round %d  diff -rq %7.3f s   compare %7.3f s   ratio %s\n' "$r" "$diff_s" "$tw_s" \
    "$(ratio "$tw_s" "$diff_s")"
  diff_total=$(sum "$diff_total" "$diff_s")
  tw_total=$(sum "$tw_total" "$tw_s")
done
printf 'total    diff -rq %7.3f s   compare %7.3f s   ratio %s\n' "$diff_total" "$tw_total" \
  "$(ratio "$tw_total" "$diff_total")"
