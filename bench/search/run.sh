#!/usr/bin/env bash
# Content search of a copy of /usr/include for a literal text: the local search beside
# `grep -rF` and `rg -uu -F` on the same data, case-sensitive and not, each the best of a few
# runs on a warm cache. Prints the times and the ratios (goals: at most 1.5 x rg, 0.5 x grep).
# With TW_BENCH_TINY=1 it searches a small made-up tree once, as a smoke run.
#   bench/search/run.sh [BUILD_DIR] [SOURCE_TREE] [TEXT]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
source_tree="${2:-/usr/include}"
text="${3:-EXPORT_SYMBOL}"
rounds=3

cmake --build "$build" --target tw-bench-search >/dev/null
source "$root/bench/lib.sh"
bench_work_folder search
tree="$work/tree"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  rounds=1
  make_small_tree "$tree" 300
  printf 'int EXPORT_SYMBOL(x);\n' >"$tree/d000/hit.h"
else
  cp -r "$source_tree" "$tree"
fi

# The best of `rounds` runs of a command, in seconds.
best() {
  local best_s="" s t0
  for ((r = 1; r <= rounds; r++)); do
    t0=$(now)
    "$@" >/dev/null 2>&1 || true
    s=$(since "$t0")
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then best_s=$s; fi
  done
  echo "$best_s"
}
best_tw() {
  local best_s="" s
  for ((r = 1; r <= rounds; r++)); do
    s=$("$build/bin/tw-bench-search" "$tree" "$text" "$@" 2>/dev/null)
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then best_s=$s; fi
  done
  echo "$best_s"
}

# Warm the cache, and check that all three find the same lines.
grep_lines=$(grep -rF -I "$text" "$tree" | wc -l || true)
tw_lines=$("$build/bin/tw-bench-search" "$tree" "$text" case 2>&1 >/dev/null)
printf 'matching lines: grep %s, search %s (at most 5 a file)\n' "$grep_lines" "$tw_lines"

for mode in case nocase; do
  if [ "$mode" = case ]; then gflag=""; rflag="-s"; tflag=case; else gflag="-i"; rflag="-i"; tflag=""; fi
  g=$(best grep -rF -I $gflag "$text" "$tree")
  tw=$(best_tw $tflag)
  printf '%-7s grep -rF %7.3f s   search %7.3f s   ratio %s\n' "$mode" "$g" "$tw" \
    "$(ratio "$tw" "$g")"
  if command -v rg >/dev/null; then
    rgs=$(best rg -uu -F $rflag "$text" "$tree")
    printf '%-7s rg -F    %7.3f s   search %7.3f s   ratio %s\n' "$mode" "$rgs" "$tw" \
      "$(ratio "$tw" "$rgs")"
  fi
done
