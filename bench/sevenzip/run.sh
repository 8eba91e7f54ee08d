#!/usr/bin/env bash
# Lists and extracts a 7z archive of about 1 GiB with our reader and extraction engine and with
# `7zz l` / `7zz x` on the same archive, and prints the times and their ratios (goal: extraction
# at most 1.1 x 7zz). The archive is made as `7zz a` makes it by default: solid LZMA2 from a
# multi-threaded encoder, which resets the dictionary at the start of every block (128 MiB at
# the default level), so both sides decode the blocks in parallel (ours with liblzma, one block
# per thread); the line "7zz x -mmt1" shows the single-threaded figure beside it. Both extract
# into a fresh empty folder on the same volume, with the archive in the page cache.
#   bench/sevenzip/run.sh [BUILD_DIR] [MIB]
# Environment:
#   TW_BENCH_TINY=1   a smoke run at a tiny size (8 MiB, one run each)
#   TW_BENCH_RUNS=N   runs per side (default 3; the best run counts)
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
