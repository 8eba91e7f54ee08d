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
source "$root/bench/lib.sh"
# The trees and both trash folders lie on one file system, so every item is only renamed.
bench_work_folder trash

# The small files' paths, one a line, go to $1.list.
make_tree() { make_small_tree "$1" "$files" "$1.list"; }
count_files() { find "$1" -type f | wc -l; }

# gio with its trash in its own data folder.
gio_env=(env "XDG_DATA_HOME=$work/gio-data")

totals=(0 0 0)
add() { totals[$1]=$(sum "${totals[$1]}" "$2"); }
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
