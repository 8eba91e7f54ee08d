#!/usr/bin/env bash
# The open gate over 10,000 files of some forty formats (made by the tools that write them, then
# copied round-robin), warm in the page cache, beside `file --mime-type` over the same list:
# the times and the ratio (goal: at most 0.5 x).
#   bench/gate/run.sh [BUILD_DIR] [COUNT]
# Environment:
#   TW_BENCH_TINY=1   a smoke run on 200 files
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then count="${2:-200}"; else count="${2:-10000}"; fi
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-gate >/dev/null
bench_work_folder gate
mkdir "$work/corpus" "$work/files"
sh "$root/core/kinds/testdata/make_corpus.sh" "$work/corpus" 2>/dev/null
python3 - "$work/corpus" "$work/files" "$count" "$work/list" <<'PY'
import os, shutil, sys
corpus, out, count, listing = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
names = sorted(os.listdir(corpus))
paths = []
for i in range(count):
    name = names[i % len(names)]
    folder = os.path.join(out, f"d{i % 100:03d}")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{i:05d}-{name}")
    shutil.copyfile(os.path.join(corpus, name), path)
    paths.append(path)
with open(listing, "w") as f:
    f.writelines(p + "\n" for p in paths)
PY
sync
cat "$work/list" | xargs cat > /dev/null  # both sides read from the page cache

t0=$(now); read -r passed refused < <("$build/bin/tw-bench-gate" "$work/list"); ours=$(since "$t0")
t0=$(now); file --mime-type -f "$work/list" > "$work/file.out"; theirs=$(since "$t0")
[ "$refused" = 0 ] || { echo "the gate refused $refused of the made files" >&2; exit 1; }
[ "$(wc -l < "$work/file.out")" = "$count" ] || { echo "file answered too few lines" >&2; exit 1; }

echo "gate over $count files: ours ${ours} s ($passed passed), file --mime-type ${theirs} s"
echo "ratio gate $(ratio "$ours" "$theirs") (goal <= 0.5)"
