#!/usr/bin/env bash
# Copies a tree of 10,000 small files and one 2 GiB file with the copy engine and with `cp -a`
# on the same data, and prints the times and their ratios (goal: at most 1.0 x cp -a).
# Each copy starts from a dropped destination; the page cache is left as it is (both sides see
# the same warm source).
#   bench/copy/run.sh [BUILD_DIR] [SMALL_FILES] [LARGE_MIB]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
files="${2:-10000}"
large_mib="${3:-2048}"

cmake --build "$build" --target tw-bench-copy >/dev/null
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tarnwright"
mkdir -p -m 0700 "$cache"
work="$(mktemp -d "$cache/bench-copy-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Small files in 100 folders, sizes 0 to 8 KiB; one large file of real (non-sparse) data.
python3 - "$work/src" "$files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, "tree", f"d{i % 100:03d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:05d}.txt"), "wb") as f:
        f.write(bytes((i + k) % 251 for k in range((i * 37) % 8193)))
PY
head -c "$((large_mib * 1024 * 1024))" /dev/urandom > "$work/src/large.bin"
sync

now() { date +%s.%N; }
time_cp() {  # folder to copy into, then sources
  local dest="$1"; shift
  rm -rf "$dest"; mkdir -p "$dest"; sync
  local t0; t0=$(now)
  cp -a "$@" "$dest/"
  awk -v a="$(now)" -v b="$t0" 'BEGIN { printf "%.3f", a - b }'
}
time_tw() {
  local dest="$1"; shift
  rm -rf "$dest"; mkdir -p "$dest"; sync
  "$build/bin/tw-bench-copy" "$dest" "$@"
}

for what in tree large; do
  src="$work/src/tree"; [ "$what" = large ] && src="$work/src/large.bin"
  cp_s=$(time_cp "$work/dest" "$src")
  tw_s=$(time_tw "$work/dest" "$src")
  printf '%-6s cp -a %8.3f s   engine %8.3f s   ratio %.2f\n' "$what" "$cp_s" "$tw_s" \
    "$(awk -v a="$tw_s" -v b="$cp_s" 'BEGIN { print a / b }')"
done
