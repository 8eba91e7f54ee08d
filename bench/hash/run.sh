#!/usr/bin/env bash
# Hashes one 2 GiB file of random data (warm in the page cache) and prints the times and ratios:
#   sha256  the checksum hashing beside `sha256sum` (goal: at most 1.05 x);
#   all     the five digests in one pass beside sha256sum, md5sum, sha1sum, b3sum and a CRC-32
#           tool run one after another (goal: at most 0.5 x).
#   verify  a checksum file of 10^6 lines beside `md5sum -c`, with the peak memory of both
#           (goal: at most 100 MiB).
# The CRC-32 tool is `crc32` where installed, else python3's zlib.crc32 over 1 MiB pieces.
#   bench/hash/run.sh [BUILD_DIR] [MIB]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 16 MiB and 10,000 lines
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then mib="${2:-16}"; else mib="${2:-2048}"; fi
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-hash >/dev/null
bench_work_folder hash
file="$work/data.bin"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$file"
sync
cat "$file" > /dev/null  # both sides read from the page cache

crc_tool() {
  if command -v crc32 >/dev/null; then crc32 "$1"; else
    python3 -c '
import sys, zlib
c = 0
with open(sys.argv[1], "rb") as f:
    while b := f.read(1 << 20):
        c = zlib.crc32(b, c)
print("%08x" % c)' "$1"
  fi
}

t0=$(now); ours=$("$build/bin/tw-bench-hash" sha256 "$file"); tw_sha=$(since "$t0")
t0=$(now); theirs=$(sha256sum "$file" | cut -d' ' -f1); std_sha=$(since "$t0")
[ "$ours" = "$theirs" ] || { echo "SHA-256 differs: $ours $theirs" >&2; exit 1; }

t0=$(now); read -r crc md5 sha1 sha256 b3 < <("$build/bin/tw-bench-hash" all "$file"); tw_all=$(since "$t0")
t0=$(now)
std_md5=$(md5sum "$file" | cut -d' ' -f1)
std_sha1=$(sha1sum "$file" | cut -d' ' -f1)
std_sha256=$(sha256sum "$file" | cut -d' ' -f1)
std_b3=$(b3sum --no-names "$file")
std_crc=$(crc_tool "$file" | cut -d' ' -f1)
std_all=$(since "$t0")
for pair in "$crc:$std_crc" "$md5:$std_md5" "$sha1:$std_sha1" "$sha256:$std_sha256" "$b3:$std_b3"; do
  [ "${pair%%:*}" = "${pair#*:}" ] || { echo "digest differs: $pair" >&2; exit 1; }
done

echo "sha256 ${mib} MiB: ours ${tw_sha} s, sha256sum ${std_sha} s"
echo "ratio sha256 $(ratio "$tw_sha" "$std_sha") (goal <= 1.05)"
echo "all five ${mib} MiB: ours ${tw_all} s, five tools ${std_all} s"
echo "ratio all $(ratio "$tw_all" "$std_all") (goal <= 0.5)"

# Verification of a checksum file of LINES lines (10^6; 10^4 tiny) naming 1,000 small files in
# turn, beside `md5sum -c` on the same file: the times, and the peak resident size of each.
if [ "${TW_BENCH_TINY:-}" = 1 ]; then lines=10000; else lines=1000000; fi
mkdir -p "$work/sums/data"
python3 - "$work/sums" "$lines" <<'PY'
import hashlib, os, sys
root, lines = sys.argv[1], int(sys.argv[2])
digests = []
for k in range(1000):
    body = bytes((k + i) % 251 for i in range(1024))
    with open(os.path.join(root, "data", f"f{k:04d}"), "wb") as f:
        f.write(body)
    digests.append(hashlib.md5(body).hexdigest())
with open(os.path.join(root, "list.md5"), "w") as out:
    for i in range(lines):
        out.write(f"{digests[i % 1000]} *data/f{i % 1000:04d}\n")
PY
sync
# Runs a command in FOLDER, its output to OUT, and prints its seconds and its peak resident size
# in KiB (VmHWM of the running program, read every few milliseconds: the resource counts of a
# child include what its parent held before the program started).
#   timed_peak FOLDER OUT COMMAND...
timed_peak() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
folder, out, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
peak = 0
t0 = time.monotonic()
with open(out, "wb") as sink:
    child = subprocess.Popen(cmd, cwd=folder, stdout=sink)
    while child.poll() is None:
        try:
            with open(f"/proc/{child.pid}/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.005)
seconds = time.monotonic() - t0
if child.returncode != 0:
    sys.exit(f"{cmd[0]} exited with {child.returncode}")
print(f"{seconds:.3f} {peak}")
PY
}
bench_bin="$(cd "$build/bin" && pwd)/tw-bench-hash"
read -r tw_verify tw_peak < <(timed_peak "$work/sums" "$work/ours.out" "$bench_bin" verify "$work/sums/list.md5")
read -r std_verify std_peak < <(timed_peak "$work/sums" "$work/theirs.out" md5sum --quiet -c list.md5)
# Our own count of its peak is exact; the sampled one may miss the last moments.
read -r ok mismatch missing errors rows own_peak < "$work/ours.out"
[ "$own_peak" -gt "$tw_peak" ] && tw_peak=$own_peak
[ "$ok" = "$lines" ] && [ "$rows" = "$lines" ] || {
  echo "verify: $ok ok, $mismatch mismatch, $missing missing, $errors errors, $rows rows of $lines" >&2
  exit 1
}
echo "verify ${lines} lines: ours ${tw_verify} s, peak $((tw_peak / 1024)) MiB; md5sum -c ${std_verify} s, peak $((std_peak / 1024)) MiB"
echo "ratio verify $(ratio "$tw_verify" "$std_verify") (time); peak memory $((tw_peak / 1024)) MiB (goal: at most 100 MiB)"
