#!/usr/bin/env bash
# Extracts a zip and a tar.gz of about 1 GiB of mixed files (many small ones, some of a few MiB,
# text that compresses and random bytes that do not) with the extraction and with `unzip -q` /
# `tar xzf` on the same archives, and prints the times and their ratios (goal: at most 1.0 x
# each). Each side extracts into a fresh folder; the page cache is left warm for both. Each side
# runs several times, alternating, and the best run counts.
#   bench/extract/run.sh [BUILD_DIR] [MIB]
# Environment:
#   TW_BENCH_TINY=1   a smoke run at a tiny size (16 MiB, one run each)
#   TW_BENCH_RUNS=N   runs per side (default 3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
# shellcheck source=../lib.sh
. "$root/bench/lib.sh"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  mib="${2:-16}"; runs="${TW_BENCH_RUNS:-1}"
else
  mib="${2:-1024}"; runs="${TW_BENCH_RUNS:-3}"
fi

cmake --build "$build" --target tw-bench-extract >/dev/null
bench_work_folder extract

# The data: a quarter in small files (0-64 KiB), the rest in files of 1-8 MiB; half of the bytes
# are text-like and compress well, half are random.
python3 - "$work/src" "$mib" <<'PY'
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(7)
words = b"alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima\n"
made, i = 0, 0
while made < total:
    small = made < total // 4
    size = rng.randint(0, 64 << 10) if small else rng.randint(1 << 20, 8 << 20)
    size = min(size, total - made)
    folder = os.path.join(root, f"d{i % 50:02d}")
    os.makedirs(folder, exist_ok=True)
    if i % 2:
        data = os.urandom(size)
    else:
        data = (words * (size // len(words) + 1))[:size]
    with open(os.path.join(folder, f"f{i:05d}.bin"), "wb") as f:
        f.write(data)
    made += size
    i += 1
PY
(cd "$work/src" && zip -qr -1 "$work/data.zip" . && tar czf "$work/data.tar.gz" .)
rm -rf "$work/src"
sync

fresh() { rm -rf "$1"; mkdir -p "$1"; sync; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
time_tool() {
  fresh "$work/dest"
  local t0; t0=$(now)
  case "$1" in
    zip) unzip -q "$work/data.zip" -d "$work/dest" ;;
    tgz) tar xzf "$work/data.tar.gz" -C "$work/dest" ;;
  esac
  since "$t0"
}
time_tw() {
  fresh "$work/dest"
  local t0; t0=$(now)
  local archive="$work/data.zip"; [ "$1" = tgz ] && archive="$work/data.tar.gz"
  "$build/bin/tw-bench-extract" "$archive" "$work/dest" >/dev/null
  since "$t0"
}

for what in zip tgz; do
  tool_best=""; tw_best=""
  for _ in $(seq "$runs"); do
    tool_best=$(min "$(time_tool "$what")" "$tool_best")
    tw_best=$(min "$(time_tw "$what")" "$tw_best")
  done
  tool="unzip -q"; [ "$what" = tgz ] && tool="tar xzf"
  printf '%-4s %-8s %8.3f s   extraction %8.3f s   ratio %s\n' \
    "$what" "$tool" "$tool_best" "$tw_best" "$(ratio "$tw_best" "$tool_best")"
done
