#!/usr/bin/env bash
# A worksheet of 3000 rows by 200 columns (numbers in several formats, texts, dates) drawn as the
# viewer's grid, beside `soffice --headless --convert-to html` of the same workbook (goal: at
# most 0.1 x); and the plain content of a 32-sheet workbook beside `xlsx2csv -a` (goal: at most
# 0.3 x).
#   bench/office/sheets.sh [BUILD_DIR] [ROWS]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 100 rows
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then rows="${2:-100}"; else rows="${2:-3000}"; fi
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-office >/dev/null
bench_work_folder sheets
# Debian's own Python, which holds Debian's xlsxwriter.
/usr/bin/python3 - "$rows" "$work/grid.xlsx" "$work/many.xlsx" <<'PY'
import sys, xlsxwriter
rows, grid, many = int(sys.argv[1]), sys.argv[2], sys.argv[3]
wb = xlsxwriter.Workbook(grid, {"constant_memory": True})
ws = wb.add_worksheet("Grid")
money = wb.add_format({"num_format": "#,##0.00", "bold": True})
date = wb.add_format({"num_format": "yyyy-mm-dd", "bg_color": "#FFFF00"})
pct = wb.add_format({"num_format": "0.0%", "border": 1})
for r in range(rows):
    for c in range(200):
        k = (r * 200 + c) % 4
        if k == 0: ws.write_number(r, c, r * 1.5 + c, money)
        elif k == 1: ws.write_number(r, c, 45000 + r, date)
        elif k == 2: ws.write_number(r, c, c / 200, pct)
        else: ws.write_string(r, c, f"r{r}c{c}")
wb.close()
wb = xlsxwriter.Workbook(many)
for s in range(32):
    ws = wb.add_worksheet(f"S{s}")
    for r in range(max(rows // 10, 10)):
        for c in range(10):
            ws.write(r, c, f"s{s} r{r} c{c}" if c % 2 else r * c)
wb.close()
PY

t0=$(now); bytes=$("$build/bin/tw-bench-office" sheet "$work/grid.xlsx"); ours=$(since "$t0")
t0=$(now); HOME="$work" soffice --headless --norestore --convert-to html --outdir "$work/lo" "$work/grid.xlsx" >/dev/null 2>&1; theirs=$(since "$t0")
echo "sheet grid of $rows x 200: ours ${ours} s ($bytes bytes), soffice ${theirs} s"
echo "ratio office_sheet_html $(ratio "$ours" "$theirs") (goal <= 0.1)"

if command -v xlsx2csv >/dev/null; then
  t0=$(now); "$build/bin/tw-bench-office" read "$work/many.xlsx" >/dev/null; ours=$(since "$t0")
  t0=$(now); xlsx2csv -a "$work/many.xlsx" "$work/csv" >/dev/null; theirs=$(since "$t0")
  echo "plain content of 32 sheets: ours ${ours} s, xlsx2csv ${theirs} s"
  echo "ratio office_read $(ratio "$ours" "$theirs") (goal <= 0.3)"
else
  echo "xlsx2csv is not installed: the plain content is not compared"
fi
