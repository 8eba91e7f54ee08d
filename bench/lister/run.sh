#!/usr/bin/env bash
# The F3 lister's find over a 1 GiB log in 16 MiB steps beside `grep -c -F` on the same file,
# each the best of a few runs on a warm cache. Prints the times and the ratio (goal: at most
# 1.5 x grep). With TW_BENCH_TINY=1 the log is 4 MiB and each runs once, as a smoke run.
#   bench/lister/run.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
size_mib="${2:-1024}"
rounds=3
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  size_mib=4
  rounds=1
fi
text="Needle"

cmake --build "$build" --target tw-bench-lister-find >/dev/null
source "$root/bench/lib.sh"
bench_work_folder lister
log="$work/big.log"
python3 - "$log" "$size_mib" <<'PY'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
# Ordinary lines, with the text on one line in each 64 MiB and on the last: the find walks the
# file in its 16 MiB steps, as it does for a text that is rare.
line = b"2026-12-19 14:00:00 INFO worker 17 handled a request in 12 ms\n"
hit = b"2026-12-19 14:00:00 WARN the Needle was seen again\n"
block = line * 16384
size = mib << 20
with open(path, "wb") as f:
    written = 0
    while written + len(block) + len(hit) < size:
        f.write(block)
        written += len(block)
        if written % (64 << 20) < len(block):
            f.write(hit)
            written += len(hit)
    f.write(line * ((size - written - len(hit)) // len(line)))
    f.write(hit)
PY

# The tool's output goes to a file, not /dev/null: grep takes output to /dev/null for -q and stops
# at the first matching line, which would time a read of the first 64 MiB only.
best() {
  local best_s="" s t0
  for ((r = 1; r <= rounds; r++)); do
    t0=$(now)
    "$@" >"$work/tool.out" 2>&1 || true
    s=$(since "$t0")
    best_s=$(min "$s" "$best_s")
  done
  echo "$best_s"
}
best_tw() {
  local best_s="" s
  for ((r = 1; r <= rounds; r++)); do
    s=$("$build/bin/tw-bench-lister-find" "$log" "$text" 2>/dev/null)
    best_s=$(min "$s" "$best_s")
  done
  echo "$best_s"
}

# Warm the cache, and check that both count the same lines.
g_count=$(grep -c -F "$text" "$log" || true)
t_count=$("$build/bin/tw-bench-lister-find" "$log" "$text" 2>&1 >/dev/null)
printf 'matching lines: grep %s, lister %s\n' "$g_count" "$t_count"
[ "$g_count" = "$t_count" ] || { echo "the counts differ"; exit 1; }

g=$(best grep -c -F "$text" "$log")
tw=$(best_tw)
printf '%s MiB   grep -c -F %7.3f s   lister find %7.3f s   ratio %s\n' "$size_mib" "$g" "$tw" \
  "$(ratio "$tw" "$g")"
