#!/usr/bin/env bash
# One slide's title retyped and saved in a 150-slide deck that carries 200 MB of stored media,
# through the editor's save (read, rewrite, verified copy, slide checks, placement; timed by the
# program itself, without the outline read that opens the deck), beside `cp` of the same file
# (goal: at most 3 x), with the save's peak memory beside the file's size (goal: under 2.5 x).
#   bench/office/deck_save.sh [BUILD_DIR] [SLIDES] [MEDIA_MB]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 10 slides and 2 MB of media
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  slides="${2:-10}" media="${3:-2}"
else
  slides="${2:-150}" media="${3:-200}"
fi
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-deck-save >/dev/null
bench_work_folder deck-save
python3 - "$work/deck.pptx" "$slides" "$media" <<'PY'
import os, sys, zipfile
path, slides, media_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
NS = ('xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" '
      'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
CT = "application/vnd.openxmlformats-officedocument.presentationml."
def rels(items):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            + "".join(f'<Relationship Id="rId{i + 1}" Type="{REL}{t}" Target="{g}"/>'
                      for i, (t, g) in enumerate(items)) + "</Relationships>")
types = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         '<Default Extension="bin" ContentType="application/octet-stream"/>'
         f'<Override PartName="/ppt/presentation.xml" ContentType="{CT}presentation.main+xml"/>']
parts = {}
per_slide = max(1, media_mb * 1024 * 1024 // slides)
for s in range(1, slides + 1):
    types.append(f'<Override PartName="/ppt/slides/slide{s}.xml" ContentType="{CT}slide+xml"/>')
    bullets = "".join(f"<a:p><a:r><a:rPr lang=\"en-US\" sz=\"2000\"/><a:t>Point {k} of slide {s}</a:t></a:r></a:p>"
                      for k in range(6))
    parts[f"ppt/slides/slide{s}.xml"] = (
        f'<p:sld {NS}><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/>'
        '<p:nvPr/></p:nvGrpSpPr><p:grpSpPr/><p:sp><p:nvSpPr><p:cNvPr id="2" name="Title"/>'
        '<p:cNvSpPr/><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr><p:spPr><a:xfrm>'
        '<a:off x="457200" y="300000"/><a:ext cx="8000000" cy="800000"/></a:xfrm>'
        f'</p:spPr><p:txBody><a:bodyPr/><a:p><a:r><a:t>Slide {s}</a:t></a:r></a:p></p:txBody></p:sp>'
        '<p:sp><p:nvSpPr><p:cNvPr id="3" name="Body"/><p:cNvSpPr/><p:nvPr><p:ph idx="1"/></p:nvPr>'
        '</p:nvSpPr><p:spPr><a:xfrm><a:off x="457200" y="1300000"/><a:ext cx="8000000" cy="4000000"/>'
        f'</a:xfrm></p:spPr><p:txBody><a:bodyPr/>{bullets}</p:txBody></p:sp></p:spTree></p:cSld></p:sld>')
    parts[f"ppt/slides/_rels/slide{s}.xml.rels"] = rels(
        [("slideLayout", "../slideLayouts/slideLayout1.xml"), ("custom", f"../media/blob{s}.bin")])
parts["[Content_Types].xml"] = "".join(types) + "</Types>"
parts["_rels/.rels"] = rels([("officeDocument", "ppt/presentation.xml")])
parts["ppt/presentation.xml"] = (
    f'<p:presentation {NS}><p:sldIdLst>'
    + "".join(f'<p:sldId id="{255 + s}" r:id="rId{s}"/>' for s in range(1, slides + 1))
    + '</p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/>'
    "</p:presentation>")
parts["ppt/_rels/presentation.xml.rels"] = rels([("slide", f"slides/slide{s}.xml") for s in range(1, slides + 1)])
parts["ppt/slideLayouts/slideLayout1.xml"] = f"<p:sldLayout {NS}><p:cSld><p:spTree/></p:cSld></p:sldLayout>"
parts["ppt/slideLayouts/_rels/slideLayout1.xml.rels"] = rels([("slideMaster", "../slideMasters/slideMaster1.xml")])
parts["ppt/slideMasters/slideMaster1.xml"] = (
    f'<p:sldMaster {NS}><p:cSld><p:spTree/></p:cSld><p:clrMap bg1="lt1" tx1="dk1"/></p:sldMaster>')
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", parts.pop("[Content_Types].xml"))
    for name, data in parts.items():
        z.writestr(name, data)
    for s in range(1, slides + 1):
        z.writestr(zipfile.ZipInfo(f"ppt/media/blob{s}.bin"), os.urandom(per_slide), zipfile.ZIP_STORED)
PY
size=$(stat -c %s "$work/deck.pptx")
sync

t0=$(now)
/usr/bin/time -f '%M' -o "$work/rss" "$build/bin/tw-bench-deck-save" "$work/deck.pptx" \
  "$work/saved.pptx" >"$work/said"
whole=$(since "$t0")
read -r _ save <"$work/said"
rss_kib=$(tail -n 1 "$work/rss")
t0=$(now)
cp "$work/deck.pptx" "$work/copied.pptx"
sync
theirs=$(since "$t0")
echo "save of one changed slide in a $slides-slide deck of $size bytes: ours ${save} s, cp ${theirs} s"
echo "the whole run, with the outline read that opens the deck first: ${whole} s"
echo "ratio deck_save $(ratio "$save" "$theirs") (goal <= 3)"
echo "peak memory ${rss_kib} KiB for a file of $size bytes"
echo "ratio deck_save_memory $(ratio "$((rss_kib * 1024))" "$size") (goal < 2.5)"
