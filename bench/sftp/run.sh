#!/usr/bin/env bash
# Downloads and uploads one file of random data (1 GiB, warm in the page cache) through our SFTP
# client and through OpenSSH's `sftp`, both talking to OpenSSH's sftp-server run directly on a
# socket pair as `sftp -D` runs it, and prints the times and ratios (goal: at most 1.0 x each
# way), then lists a folder of 10,000 entries beside `sftp`'s `ls -l` (goal: at most 1.0 x), then
# copies a tree of 2,000 small files down beside `sftp`'s `get -r` (goal: at most 0.5 x: the
# requests of several files in flight at once). No SSH connection is in the way, so this measures
# the SFTP protocol side alone. Beside each transfer's goal line a reference line shows `sftp` at
# our piece size and pieces in flight (`-B 32768 -R 32`), which is not the goal.
#   bench/sftp/run.sh [BUILD_DIR] [MIB] [ENTRIES] [FILES]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 16 MiB, 500 entries and 100 files
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then mib="${2:-16}"; else mib="${2:-1024}"; fi
if [ "${TW_BENCH_TINY:-}" = 1 ]; then entries="${3:-500}"; else entries="${3:-10000}"; fi
if [ "${TW_BENCH_TINY:-}" = 1 ]; then files="${4:-100}"; else files="${4:-2000}"; fi
. "$root/bench/lib.sh"
server=/usr/lib/openssh/sftp-server

cmake --build "$build" --target tw-bench-sftp >/dev/null
bench_work_folder sftp
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/source.bin"
sync
cat "$work/source.bin" > /dev/null
want=$(sha256sum < "$work/source.bin")

check() { [ "$(sha256sum < "$1")" = "$want" ] || { echo "$1 differs from the source" >&2; exit 1; }; }
# Seconds for OpenSSH's sftp to run one batch command ($1), with its options after it.
sftp_time() {
  local t0; t0=$(now)
  printf '%s\n' "$1" | sftp -q "${@:2}" -D "$server" -b - >/dev/null
  since "$t0"
}

t0=$(now); "$build/bin/tw-bench-sftp" get "$work" "$work/source.bin" "$work/ours-get.bin"; tw_get=$(since "$t0")
check "$work/ours-get.bin"
std_get=$(sftp_time "get $work/source.bin $work/theirs-get.bin")
check "$work/theirs-get.bin"
rm -f "$work/theirs-get.bin"
ref_get=$(sftp_time "get $work/source.bin $work/theirs-get.bin" -B 32768 -R 32)
check "$work/theirs-get.bin"
rm -f "$work/ours-get.bin" "$work/theirs-get.bin"

t0=$(now); "$build/bin/tw-bench-sftp" put "$work" "$work/source.bin" "$work/ours-put.bin"; tw_put=$(since "$t0")
check "$work/ours-put.bin"
std_put=$(sftp_time "put $work/source.bin $work/theirs-put.bin")
check "$work/theirs-put.bin"
rm -f "$work/theirs-put.bin"
ref_put=$(sftp_time "put $work/source.bin $work/theirs-put.bin" -B 32768 -R 32)
check "$work/theirs-put.bin"

echo "download ${mib} MiB: ours ${tw_get} s, sftp ${std_get} s"
echo "ratio download $(ratio "$tw_get" "$std_get") (goal <= 1.0)"
echo "  reference, not the goal: sftp -B 32768 -R 32 ${ref_get} s, ratio $(ratio "$tw_get" "$ref_get")"
echo "upload ${mib} MiB: ours ${tw_put} s, sftp ${std_put} s"
echo "ratio upload $(ratio "$tw_put" "$std_put") (goal <= 1.0)"
echo "  reference, not the goal: sftp -B 32768 -R 32 ${ref_put} s, ratio $(ratio "$tw_put" "$ref_put")"
rm -f "$work/ours-put.bin" "$work/theirs-put.bin" "$work/source.bin"

mkdir "$work/many"
(cd "$work/many" && seq -f 'entry-%06g.txt' 1 "$entries" | xargs touch)
t0=$(now); "$build/bin/tw-bench-sftp" list "$work" "$work/many" "$entries"; tw_list=$(since "$t0")
std_list=$(sftp_time "ls -l $work/many")
echo "listing ${entries} entries: ours ${tw_list} s, sftp ls -l ${std_list} s"
echo "ratio listing $(ratio "$tw_list" "$std_list") (goal <= 1.0)"

make_small_tree "$work/tree" "$files"
t0=$(now); "$build/bin/tw-bench-sftp" tree "$work" "$work/tree" "$work/ours-tree"; tw_tree=$(since "$t0")
diff -r "$work/ours-tree" "$work/tree" >/dev/null || { echo "the tree copied by ours differs" >&2; exit 1; }
std_tree=$(sftp_time "get -r $work/tree $work/theirs-tree")
diff -r "$work/theirs-tree" "$work/tree" >/dev/null || { echo "the tree copied by sftp differs" >&2; exit 1; }
rm -rf "$work/theirs-tree"
ref_tree=$(sftp_time "get -r $work/tree $work/theirs-tree" -B 32768 -R 32)
echo "tree of ${files} small files down: ours ${tw_tree} s, sftp get -r ${std_tree} s"
echo "ratio tree $(ratio "$tw_tree" "$std_tree") (goal <= 0.5)"
echo "  reference, not the goal: sftp -B 32768 -R 32 ${ref_tree} s, ratio $(ratio "$tw_tree" "$ref_tree")"
