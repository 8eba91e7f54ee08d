#!/usr/bin/env bash
# Recognises ten pages drawn from known English and Traditional Chinese text, once through the
# OCR worker (the programs' `--tw-ocr` mode, one process a page, the picture sent as Base64 in
# its request) and once through the `tesseract` program (one process a page, the same picture
# file and language), and prints the times, their ratio and both character error rates against
# the text the pages were drawn from (goal: at most 1.0 x the time, an error rate no worse).
# Then the same for two pages of vertical columns read right to left: our column finder beside
# the program's vertical model (`-l chi_tra_vert --psm 5`).
#   bench/ocr/run.sh [BUILD_DIR]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on two pages
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
. "$root/bench/lib.sh"

cmake --build "$build" --target tw_ocr_test_worker >/dev/null
worker="$(cd "$build/tests" && pwd)/tw_ocr_test_worker"
bench_work_folder ocr

# The pages: PAGE.png, PAGE.txt (the text drawn on it) and PAGE.lang (tag and trained data).
python3 - "$work" "${TW_BENCH_TINY:-}" <<'PY'
import os, subprocess, sys
work, tiny = sys.argv[1], sys.argv[2] == "1"
english = [
    "The quick brown fox jumps over the lazy dog",
    "Pack my box with five dozen liquor jugs",
    "How vexingly quick daft zebras jump",
    "Sphinx of black quartz, judge my vow.",
    "Two driven jocks help fax my big quiz",
    "The five boxing wizards jump quickly",
    "Jackdaws love my big sphinx of quartz",
    "Bright vixens jump; dozy fowl quack.",
]
chinese = [
    "今天天氣很好，我們一起去公園散步",
    "這是一個用來測試文字辨識的頁面",
    "繁體中文的字形與簡體中文不同",
    "圖書館裡有很多關於歷史的書籍",
    "春天來了，花園裡的花都開了",
    "請在會議開始之前準備好資料",
]
pages = []
for i in range(6):
    pages.append(("en", "eng", [english[(i + k) % len(english)] for k in range(6)]))
for i in range(4):
    pages.append(("zh-Hant", "chi_tra", [chinese[(i + k) % len(chinese)] for k in range(5)]))
if tiny:
    pages = [pages[0], pages[6]]
vertical = [["今天天氣很好我們", "一起去公園散步", "明年春天再見面", "圖書館裡有很多書"],
            ["這是一個測試頁面", "繁體中文的字形", "請在會議開始前", "準備好所有資料"]]
if tiny:
    vertical = vertical[:1]
for n, columns in enumerate(vertical):
    name = os.path.join(work, f"vert{n:02d}")
    args = ["convert", "-size", f"{80 + 60 * len(columns)}x{80 + 48 * 8}", "xc:white",
            "-font", "Noto-Sans-CJK-TC", "-pointsize", "40", "-fill", "black"]
    for c, column in enumerate(columns):
        x = 40 + 60 * (len(columns) - 1 - c)
        for k, glyph in enumerate(column):
            args += ["-annotate", f"+{x}+{80 + 48 * k}", glyph]
    subprocess.run(args + ["PNG24:" + name + ".png"], check=True)
    with open(name + ".txt", "w") as f:
        f.write("".join(columns))
    with open(name + ".lang", "w") as f:
        f.write("zh-Hant chi_tra_vert\n")
for n, (tag, data, lines) in enumerate(pages):
    name = os.path.join(work, f"page{n:02d}")
    args = ["convert", "-size", "1400x800", "xc:white", "-font", "Noto-Sans-CJK-TC",
            "-pointsize", "36", "-fill", "black"]
    for k, line in enumerate(lines):
        args += ["-annotate", f"+60+{90 + 120 * k}", line]
    subprocess.run(args + ["PNG24:" + name + ".png"], check=True)
    with open(name + ".txt", "w") as f:
        f.write("\n".join(lines))
    with open(name + ".lang", "w") as f:
        f.write(f"{tag} {data}\n")
PY

# Each page's request for the worker, made before the clock starts.
python3 - "$work" <<'PY'
import base64, glob, json, sys
for png in sorted(glob.glob(sys.argv[1] + "/*.png")):
    base = png[:-4]
    tag = open(base + ".lang").read().split()[0]
    picture = base64.b64encode(open(png, "rb").read()).decode()
    layout = "vertical-rtl" if "/vert" in base else ""
    request = {"Page": {"jpeg": picture, "language": tag, "include_words": False,
                        "layout": layout, "no_red": False}}
    with open(base + ".request", "w") as f:
        f.write(json.dumps(request, separators=(",", ":")))
PY

# Times both readers on the pages named KIND?? (page or vert); TOOL_ARGS go to `tesseract`.
#   read_pages KIND [TOOL_ARGS...]   sets `ours` and `theirs`
read_pages() {
  local kind=$1 t0 data
  shift
  t0=$(now)
  for request in "$work/$kind"*.request; do
    "$worker" <"$request" >"${request%.request}.reply"
  done
  ours=$(since "$t0")
  t0=$(now)
  for png in "$work/$kind"*.png; do
    read -r _ data <"${png%.png}.lang"
    tesseract "$png" "${png%.png}.tool" -l "$data" "$@" >/dev/null 2>&1
  done
  theirs=$(since "$t0")
}

# Character error rates (edit distance over code points, white space left out) of both readings
# of the pages named KIND??, and their count.
#   error_rates KIND
error_rates() {
python3 - "$work" "$1" <<'PY'
import glob, json, sys
def points(s):
    return [c for c in s if not c.isspace()]
def distance(a, b):
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diag, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            up = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1]))
            diag = up
    return row[len(b)]
ours = theirs = total = 0
pages = 0
for txt in sorted(glob.glob(sys.argv[1] + "/" + sys.argv[2] + "[0-9][0-9].txt")):
    base = txt[:-4]
    want = points(open(txt).read())
    reply = json.load(open(base + ".reply"))
    got = points("".join(line["text"] for line in reply["Ok"]["Page"]))
    tool = points(open(base + ".tool.txt").read())
    ours += distance(got, want)
    theirs += distance(tool, want)
    total += len(want)
    pages += 1
print(f"{ours / total:.4f} {theirs / total:.4f} {pages}")
PY
}

read_pages page
read -r cer_ours cer_theirs pages < <(error_rates page)
echo "ocr ${pages} pages: ours ${ours} s, tesseract ${theirs} s"
echo "ratio ocr $(ratio "$ours" "$theirs") (goal <= 1.0)"
echo "character error rate: ours ${cer_ours}, tesseract ${cer_theirs} (goal: ours no worse)"

read_pages vert --psm 5
read -r cer_ours cer_theirs pages < <(error_rates vert)
echo "vertical ${pages} pages: ours ${ours} s, tesseract chi_tra_vert ${theirs} s"
echo "ratio vertical $(ratio "$ours" "$theirs")"
echo "character error rate vertical: ours ${cer_ours}, tesseract chi_tra_vert ${cer_theirs}"
