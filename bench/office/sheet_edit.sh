#!/usr/bin/env bash
# The workbook save's worksheet rewrite: 200,000 cell edits into a worksheet part of 1,000,000
# rows, beside three passes of `xmllint --stream --noout` over the same part (the save reads it
# twice and writes it once; goal: at most 1.0 x).
#   bench/office/sheet_edit.sh [BUILD_DIR] [ROWS] [EDITS]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 10,000 rows and 2,000 edits
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then rows="${2:-10000}"; edits="${3:-2000}"
else rows="${2:-1000000}"; edits="${3:-200000}"; fi
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-sheet-edit >/dev/null
bench_work_folder sheet-edit
python3 - "$rows" "$work/sheet1.xml" <<'PY'
import sys
rows, path = int(sys.argv[1]), sys.argv[2]
with open(path, "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            f'<dimension ref="A1:B{rows}"/><sheetData>')
    for r in range(1, rows + 1):
        f.write(f'<row r="{r}" spans="1:2"><c r="A{r}" t="s"><v>{r % 97}</v></c>'
                f'<c r="B{r}"><v>{r * 1.25}</v></c></row>')
    f.write('</sheetData></worksheet>')
PY

t0=$(now); bytes=$("$build/bin/tw-bench-sheet-edit" "$work/sheet1.xml" "$rows" "$edits"); ours=$(since "$t0")
t0=$(now)
for _ in 1 2 3; do xmllint --stream --noout "$work/sheet1.xml"; done
theirs=$(since "$t0")
echo "worksheet rewrite of $rows rows with $edits edits: ours ${ours} s ($bytes bytes), xmllint x3 ${theirs} s"
echo "ratio office_sheet_edit $(ratio "$ours" "$theirs") (goal <= 1.0)"
