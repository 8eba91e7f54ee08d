#!/usr/bin/env bash
# The Word preview of a 300-page report made by pandoc (headings, paragraphs, a table per page,
# explicit page breaks), beside `pandoc -f docx -t html` of the same file (goal: at most
# 0.5 x), and its plain content beside docx2txt when that is installed (goal: at most 0.3 x).
#   bench/office/run.sh [BUILD_DIR] [PAGES]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 10 pages
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then pages="${2:-10}"; else pages="${2:-300}"; fi
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-office >/dev/null
bench_work_folder office
python3 - "$pages" > "$work/report.md" <<'PY'
import sys
pages = int(sys.argv[1])
brk = '\n```{=openxml}\n<w:p><w:r><w:br w:type="page"/></w:r></w:p>\n```\n'
out = []
for p in range(pages):
    out.append(f"# Section {p + 1}\n")
    for k in range(6):
        out.append(f"Paragraph {k + 1} of page {p + 1}: " + "some report text " * 12 + "\n")
    out.append("| Item | Count | Note |\n|---|---|---|\n" +
               "".join(f"| item {r} | {r * p} | note {r} |\n" for r in range(8)))
    out.append(brk)
print("\n".join(out))
PY
pandoc "$work/report.md" -o "$work/report.docx"

t0=$(now); read -r laid_out bytes < <("$build/bin/tw-bench-office" word "$work/report.docx"); ours=$(since "$t0")
t0=$(now); pandoc -f docx -t html "$work/report.docx" > "$work/pandoc.html"; theirs=$(since "$t0")
echo "word html of $pages pages: ours ${ours} s ($laid_out pages, $bytes bytes), pandoc ${theirs} s"
echo "ratio office_word_html $(ratio "$ours" "$theirs") (goal <= 0.5)"

if command -v docx2txt >/dev/null; then
  t0=$(now); "$build/bin/tw-bench-office" read "$work/report.docx" >/dev/null; ours=$(since "$t0")
  t0=$(now); docx2txt < "$work/report.docx" > "$work/docx2txt.txt"; theirs=$(since "$t0")
  echo "plain content: ours ${ours} s, docx2txt ${theirs} s"
  echo "ratio office_read $(ratio "$ours" "$theirs") (goal <= 0.3)"
else
  echo "docx2txt is not installed: the plain content is not compared"
fi

# The slides and sheets beside LibreOffice and xlsx2csv, and the slide media copy beside unzip,
# at the same size setting.
"$root/bench/office/slides.sh" "$build"
"$root/bench/office/sheets.sh" "$build"
"$root/bench/office/slide_media.sh" "$build"
# The workbook save's worksheet rewrite beside xmllint.
"$root/bench/office/sheet_edit.sh" "$build"
"$root/bench/office/deck_save.sh" "$build"
