#!/usr/bin/env bash
# The image readers beside the standard tools on the same files, warm, printing the times and
# their ratio:
#   img_exif's read of 1,000 tagged photos            beside  exiv2 -pa   (goal at most 1.0 x)
#   the merged image of an 8000 x 6000 five-layer PSD  beside  convert     (goal at most 0.5 x)
# With TW_BENCH_TINY=1 the files are few and small (a smoke run).
#   bench/image/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then photos=20 w=400 h=300; else photos=1000 w=8000 h=6000; fi

cmake --build "$build" --target tw-bench-image >/dev/null
source "$root/bench/lib.sh"
bench_work_folder image
tool="$build/bin/tw-bench-image"

# One photo tagged as a camera would, copied under many names.
/usr/bin/convert -size 640x480 plasma:fractal -quality 85 "$work/p.jpg"
exiftool -q -overwrite_original -Make=Canon "-Model=Canon EOS R5" -ExposureTime=0.004 \
  -FNumber=2.8 -ISO=400 -FocalLength=50 "-DateTimeOriginal=2024:05:01 10:20:30" \
  -GPSLatitude=25.033964 -GPSLatitudeRef=N -GPSLongitude=121.564472 -GPSLongitudeRef=E \
  -GPSAltitude=12.5 -LensModel="RF 50mm" "$work/p.jpg"
mkdir "$work/photos"
for ((i = 0; i < photos; i++)); do cp "$work/p.jpg" "$work/photos/IMG_$i.jpg"; done
cat "$work"/photos/* > /dev/null

t0=$(now); exiv2 -pa "$work"/photos/* > /dev/null 2>&1 || true; exiv2_s=$(since "$t0")
tw_s=$("$tool" exif "$work"/photos/* 2>"$work/exif.err")
grep -q '^items ' "$work/exif.err" || { cat "$work/exif.err"; exit 1; }
printf 'img_exif %d photos   exiv2 -pa %7.3f s   ours %7.3f s   ratio %s\n' "$photos" "$exiv2_s" \
  "$tw_s" "$(ratio "$tw_s" "$exiv2_s")"

# Five layers of different pictures, written by ImageMagick with its merged image.
/usr/bin/convert -size "${w}x${h}" gradient:red-blue \( +clone -rotate 0 -negate \) \
  \( -size "${w}x${h}" gradient:lime-black \) \( -size "${w}x${h}" xc:gray50 \) \
  \( -size "${w}x${h}" gradient:yellow-navy \) "$work/layers.psd"
cat "$work/layers.psd" > /dev/null
t0=$(now); /usr/bin/convert "$work/layers.psd[0]" null: ; convert_s=$(since "$t0")
tw_s=$("$tool" psd "$work/layers.psd" 2>"$work/psd.err")
grep -q "^size ${w}x${h}" "$work/psd.err" || { cat "$work/psd.err"; exit 1; }
printf 'PSD %dx%d, 5 layers   convert %7.3f s   ours %7.3f s   ratio %s\n' "$w" "$h" "$convert_s" \
  "$tw_s" "$(ratio "$tw_s" "$convert_s")"
