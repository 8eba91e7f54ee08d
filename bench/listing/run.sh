#!/usr/bin/env bash
# Lists a folder of 100,000 files through the command entry beside `ls -lU` and prints the
# medians and their ratio (goal: at most 1.0 x ls -lU).
# With TW_BENCH_TINY=1 it lists 500 files three times, as a smoke run.
#   bench/listing/run.sh [BUILD_DIR] [FILES] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then files=500 runs=3; else files=100000 runs=9; fi
files="${2:-$files}"
runs="${3:-$runs}"

cmake --build "$build" --target tw-bench-listing >/dev/null
source "$root/bench/lib.sh"
bench_work_folder listing

make_camera_roll "$work" "$files"
"$build/bin/tw-bench-listing" --dir "$work" --runs "$runs"
