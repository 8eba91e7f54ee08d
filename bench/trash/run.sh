#!/usr/bin/env bash
# Sends 10,000 small files to the recycle bin with the delete engine and with `gio trash`, each on
# its own copy of the same tree and into a trash folder of its own, then brings them back with the
# undo engine, and prints the times and their ratios (goal: at most 1.0 x gio for both). The undo
# is measured against `gio trash` of the same files: `gio trash --restore` goes through the
# desktop's trash:// service, which at this count takes minutes (219 s for 10,000 files against
# 2.9 s to trash them), so it is no useful yardstick.
#   bench/trash/run.sh [BUILD_DIR] [SMALL_FILES] [ROUNDS]
# With TW_BENCH_TINY=1 it runs once on 200 files, as a smoke run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
files="${2:-10000}"
rounds="${3:-3}"
if [[ "${TW_BENCH_TINY:-}" == 1 ]]; then files=200; rounds=1; fi

cmake --build "$build" --target tw-bench-trash >/dev/null
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tarnwright"
mkdir -p -m 0700 "$cache"
# The trees and both trash folders lie on one file system, so every item is only renamed.
work="$(mktemp -d "$cache/bench-trash-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Small files in 100 folders, sizes 0 to 8 KiB; their paths one a line in $1.list.
make_tree() {
  python3 - "$1" "$files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
with open(root + ".list", "w") as out:
    for i in range(count):
        folder = os.path.join(root, f"d{i % 100:03d}")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"f{i:05d}.txt")
        with open(path, "wb") as f:
            f.write(bytes((i + k) % 251 for k in range((i * 37) % 8193)))
        out.write(path + "\n")
PY
  sync
}

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
count_files() { find "$1" -type f | wc -l; }

# gio with its trash in its own data folder.
gio_env=(env "XDG_DATA_HOME=$work/gio-data")

totals=(0 0 0)
add() { totals[$1]=$(awk -v a="${totals[$1]}" -v b="$2" 'BEGIN { print a + b }'); }
for ((r = 1; r <= rounds; r++)); do
  rm -rf "$work/gio-data" "$work/tw-data" "$work/a" "$work/b"
  make_tree "$work/a"
  make_tree "$work/b"

  t0=$(now); xargs -d '\n' -a "$work/a.list" "${gio_env[@]}" gio trash; gio_trash=$(since "$t0")

  export XDG_DATA_HOME="$work/tw-data"
  tw_trash=$("$build/bin/tw-bench-trash" trash "$work/b.list")
  tw_restore=$("$build/bin/tw-bench-trash" restore "$work/b.list")
  unset XDG_DATA_HOME
  [[ "$(count_files "$work/b")" == "$files" ]] || { echo "undo restored too few" >&2; exit 1; }

  printf 'round %d  trash:   gio %7.3f s   engine %7.3f s   ratio %s\n' "$r" "$gio_trash" \
    "$tw_trash" "$(ratio "$tw_trash" "$gio_trash")"
  printf 'round %d  restore: gio trash %7.3f s   undo %7.3f s   ratio %s\n' "$r" "$gio_trash" \
    "$tw_restore" "$(ratio "$tw_restore" "$gio_trash")"
  add 0 "$gio_trash"; add 1 "$tw_trash"; add 2 "$tw_restore"
done
printf 'total    trash:   gio %7.3f s   engine %7.3f s   ratio %s\n' "${totals[0]}" "${totals[1]}" \
  "$(ratio "${totals[1]}" "${totals[0]}")"
printf 'total    restore: gio trash %7.3f s   undo %7.3f s   ratio %s\n' "${totals[0]}" \
  "${totals[2]}" "$(ratio "${totals[2]}" "${totals[0]}")"
