#!/usr/bin/env bash
# A media part of 1 GiB inside a deck made by pandoc, copied out as the slide view's media
# button asks for it, beside `unzip -p` of the same part (goal: at most 1.0 x); both copies are
# compared with the original bytes.
#   bench/office/slide_media.sh [BUILD_DIR] [MIB]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 16 MiB
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then mib="${2:-16}"; else mib="${2:-1024}"; fi
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-slide-media >/dev/null
bench_work_folder slide-media
printf '# A slide with a film\n\nWords\n' > "$work/deck.md"
pandoc "$work/deck.md" -o "$work/plain.pptx"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/film.mp4"
# Media is stored as it is in a deck, as presentation writers do with compressed video.
python3 - "$work/plain.pptx" "$work/deck.pptx" "$work/film.mp4" <<'PY'
import shutil, sys, zipfile
src, dst, film = sys.argv[1:4]
shutil.copy(src, dst)
with zipfile.ZipFile(dst, "a") as z:
    z.write(film, "ppt/media/film.mp4", compress_type=zipfile.ZIP_STORED)
PY
sync

t0=$(now)
copy=$("$build/bin/tw-bench-slide-media" "$work/deck.pptx" ppt/media/film.mp4 "$work/cache")
ours=$(since "$t0")
cmp -s "$copy" "$work/film.mp4" || { echo "our copy differs from the part" >&2; exit 1; }
rm -f "$copy"
t0=$(now)
unzip -p "$work/deck.pptx" ppt/media/film.mp4 > "$work/unzipped"
theirs=$(since "$t0")
cmp -s "$work/unzipped" "$work/film.mp4" || { echo "unzip's copy differs from the part" >&2; exit 1; }
echo "a ${mib} MiB media part: ours ${ours} s, unzip -p ${theirs} s"
echo "ratio slide_media $(ratio "$ours" "$theirs") (goal <= 1.0)"
