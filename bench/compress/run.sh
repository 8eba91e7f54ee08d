#!/usr/bin/env bash
# Makes a zip archive of a 1 GiB mixed tree (many small text-like files, some medium ones and a
# few large ones of partly compressible data) with the zip writer and with `zip -r -6` on the
# same data, and prints both times and their ratio (goal: at most 1.0 x zip). Then a 7z archive
# of the same tree with the 7z writer and with `7zz a -mx=6`, and their ratio on a line of its
# own, "7z ratio" (goal: at most 1.2 x 7zz). The archives are checked with `unzip -t` and
# `7zz t`. Each side runs several times, alternating; the best run counts.
#   bench/compress/run.sh [BUILD_DIR] [TOTAL_MIB]
# Environment:
#   TW_BENCH_TINY=1   a smoke run at a tiny size (16 MiB, one run each)
#   TW_BENCH_RUNS=N   runs per side (default 3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/lib.sh"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  total_mib="${2:-16}"; runs="${TW_BENCH_RUNS:-1}"
else
  total_mib="${2:-1024}"; runs="${TW_BENCH_RUNS:-3}"
fi

cmake --build "$build" --target tw-bench-compress >/dev/null
bench_work_folder compress

# A quarter in small files (0-64 KiB), a quarter in medium ones (1-4 MiB), half in large ones
# (64 MiB each, fewer when the total is small); text-like data that compresses about 3:1.
python3 - "$work/src/tree" "$total_mib" <<'PY'
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(7)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(5000)]
def data(n):
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rng.choice(words) for _ in range(64)) + b"\n"
        if rng.random() < 0.2:
            out += os.urandom(64)
    return bytes(out[:n])
block = data(8 << 20)
def write(path, n):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        at = rng.randrange(len(block))
        left = n
        while left:
            piece = block[at:at + left]
            if not piece:
                at = 0
                continue
            f.write(piece)
            left -= len(piece)
            at = 0
budget = {"small": total // 4, "medium": total // 4, "large": total // 2}
i = 0
while budget["small"] > 0:
    n = min(rng.randint(0, 64 << 10), budget["small"]); budget["small"] -= max(n, 1)
    write(os.path.join(root, f"small/d{i % 200:03d}/f{i:06d}.txt"), n); i += 1
while budget["medium"] > 0:
    n = min(rng.randint(1 << 20, 4 << 20), budget["medium"]); budget["medium"] -= n
    write(os.path.join(root, f"medium/m{i:06d}.log"), n); i += 1
large = max(1 << 20, min(64 << 20, budget["large"] // 4 or 1))
while budget["large"] > 0:
    n = min(large, budget["large"]); budget["large"] -= n
    write(os.path.join(root, f"large/l{i:06d}.bin"), n); i += 1
PY
sync

best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
zip_best=""; tw_best=""
for _ in $(seq "$runs"); do
  rm -f "$work/zip.zip" "$work/tw.zip"; sync
  t0=$(now)
  (cd "$work/src" && zip -q -r -6 "$work/zip.zip" tree)
  zip_best=$(best "$(since "$t0")" "$zip_best")
  sync
  t0=$(now)
  "$build/bin/tw-bench-compress" "$work/tw.zip" "$work/src/tree" >/dev/null
  tw_best=$(best "$(since "$t0")" "$tw_best")
done
unzip -tq "$work/tw.zip" >/dev/null
printf 'zip -r -6 %8.3f s  %6d MiB\n' "$zip_best" "$(( $(stat -c %s "$work/zip.zip") >> 20 ))"
printf 'writer    %8.3f s  %6d MiB\n' "$tw_best" "$(( $(stat -c %s "$work/tw.zip") >> 20 ))"
echo "ratio $(ratio "$tw_best" "$zip_best")"

sz_best=""; tw7_best=""
for _ in $(seq "$runs"); do
  rm -f "$work/7zz.7z" "$work/tw.7z"; sync
  t0=$(now)
  (cd "$work/src" && 7zz a -bd -bso0 -bsp0 -mx=6 "$work/7zz.7z" tree)
  sz_best=$(best "$(since "$t0")" "$sz_best")
  sync
  t0=$(now)
  "$build/bin/tw-bench-compress" "$work/tw.7z" "$work/src/tree" >/dev/null
  tw7_best=$(best "$(since "$t0")" "$tw7_best")
done
7zz t -bd -bso0 "$work/tw.7z"
printf '7zz -mx=6 %8.3f s  %6d MiB\n' "$sz_best" "$(( $(stat -c %s "$work/7zz.7z") >> 20 ))"
printf '7z writer %8.3f s  %6d MiB\n' "$tw7_best" "$(( $(stat -c %s "$work/tw.7z") >> 20 ))"
echo "7z ratio $(ratio "$tw7_best" "$sz_best")"
