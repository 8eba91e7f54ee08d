#!/usr/bin/env bash
# The editor's file routines beside the standard tools on the same data, warm, printing the
# times and their ratio (goal for each: at most 1.0 x the tool):
#   the hex view's byte search over a file of SIZE_MIB   beside  LC_ALL=C grep -obUaF
#   the byte compare of two such files                   beside  cmp
#   the line compare of two text files just under 8 MiB  beside  diff --minimal
# The counts found must agree with the tools'. With TW_BENCH_TINY=1 the files are small (a smoke
# run); the full size needs twice SIZE_MIB of free space in the cache folder.
#   bench/editor/run.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then size=16 text_kib=256; else size=4096 text_kib=8000; fi
size="${2:-$size}"

cmake --build "$build" --target tw-bench-editor >/dev/null
source "$root/bench/lib.sh"
bench_work_folder editor
tool="$build/bin/tw-bench-editor"

# SIZE MiB of random bytes (a 16 MiB random block repeated), with the needle planted at both
# sides of 1 MiB window borders and at the very end.
head -c $((16 << 20)) /dev/urandom > "$work/block"
for ((i = 0; i < size / 16; i++)); do cat "$work/block"; done > "$work/left"
size_bytes=$(stat -c %s "$work/left")
needle='tW-nEeDlE'
for at in $(((1 << 20) - 4)) $(((3 << 20) - 9)) $(((5 << 20))) $((size_bytes - 9)); do
  printf '%s' "$needle" | dd of="$work/left" bs=1 seek="$at" conv=notrunc status=none
done
cp "$work/left" "$work/right"
cat "$work/left" "$work/right" > /dev/null

t0=$(now); grep_n=$(LC_ALL=C grep -obUaF "$needle" "$work/left" | wc -l); grep_s=$(since "$t0")
tw_s=$("$tool" find "$work/left" "$needle" 2>"$work/find.err")
tw_n=$(awk '/^matches/ { print $2 }' "$work/find.err")
[ "$tw_n" = "$grep_n" ] || { echo "bin_find found $tw_n matches, grep $grep_n"; exit 1; }
printf 'bin_find %d MiB     grep -obUaF %7.3f s   ours %7.3f s   ratio %s\n' "$size" "$grep_s" \
  "$tw_s" "$(ratio "$tw_s" "$grep_s")"

# cmp stops at the first difference, so its time is taken on the two equal files (a full read
# of both, as ours); then four bytes of the right file change and the counts are checked against
# cmp -l.
t0=$(now); cmp "$work/left" "$work/right"; cmp_s=$(since "$t0")
tw_s=$("$tool" binary "$work/left" "$work/right" 2>"$work/bin.err")
printf 'ed_diff_binary %d MiB, equal files   cmp %7.3f s   ours %7.3f s   ratio %s\n' "$size" \
  "$cmp_s" "$tw_s" "$(ratio "$tw_s" "$cmp_s")"
for at in 0 $((size_bytes / 2)) $((size_bytes / 2 + 1)) $((size_bytes - 2)); do
  printf '\x00\xff' | dd of="$work/right" bs=1 seek="$at" conv=notrunc status=none
done
t0=$(now); cmp_n=$(cmp -l "$work/left" "$work/right" | wc -l || true); cmp_l_s=$(since "$t0")
tw_s=$("$tool" binary "$work/left" "$work/right" 2>"$work/bin.err")
tw_n=$(awk '/^differing/ { print $2 }' "$work/bin.err")
[ "$tw_n" = "$cmp_n" ] || { echo "ed_diff_binary counted $tw_n bytes, cmp -l $cmp_n"; exit 1; }
printf 'ed_diff_binary %d MiB, a few bytes differ   cmp -l %7.3f s   ours %7.3f s   ratio %s\n' \
  "$size" "$cmp_l_s" "$tw_s" "$(ratio "$tw_s" "$cmp_l_s")"
rm -f "$work/left" "$work/right"

# Text: numbered lines with every 97th line changed on the right and a few inserted and removed.
awk -v kib="$text_kib" 'BEGIN { n = 0; bytes = 0;
  while (bytes < kib * 1024 - 100) { line = sprintf("line %d of the text, some words %d", n, n * 7);
    print line; bytes += length(line) + 1; n++ } }' > "$work/a.txt"
awk 'NR % 97 == 0 { print "changed " $0; next } NR % 1001 == 0 { next }
     NR % 1503 == 0 { print "inserted"; } { print }' "$work/a.txt" > "$work/b.txt"
head -c 8388600 "$work/b.txt" > "$work/b.cut" && mv "$work/b.cut" "$work/b.txt"
t0=$(now); diff --minimal "$work/a.txt" "$work/b.txt" > "$work/diff.out" || true; diff_s=$(since "$t0")
tw_s=$("$tool" text "$work/a.txt" "$work/b.txt" 2>"$work/text.err")
read -r _ added _ removed _ changed _ < "$work/text.err"
lt=$(grep -c '^<' "$work/diff.out" || true); gt=$(grep -c '^>' "$work/diff.out" || true)
if [ $((removed + changed)) != "$lt" ] || [ $((added + changed)) != "$gt" ]; then
  echo "ed_diff_text: $(cat "$work/text.err"), diff --minimal: $lt removed, $gt added"; exit 1
fi
printf 'ed_diff_text %d KiB   diff --minimal %7.3f s   ours %7.3f s   ratio %s   (%s)\n' \
  "$text_kib" "$diff_s" "$tw_s" "$(ratio "$tw_s" "$diff_s")" "$(cat "$work/text.err")"
