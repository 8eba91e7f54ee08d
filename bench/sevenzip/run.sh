#!/usr/bin/env bash
# Lists and extracts a 7z archive of about 1 GiB with our reader and extraction engine and with
# `7zz l` / `7zz x` on the same archive, and prints the times and their ratios (goal: extraction
# at most 1.1 x 7zz). The archive is made as `7zz a` makes it by default: solid LZMA2 from a
# multi-threaded encoder, which resets the dictionary at the start of every block (128 MiB at
# the default level), so both sides decode the blocks in parallel (ours with liblzma, one block
# per thread); the line "7zz x -mmt1" shows the single-threaded figure beside it. Both extract
# into a fresh empty folder on the same volume, with the archive in the page cache.
# Then one member is renamed inside a copy of the archive as the archive change jobs do it (every
# kept member decoded and compressed again into a block of its own, the new file read back,
# the old one kept as a backup), timed beside `7zz a -mx=5 -ms=off` of the same files (goal: at
# most 1.0 x), with the rename's peak resident size (goal: within 256 MiB whatever the size).
#   bench/sevenzip/run.sh [BUILD_DIR] [MIB]
# Environment:
#   TW_BENCH_TINY=1   a smoke run at a tiny size (8 MiB, one run each)
#   TW_BENCH_RUNS=N   runs per side (default 3, the rename 1; the best run counts)
#   TW_BENCH_CPUS=L   a CPU list for taskset (e.g. 2-5): both sides run on the same CPUs
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
source "$root/bench/lib.sh"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  mib="${2:-8}"; runs="${TW_BENCH_RUNS:-1}"
else
  mib="${2:-1024}"; runs="${TW_BENCH_RUNS:-3}"
fi
rename_runs="${TW_BENCH_RUNS:-1}"
pin=()
if [ -n "${TW_BENCH_CPUS:-}" ]; then pin=(taskset -c "$TW_BENCH_CPUS"); fi

cmake --build "$build" --target tw-bench-sevenzip >/dev/null
bench_work_folder sevenzip

# A quarter incompressible bytes, the rest text-like lines, in files of 1 to 64 MiB.
python3 - "$work/src" "$mib" <<'PY'
import os, sys, random
root, total = sys.argv[1], int(sys.argv[2]) << 20
random.seed(7)
words = [("w%d" % i) * (1 + i % 5) for i in range(5000)]
os.makedirs(root, exist_ok=True)
made, n = 0, 0
while made < total:
    size = min(total - made, random.choice([1, 4, 16, 64]) << 20)
    with open(os.path.join(root, "f%03d.%s" % (n, "bin" if n % 4 == 0 else "txt")), "wb") as f:
        if n % 4 == 0:
            f.write(os.urandom(size))
        else:
            out, have = [], 0
            while have < size:
                line = (" ".join(random.choice(words) for _ in range(12)) + "\n").encode()
                out.append(line)
                have += len(line)
            f.write(b"".join(out)[:size])
    made += size
    n += 1
PY
# The default settings (this takes a few minutes for 1 GiB).
(cd "$work/src" && 7zz a -bd -bso0 "$work/a.7z" . >/dev/null)
sync

fresh() { rm -rf "$1"; mkdir -p "$1"; sync; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
timed() { local t0; t0=$(now); "$@" >/dev/null; since "$t0"; }

l7=""; ltw=""; x7=""; x71=""; xtw=""
for _ in $(seq "$runs"); do
  l7=$(min "$(timed "${pin[@]}" 7zz l "$work/a.7z")" "$l7")
  ltw=$(min "$(timed "${pin[@]}" "$build/bin/tw-bench-sevenzip" list "$work/a.7z")" "$ltw")
  fresh "$work/out"
  x7=$(min "$(timed "${pin[@]}" 7zz x -bd -o"$work/out" "$work/a.7z")" "$x7")
  fresh "$work/out"
  x71=$(min "$(timed "${pin[@]}" 7zz x -bd -mmt1 -o"$work/out" "$work/a.7z")" "$x71")
  fresh "$work/out"
  xtw=$(min "$(timed "${pin[@]}" "$build/bin/tw-bench-sevenzip" extract "$work/a.7z" "$work/out")" "$xtw")
done
diff -rq "$work/src" "$work/out" >/dev/null || { echo "extracted data differs" >&2; exit 1; }
printf 'archive %s MiB of data, %s bytes packed, %s\n' "$mib" "$(stat -c %s "$work/a.7z")" \
  "$(7zz l -slt "$work/a.7z" | grep -m1 '^Method = ')"
printf 'list     7zz l %8.3f s   ours %8.3f s   ratio %s\n' "$l7" "$ltw" "$(ratio "$ltw" "$l7")"
printf 'extract  7zz x %8.3f s   ours %8.3f s   ratio %s\n' "$x7" "$xtw" "$(ratio "$xtw" "$x7")"
printf 'extract  7zz x -mmt1 %8.3f s   ours %8.3f s   ratio %s\n' "$x71" "$xtw" "$(ratio "$xtw" "$x71")"

# The rename: ours on a fresh copy of the archive each run (the copy is not timed), 7zz making a
# non-solid archive of the same files at its normal level.
member=$(cd "$work/src" && ls | sort | head -1)
a7=""; atw=""; peak=""
for _ in $(seq "$rename_runs"); do
  rm -f "$work/b.7z"; sync
  t0=$(now)
  (cd "$work/src" && "${pin[@]}" 7zz a -bd -bso0 -mx=5 -ms=off "$work/b.7z" . >/dev/null)
  a7=$(min "$(since "$t0")" "$a7")
  rm -rf "$work/backups"; cp "$work/a.7z" "$work/r.7z"; sync
  out=$("${pin[@]}" "$build/bin/tw-bench-sevenzip" rename "$work/r.7z" "$member" "renamed-$member" \
    "$work/backups")
  atw=$(min "$(sed -n 1p <<<"$out")" "$atw")
  run_peak=$(sed -n 's/^peak \([0-9.]*\) MiB$/\1/p' <<<"$out")
  peak=$(awk -v a="$run_peak" -v b="$peak" 'BEGIN { print (b == "" || a > b) ? a : b }')
done
7zz t "$work/r.7z" >/dev/null || { echo "the renamed archive fails 7zz t" >&2; exit 1; }
7zz l -slt "$work/r.7z" | grep -qx "Path = renamed-$member" || { echo "no renamed member" >&2; exit 1; }
printf 'rename   7zz a -mx=5 -ms=off %8.3f s   ours %8.3f s   ratio %s   peak %s MiB\n' "$a7" "$atw" \
  "$(ratio "$atw" "$a7")" "$peak"
