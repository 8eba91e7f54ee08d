#!/usr/bin/env bash
# PDF pages as pictures through the page (the editor's "PDF 轉圖片" in chromium over the loopback
# page host: the PDF reader draws each page, the back end writes it) beside `pdftoppm -r 150 -png`
# on the same text PDF, printing both times and their ratio (goal <= 2.0 x).
#   bench/pdf-images/run.sh [BUILD_DIR] [PAGES]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 5 pages
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then pages=5; else pages=50; fi
pages="${2:-$pages}"
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-pagehost >/dev/null
bench_work_folder pdf-images

# A text PDF of PAGES A4 pages of 60 lines each, in a folder apart from the page host's settings
# (a folder that holds the settings folder takes no pictures).
mkdir -p "$work/docs"
python3 - "$work/docs/doc.pdf" "$pages" <<'PY'
import sys
path, pages = sys.argv[1], int(sys.argv[2])
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"",
           b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
kids = []
for i in range(pages):
    page = len(objects) + 1
    kids.append(b"%d 0 R" % page)
    data = b"".join(b"BT /F1 10 Tf 40 %d Td (Line %d of page %d, set in ten point type) Tj ET\n"
                    % (800 - 12 * k, k, i) for k in range(60))
    objects.append(b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (page + 1))
    objects.append(b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
objects[1] = (b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d " % pages +
              b"/MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> >>")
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
open(path, "wb").write(out)
PY

mkdir -p "$work/pdftoppm"
t0=$(now); pdftoppm -r 150 -png "$work/docs/doc.pdf" "$work/pdftoppm/p"; std=$(since "$t0")

ours=$(TW_BUILD_DIR="$build" node "$root/bench/pdf-images/pdf-images.mjs" \
  --pdf "$work/docs/doc.pdf" --pages "$pages" --data "$work/data")
echo "$pages pages at 150 dpi: ours $ours s, pdftoppm $std s, ratio $(ratio "$ours" "$std") (goal <= 2.0)"
