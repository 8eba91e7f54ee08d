#!/usr/bin/env bash
# The judge preview of 2,000 files beside the same rows written by `jq -c` (sorted keys, the
# UTC date) and digested by `sha256sum` (goal: at most 0.5 x).
#   bench/ai_judge/run.sh [BUILD_DIR] [FILES] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
files="${2:-2000}"
rounds="${3:-5}"

cmake --build "$build" --target tw-bench-ai-judge >/dev/null
source "$root/bench/lib.sh"
bench_work_folder ai-judge

python3 - "$work/files.json" "$files" <<'PY'
import json, sys
out, count = sys.argv[1], int(sys.argv[2])
files = [{"path": f"/home/user/projects/p{i % 37:02d}/docs/report-{i:05d}.txt",
          "size": (i * 977) % 1048576, "modified": 1700000000000 + i * 86400123}
         for i in range(count)]
json.dump(files, open(out, "w"))
PY
list="$work/files.json"
rows() {
  jq -c '[to_entries[] | {bytes: .value.size, date: (.value.modified / 1000 | floor | strftime("%Y-%m-%d")), n: .key, path: .value.path}]' "$list" | sha256sum >/dev/null
}

rows
"$build/bin/tw-bench-ai-judge" "$list" >/dev/null 2>&1
jq_total=0; ours_total=0
for ((r = 1; r <= rounds; r++)); do
  t0=$(now); rows; jq_s=$(since "$t0")
  t0=$(now); "$build/bin/tw-bench-ai-judge" "$list" >/dev/null 2>&1; ours=$(since "$t0")
  printf 'round %d  jq -c | sha256sum %7.3f s  preview %7.3f s (%s x)\n' "$r" "$jq_s" "$ours" \
    "$(ratio "$ours" "$jq_s")"
  jq_total=$(sum "$jq_total" "$jq_s"); ours_total=$(sum "$ours_total" "$ours")
done
"$build/bin/tw-bench-ai-judge" "$list" 2>&1 >/dev/null
echo "judge preview ratio $(ratio "$ours_total" "$jq_total") (goal <= 0.5 x jq -c | sha256sum)"
