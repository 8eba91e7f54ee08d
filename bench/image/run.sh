#!/usr/bin/env bash
# The image readers beside the standard tools on the same files, warm, printing the times and
# their ratio:
#   img_exif's read of 1,000 tagged photos            beside  exiv2 -pa   (goal at most 1.0 x)
#   the merged image of an 8000 x 6000 five-layer PSD  beside  convert     (goal at most 0.5 x)
#   a 24-megapixel photo exported with a mosaic and a blur area  beside  convert  (goal 0.5 x)
#   a 1600 px document straightened by its corners      beside  convert -distort Perspective (0.5 x)
# With TW_BENCH_TINY=1 the files are few and small (a smoke run).
#   bench/image/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then photos=20 w=400 h=300 k=10; else photos=1000 w=8000 h=6000 k=1; fi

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

# Five layers of different pictures, written by ImageMagick with its merged image. Debian's
# resource policy for ImageMagick (256 MiB of memory, 1 GiB of disk cache) cannot hold five
# 8000 x 6000 layers, so the PSD case gives it a private policy with room to work in memory.
cat > "$work/policy.xml" <<'XML'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
XML
MAGICK_CONFIGURE_PATH="$work" /usr/bin/convert -size "${w}x${h}" gradient:red-blue \( +clone -rotate 0 -negate \) \
  \( -size "${w}x${h}" gradient:lime-black \) \( -size "${w}x${h}" xc:gray50 \) \
  \( -size "${w}x${h}" gradient:yellow-navy \) "$work/layers.psd"
cat "$work/layers.psd" > /dev/null
t0=$(now); MAGICK_CONFIGURE_PATH="$work" /usr/bin/convert "$work/layers.psd[0]" null: ; convert_s=$(since "$t0")
tw_s=$("$tool" psd "$work/layers.psd" 2>"$work/psd.err")
grep -q "^size ${w}x${h}" "$work/psd.err" || { cat "$work/psd.err"; exit 1; }
printf 'PSD %dx%d, 5 layers   convert %7.3f s   ours %7.3f s   ratio %s\n' "$w" "$h" "$convert_s" \
  "$tw_s" "$(ratio "$tw_s" "$convert_s")"

# A photo of 6000 x 4000 (600 x 400 tiny) with a mosaic area and a blur area, saved as JPEG.
pw=$((6000 / k)) ph=$((4000 / k))
mx=$((1000 / k)) my=$((1000 / k)) mw=$((1500 / k)) mh=$((1000 / k)) block=$((24 / k + 1))
bx=$((3000 / k)) by=$((1500 / k)) bw=$((1500 / k)) bh=$((1000 / k)) radius=$((20 / k + 1))
/usr/bin/convert -size "${pw}x${ph}" gradient:orange-navy -attenuate 0.4 +noise Gaussian \
  -quality 92 "$work/photo.jpg"
cat "$work/photo.jpg" > /dev/null
cat > "$work/redact.json" <<JSON
[{"t":"redact","x":$mx,"y":$my,"w":$mw,"h":$mh,"shape":"rect","kind":{"k":"mosaic","block":$block}},
 {"t":"redact","x":$bx,"y":$by,"w":$bw,"h":$bh,"shape":"rect","kind":{"k":"blur","radius":$radius}}]
JSON
sigma=$(awk -v r="$radius" 'BEGIN { print r / 2 }')
t0=$(now)
/usr/bin/convert "$work/photo.jpg" \
  \( +clone -crop "${mw}x${mh}+${mx}+${my}" +repage -scale "$((mw / block))x$((mh / block))!" \
     -scale "${mw}x${mh}!" \) -geometry "+${mx}+${my}" -composite \
  \( +clone -crop "${bw}x${bh}+${bx}+${by}" +repage -gaussian-blur "0x${sigma}" \) \
  -geometry "+${bx}+${by}" -composite -quality 90 "$work/convert-redacted.jpg"
convert_s=$(since "$t0")
tw_s=$("$tool" edit "$work/photo.jpg" "$work/redact.json" "$work/ours-redacted.jpg" jpeg 2>"$work/edit.err")
grep -q "^size ${pw}x${ph}" "$work/edit.err" || { cat "$work/edit.err"; exit 1; }
printf 'photo %dx%d, mosaic + blur, JPEG   convert %7.3f s   ours %7.3f s   ratio %s\n' "$pw" "$ph" \
  "$convert_s" "$tw_s" "$(ratio "$tw_s" "$convert_s")"

# A photographed sheet of 1600 x 1200 (160 x 120 tiny) straightened onto an upright page.
sw=$((1600 / k)) sh=$((1200 / k))
x0=$((150 / k)) y0=$((100 / k)) x1=$((1450 / k)) y1=$((180 / k))
x2=$((1400 / k)) y2=$((1100 / k)) x3=$((200 / k)) y3=$((1000 / k))
ow=$((1250 / k)) oh=$((900 / k))
/usr/bin/convert -size "${sw}x${sh}" plasma:fractal -quality 92 "$work/sheet.jpg"
cat > "$work/warp.json" <<JSON
[{"t":"document","points":[{"x":$x0,"y":$y0},{"x":$x1,"y":$y1},{"x":$x2,"y":$y2},{"x":$x3,"y":$y3}],"w":$ow,"h":$oh}]
JSON
t0=$(now)
/usr/bin/convert "$work/sheet.jpg" -virtual-pixel edge -interpolate bilinear -filter point \
  -define "distort:viewport=${ow}x${oh}+0+0" -distort Perspective \
  "$x0,$y0 0,0 $x1,$y1 $ow,0 $x2,$y2 $ow,$oh $x3,$y3 0,$oh" -quality 90 "$work/convert-sheet.jpg"
convert_s=$(since "$t0")
tw_s=$("$tool" edit "$work/sheet.jpg" "$work/warp.json" "$work/ours-sheet.jpg" jpeg 2>"$work/warp.err")
grep -q "^size ${ow}x${oh}" "$work/warp.err" || { cat "$work/warp.err"; exit 1; }
printf 'document %dx%d to %dx%d   convert %7.3f s   ours %7.3f s   ratio %s\n' "$sw" "$sh" "$ow" \
  "$oh" "$convert_s" "$tw_s" "$(ratio "$tw_s" "$convert_s")"
