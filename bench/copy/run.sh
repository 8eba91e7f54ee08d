#!/usr/bin/env bash
# Copies a tree of 10,000 small files and one 2 GiB file with the copy engine and with `cp -a`
# on the same data, and prints the times and their ratios (goal: at most 0.8 x cp -a for the
# tree). Each copy starts from a dropped destination; the page cache is left as it is (both
# sides see the same warm source). Each side runs several times, alternating, and the best run
# counts, which keeps the noise of a busy machine out of the figure as far as it can be.
#   bench/copy/run.sh [BUILD_DIR] [SMALL_FILES] [LARGE_MIB]
# Environment:
#   TW_BENCH_TINY=1   a smoke run at a tiny size (200 files, 16 MiB, one run each)
#   TW_BENCH_RUNS=N   runs per side (default 3)
#   TW_BENCH_CPUS=L   a CPU list for taskset (e.g. 2-5): both sides run on the same CPUs
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  files="${2:-200}"; large_mib="${3:-16}"; runs="${TW_BENCH_RUNS:-1}"
else
  files="${2:-10000}"; large_mib="${3:-2048}"; runs="${TW_BENCH_RUNS:-3}"
fi
pin=()
if [ -n "${TW_BENCH_CPUS:-}" ]; then pin=(taskset -c "$TW_BENCH_CPUS"); fi

cmake --build "$build" --target tw-bench-copy >/dev/null
source "$root/bench/lib.sh"
bench_work_folder copy

# Small files in 100 folders, sizes 0 to 8 KiB; one large file of real (non-sparse) data.
make_small_tree "$work/src/tree" "$files"
head -c "$((large_mib * 1024 * 1024))" /dev/urandom > "$work/src/large.bin"
sync

fresh() { rm -rf "$1"; mkdir -p "$1"; sync; }
# Each prints "<in-process seconds> <whole-process seconds>"; cp has only the latter.
time_cp() {
  fresh "$1"
  local t0; t0=$(now)
  "${pin[@]}" cp -a "$2" "$1/"
  local s; s=$(since "$t0")
  echo "$s $s"
}
time_tw() {
  fresh "$1"
  local t0; t0=$(now)
  local inner; inner=$("${pin[@]}" "$build/bin/tw-bench-copy" "$1" "$2")
  echo "$inner $(since "$t0")"
}

for what in tree large; do
  src="$work/src/tree"; [ "$what" = large ] && src="$work/src/large.bin"
  cp_best=""; tw_best=""; tw_whole_best=""
  for _ in $(seq "$runs"); do
    read -r _ cp_s < <(time_cp "$work/dest" "$src")
    read -r tw_s tw_whole < <(time_tw "$work/dest" "$src")
    cp_best=$(min "$cp_s" "$cp_best")
    tw_best=$(min "$tw_s" "$tw_best")
    tw_whole_best=$(min "$tw_whole" "$tw_whole_best")
  done
  printf '%-6s cp -a %8.3f s   engine %8.3f s (whole process %8.3f s)   ratio %.2f (whole process %.2f)\n' \
    "$what" "$cp_best" "$tw_best" "$tw_whole_best" \
    "$(awk -v a="$tw_best" -v b="$cp_best" 'BEGIN { print a / b }')" \
    "$(awk -v a="$tw_whole_best" -v b="$cp_best" 'BEGIN { print a / b }')"
done
