#!/usr/bin/env bash
# Hashes one 2 GiB file of random data (warm in the page cache) and prints the times and ratios:
#   sha256  the checksum hashing beside `sha256sum` (goal: at most 1.05 x);
#   all     the five digests in one pass beside sha256sum, md5sum, sha1sum, b3sum and a CRC-32
#           tool run one after another (goal: at most 0.5 x).
# The CRC-32 tool is `crc32` where installed, else python3's zlib.crc32 over 1 MiB pieces.
#   bench/hash/run.sh [BUILD_DIR] [MIB]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 16 MiB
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
