#!/usr/bin/env bash
# Deletes a tree of 10,000 small files with the delete engine and with `rm -rf` on the same data
# (made afresh for each run), and prints the times and their ratio (goal: at most 1.0 x rm -rf).
# With TW_BENCH_TINY=1 it runs one round of 200 files, as a smoke run.
#   bench/delete/run.sh [BUILD_DIR] [SMALL_FILES] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then files=200 rounds=1; else files=10000 rounds=3; fi
files="${2:-$files}"
rounds="${3:-$rounds}"

cmake --build "$build" --target tw-bench-delete >/dev/null
source "$root/bench/lib.sh"
bench_work_folder delete

rm_total=0; tw_total=0
for ((r = 1; r <= rounds; r++)); do
  make_small_tree "$work/a" "$files"
  t0=$(now); rm -rf "$work/a"; rm_s=$(since "$t0")
  make_small_tree "$work/b" "$files"
  tw_s=$("$build/bin/tw-bench-delete" "$work/b")
  printf 'round %d  rm -rf %7.3f s   engine %7.3f s   ratio %s\n' "$r" "$rm_s" "$tw_s" \
    "$(ratio "$tw_s" "$rm_s")"
  rm_total=$(sum "$rm_total" "$rm_s")
  tw_total=$(sum "$tw_total" "$tw_s")
done
printf 'total    rm -rf %7.3f s   engine %7.3f s   ratio %s\n' "$rm_total" "$tw_total" \
  "$(ratio "$tw_total" "$rm_total")"
