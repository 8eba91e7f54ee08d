#!/usr/bin/env bash
# Opens a folder of 100,000 files in the main window's page (through the loopback page host and
# chromium) and prints, beside `ls -lU` on the same folder, the time from the listing request to
# the first painted rows and the longest frame of one scroll from the top to the bottom.
# Goals: first rows within 1.5 x ls -lU; no frame longer than 50 ms while scrolling.
# With TW_BENCH_TINY=1 it opens a folder of 2,000 files once, as a smoke run.
#   bench/page-list/run.sh [BUILD_DIR] [FILES] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then files=2000 runs=1; else files=100000 runs=5; fi
files="${2:-$files}"
runs="${3:-$runs}"

cmake --build "$build" --target tw-pagehost >/dev/null
source "$root/bench/lib.sh"
bench_work_folder page-list

make_camera_roll "$work/big" "$files"

# ls -lU: the median of several runs on a warm cache.
ls -lU "$work/big" >/dev/null
ls_ms=$(python3 - "$work/big" "$runs" <<'PY'
import statistics, subprocess, sys, time
folder, runs = sys.argv[1], int(sys.argv[2])
times = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(["ls", "-lU", folder], stdout=subprocess.DEVNULL, check=True)
    times.append((time.perf_counter() - start) * 1000)
print(f"{statistics.median(times):.1f}")
PY
)

TW_BUILD_DIR="$build" node "$root/bench/page-list/page-list.mjs" \
  --dir "$work/big" --runs "$runs" --ls-ms "$ls_ms" --data "$work/data"
