#!/usr/bin/env bash
# Opens and saves a 64 MiB Big5 text file as the editor does, beside iconv on the same data, and
# prints the times and ratios (goal: at most 1.5 x each):
#   open   ed_open's reading, detection, decoding and save-back probe beside
#          `iconv -f BIG5 -t UTF-8`;
#   save   ed_save's encoding and replacement of the file beside `iconv -f UTF-8 -t BIG5`.
# The save is timed as the round trip's time less the open's. Both sides read warm files.
#   bench/textsave/run.sh [BUILD_DIR] [MIB]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 1 MiB
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then mib="${2:-1}"; else mib="${2:-64}"; fi
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-textsave >/dev/null
bench_work_folder textsave
line='繁體中文的文字檔案,用來量測編輯器開啟與儲存的速度。第二句也是中文,夾雜 ASCII text 123。'
python3 - "$work/text.utf8" "$mib" "$line" <<'PY'
import sys
path, mib, line = sys.argv[1], int(sys.argv[2]), sys.argv[3]
target = mib * 1024 * 1024
row = (line + "\n").encode("big5")
with open(path, "w", encoding="utf-8") as f:
    f.write((line + "\n") * (target // len(row)))
PY
iconv -f UTF-8 -t BIG5 "$work/text.utf8" > "$work/big5.txt"
cat "$work/big5.txt" "$work/text.utf8" > /dev/null

t0=$(now); read -r label _ < <("$build/bin/tw-bench-textsave" open "$work/big5.txt"); tw_open=$(since "$t0")
[ "$label" = Big5 ] || { echo "found $label, not Big5" >&2; exit 1; }
t0=$(now); iconv -f BIG5 -t UTF-8 "$work/big5.txt" > "$work/iconv.utf8"; std_open=$(since "$t0")

t0=$(now); "$build/bin/tw-bench-textsave" roundtrip "$work/big5.txt" "$work/saved.txt" > /dev/null
tw_round=$(since "$t0")
t0=$(now); iconv -f UTF-8 -t BIG5 "$work/iconv.utf8" > "$work/iconv.big5"; std_save=$(since "$t0")
cmp -s "$work/saved.txt" "$work/big5.txt" || { echo "the saved file differs from the original" >&2; exit 1; }
tw_save=$(python3 -c "import sys; print(f'{max(float(sys.argv[1]) - float(sys.argv[2]), 0.001):.3f}')" "$tw_round" "$tw_open")

echo "open ${mib} MiB Big5: ours ${tw_open} s, iconv ${std_open} s"
echo "ratio open $(ratio "$tw_open" "$std_open") (goal <= 1.5)"
echo "save ${mib} MiB Big5: ours ${tw_save} s, iconv ${std_save} s"
echo "ratio save $(ratio "$tw_save" "$std_save") (goal <= 1.5)"
