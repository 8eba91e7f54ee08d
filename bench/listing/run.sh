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
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tarnwright"
mkdir -p -m 0700 "$cache"
work="$(mktemp -d "$cache/bench-listing-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Files named like a camera roll, with sizes and times that differ.
python3 - "$work" "$files" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    path = os.path.join(folder, f"IMG_{i:06d}.jpg")
    with open(path, "wb") as f:
        f.write(b"x" * (i % 97))
    os.utime(path, (1_600_000_000 + i, 1_600_000_000 + i))
PY
"$build/bin/tw-bench-listing" --dir "$work" --runs "$runs"
