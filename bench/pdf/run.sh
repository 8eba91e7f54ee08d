#!/usr/bin/env bash
# The PDF tools beside the standard tools, on files made here, printing times and ratios:
#   merge     two 1000-page files beside `qpdf --empty --pages a.pdf b.pdf --` (goal <= 1.0 x);
#   split     1000 pages into one file each beside `qpdf --split-pages` (goal <= 1.0 x);
#   info      the facts of a 200 MB file beside `pdfinfo` (goal <= 1.0 x);
#   optimize  the lossless size beside `qpdf --object-streams=generate --recompress-flate
#             --compression-level=9` (size goal <= 1.0 x);
#   images    100 phone-sized JPEGs into one PDF beside `img2pdf` (goal <= 1.0 x, size within 1 %);
#   stamp     a picture on 500 pages beside `qpdf --overlay` of a one-page stamp PDF (goal <= 1.0 x).
#   bench/pdf/run.sh [BUILD_DIR]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 50 pages, a 10 MB file and 5 small photographs
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  pages=50; big_mb=10; photos=5; photo_size=800x600; stamp_pages=50
else
  pages=1000; big_mb=200; photos=100; photo_size=4000x3000; stamp_pages=500
fi
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-pdf >/dev/null
bench="$build/bin/tw-bench-pdf"
bench_work_folder pdf

# A text PDF of N pages (with uncompressed content) and one of about M MB of page pictures.
python3 - "$work" "$pages" "$big_mb" <<'PY'
import os, random, sys
work, pages, big_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def write(path, objects):
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for at in offsets:
        out += b"%010d 00000 n \n" % at
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)

def document(path, n, content):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for i in range(n):
        page = len(objects) + 1
        kids.append(b"%d 0 R" % page)
        data = content(i)
        objects.append(b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (page + 1))
        objects.append(b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
    objects[1] = (b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d " % n +
                  b"/MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> >>")
    write(path, objects)

text = lambda i: b"".join(b"BT /F1 10 Tf 40 %d Td (Line %d of page %d) Tj ET\n" % (800 - 12 * k, k, i)
                          for k in range(60))
document(os.path.join(work, "a.pdf"), pages, text)
document(os.path.join(work, "b.pdf"), pages, text)
rnd = random.Random(7)
chunk = 1 << 20
noise = lambda i: b"%% " + bytes(rnd.getrandbits(8) | 0x80 for _ in range(chunk))
document(os.path.join(work, "big.pdf"), big_mb, noise)
PY
sync

t0=$(now); "$bench" merge "$work/a.pdf" "$work/b.pdf" "$work/ours-merged.pdf" >/dev/null; tw_merge=$(since "$t0")
t0=$(now); qpdf --empty --pages "$work/a.pdf" "$work/b.pdf" -- "$work/qpdf-merged.pdf"; std_merge=$(since "$t0")
echo "merge 2 x $pages pages: ours $tw_merge s, qpdf $std_merge s, ratio $(ratio "$tw_merge" "$std_merge") (goal <= 1.0)"

mkdir -p "$work/qpdf-split"
t0=$(now); "$bench" split "$work/a.pdf" "$work/ours-split" >/dev/null; tw_split=$(since "$t0")
t0=$(now); qpdf --split-pages "$work/a.pdf" "$work/qpdf-split/page-%d.pdf"; std_split=$(since "$t0")
echo "split $pages pages: ours $tw_split s, qpdf $std_split s, ratio $(ratio "$tw_split" "$std_split") (goal <= 1.0)"

cat "$work/big.pdf" > /dev/null
t0=$(now); "$bench" info "$work/big.pdf" >/dev/null; tw_info=$(since "$t0")
t0=$(now); pdfinfo "$work/big.pdf" >/dev/null; std_info=$(since "$t0")
echo "info ${big_mb} MB: ours $tw_info s, pdfinfo $std_info s, ratio $(ratio "$tw_info" "$std_info") (goal <= 1.0)"

"$bench" optimize "$work/a.pdf" "$work/ours-small.pdf" >/dev/null
qpdf --object-streams=generate --recompress-flate --compression-level=9 "$work/a.pdf" "$work/qpdf-small.pdf"
tw_size=$(stat -c %s "$work/ours-small.pdf"); std_size=$(stat -c %s "$work/qpdf-small.pdf")
echo "optimize: ours $tw_size bytes, qpdf $std_size bytes, ratio $(ratio "$tw_size" "$std_size") (goal <= 1.0)"

# Phone-sized photographs: one made by the converter, copied under a hundred names.
convert -size "$photo_size" plasma:fractal -quality 88 "$work/photo-0.jpg"
list=("$work/photo-0.jpg")
for i in $(seq 1 $((photos - 1))); do cp "$work/photo-0.jpg" "$work/photo-$i.jpg"; list+=("$work/photo-$i.jpg"); done
sync
t0=$(now); "$bench" images image "$work/ours-photos.pdf" "${list[@]}" >/dev/null; tw_images=$(since "$t0")
t0=$(now); img2pdf -o "$work/img2pdf-photos.pdf" "${list[@]}"; std_images=$(since "$t0")
tw_size=$(stat -c %s "$work/ours-photos.pdf"); std_size=$(stat -c %s "$work/img2pdf-photos.pdf")
echo "images $photos photos: ours $tw_images s, img2pdf $std_images s, ratio $(ratio "$tw_images" "$std_images") (goal <= 1.0); size ratio $(ratio "$tw_size" "$std_size") (goal within 1 %)"

# A translucent stamp on every page of a text file, and the same stamp as a one-page PDF.
convert -size 1200x300 xc:none -font DejaVu-Sans-Bold -fill 'rgba(200,0,0,0.6)' -pointsize 200 -gravity center \
  -annotate 0 CONFIDENTIAL "$work/stamp.png"
"$bench" images image "$work/stamp.pdf" "$work/stamp.png" >/dev/null
python3 - "$work" "$stamp_pages" <<'PY'
import sys
work, n = sys.argv[1], int(sys.argv[2])
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"", b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
kids = []
for i in range(n):
    page = len(objects) + 1
    kids.append(b"%d 0 R" % page)
    data = b"BT /F1 24 Tf 72 700 Td (Page %d) Tj ET" % i
    objects.append(b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (page + 1))
    objects.append(b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
objects[1] = (b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d /MediaBox [0 0 595 842] " % n +
              b"/Resources << /Font << /F1 3 0 R >> >> >>")
out = bytearray(b"%PDF-1.4\n")
offsets = []
for i, body in enumerate(objects):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
for at in offsets:
    out += b"%010d 00000 n \n" % at
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(work + "/pages.pdf", "wb").write(out)
PY
t0=$(now); "$bench" stamp "$work/pages.pdf" "$work/stamp.png" "$work/ours-stamped.pdf" >/dev/null; tw_stamp=$(since "$t0")
t0=$(now); qpdf "$work/pages.pdf" --overlay "$work/stamp.pdf" --repeat=1 -- "$work/qpdf-stamped.pdf"; std_stamp=$(since "$t0")
echo "stamp $stamp_pages pages: ours $tw_stamp s, qpdf --overlay $std_stamp s, ratio $(ratio "$tw_stamp" "$std_stamp") (goal <= 1.0)"
