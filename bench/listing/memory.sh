#!/usr/bin/env bash
# Memory of the page host under parallel listings: makes a folder of FILES files, starts
# tw-pagehost, sends CALLS `list_dir` calls of that folder at once, and prints the host's peak
# (VmHWM) and, after the answers are read and the host has been idle a moment, its VmRSS.
# Goal: peak under 1 GB, idle under 100 MB for 16 calls of 100,000 entries; the ratios to these
# goals are printed. With TW_BENCH_TINY=1 it sends 4 calls of 500 entries, as a smoke run.
#   bench/listing/memory.sh [BUILD_DIR] [FILES] [CALLS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then files=500 calls=4; else files=100000 calls=16; fi
files="${2:-$files}"
calls="${3:-$calls}"

cmake --build "$build" --target tw-pagehost >/dev/null
source "$root/bench/lib.sh"
bench_work_folder memory
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

make_camera_roll "$work/folder" "$files"

# The host keeps its settings in a scratch configuration folder of its own.
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  "$build/bin/tw-pagehost" --program tarnwright >"$work/ready" 2>"$work/host.log" &
host_pid=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done

python3 - "$(head -n1 "$work/ready")" "$host_pid" "$work/folder" "$calls" <<'PY'
import json, sys, threading, time, urllib.parse, urllib.request
url, pid, folder, calls = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
parts = urllib.parse.urlsplit(url)
token = urllib.parse.parse_qs(parts.query)["token"][0]
endpoint = f"{parts.scheme}://{parts.netloc}/ipc/list_dir"

def status():
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                out[key] = int(value.split()[0]) // 1024
    return out

sizes, failures = [], []
def call():
    body = json.dumps({"path": folder}).encode()
    req = urllib.request.Request(endpoint, data=body, method="POST",
                                 headers={"Content-Type": "application/json", "X-Tw-Token": token})
    try:
        with urllib.request.urlopen(req, timeout=300) as res:
            answer = json.loads(res.read())
            sizes.append(len(answer["entries"]))
    except Exception as e:  # reported below
        failures.append(str(e))

before = status()
start = time.monotonic()
threads = [threading.Thread(target=call) for _ in range(calls)]
for t in threads: t.start()
for t in threads: t.join()
elapsed = time.monotonic() - start
time.sleep(3)
after = status()
print(f"{calls} parallel list_dir calls of {sizes[0] if sizes else '?'} entries in {elapsed:.1f} s")
print(f"before: VmRSS {before['VmRSS']} MB")
print(f"peak:   VmHWM {after['VmHWM']} MB")
print(f"idle:   VmRSS {after['VmRSS']} MB (3 s after the last answer)")
print(f"ratio:  peak {after['VmHWM'] / 1000:.2f} x 1 GB, idle {after['VmRSS'] / 100:.2f} x 100 MB")
if failures or len(sizes) != calls:
    print(f"failed calls: {len(failures)}: {failures[:3]}")
    sys.exit(1)
PY
