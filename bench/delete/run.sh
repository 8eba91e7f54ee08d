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
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tarnwright"
mkdir -p -m 0700 "$cache"
work="$(mktemp -d "$cache/bench-delete-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Small files in 100 folders, sizes 0 to 8 KiB.
make_tree() {
  python3 - "$1" "$files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, f"d{i % 100:03d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:05d}.txt"), "wb") as f:
        f.write(bytes((i + k) % 251 for k in range((i * 37) % 8193)))
PY
  sync
}

now() { date +%s.%N; }
rm_total=0; tw_total=0
for ((r = 1; r <= rounds; r++)); do
  make_tree "$work/a"
  t0=$(now); rm -rf "$work/a"; rm_s=$(awk -v a="$(now)" -v b="$t0" 'BEGIN { printf "%.3f", a - b }')
  make_tree "$work/b"
  tw_s=$("$build/bin/tw-bench-delete" "$work/b")
  printf 'round %d  rm -rf %7.3f s   engine %7.3f s   ratio %.2f\n' "$r" "$rm_s" "$tw_s" \
    "$(awk -v a="$tw_s" -v b="$rm_s" 'BEGIN { print a / b }')"
  rm_total=$(awk -v a="$rm_total" -v b="$rm_s" 'BEGIN { print a + b }')
  tw_total=$(awk -v a="$tw_total" -v b="$tw_s" 'BEGIN { print a + b }')
done
printf 'total    rm -rf %7.3f s   engine %7.3f s   ratio %.2f\n' "$rm_total" "$tw_total" \
  "$(awk -v a="$tw_total" -v b="$rm_total" 'BEGIN { print a / b }')"
