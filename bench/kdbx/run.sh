#!/usr/bin/env bash
# The KeePass reader beside the standard tools, on data made here, printing times and ratios:
#   argon2  one Argon2id unlock (64 MiB, 10 passes, 2 lanes) beside the `argon2` program with the
#           same password and salt (goal <= 1.05 x), both keys compared;
#   open    a 10,000-entry database (written by pykeepass) opened whole beside
#           `keepassxc-cli ls -R` (goal <= 0.5 x).
#   bench/kdbx/run.sh [BUILD_DIR]
# Environment:
#   TW_BENCH_TINY=1   a smoke run: 4 MiB and 2 passes, 200 entries
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then log_kib=12; passes=2; entries=200; else log_kib=16; passes=10; entries=10000; fi
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-kdbx >/dev/null
bench="$build/bin/tw-bench-kdbx"
bench_work_folder kdbx

salt=tarnwright-bench-salt
kib=$((1 << log_kib))
t0=$(now); ours_key=$(printf 'correct horse\n' | "$bench" argon2 "$salt" "$kib" "$passes" 2); tw_argon=$(since "$t0")
t0=$(now); std_key=$(printf 'correct horse' | argon2 "$salt" -id -m "$log_kib" -t "$passes" -p 2 -r); std_argon=$(since "$t0")
if [ "$ours_key" != "$std_key" ]; then
  echo "the keys differ: ours $ours_key, argon2 $std_key" >&2
  exit 1
fi
echo "argon2id $((kib / 1024)) MiB x $passes passes: ours $tw_argon s, argon2 $std_argon s, ratio $(ratio "$tw_argon" "$std_argon") (goal <= 1.05)"

/usr/bin/python3 - "$work/big.kdbx" "$entries" <<'PY'
import sys
from pykeepass import create_database
kp = create_database(sys.argv[1], password='correct horse')
groups = [kp.add_group(kp.root_group, f'Group {g}') for g in range(20)]
for i in range(int(sys.argv[2])):
    kp.add_entry(groups[i % 20], f'Entry {i}', f'user{i}', f'pass-{i}-secret',
                 url=f'https://site{i}.example', notes=f'notes of entry {i}', tags=['bench'])
kp.save()
PY
t0=$(now); printf 'correct horse\n' | "$bench" open "$work/big.kdbx" >/dev/null; tw_open=$(since "$t0")
t0=$(now); printf 'correct horse\n' | keepassxc-cli ls -R -q "$work/big.kdbx" >/dev/null; std_open=$(since "$t0")
echo "open $entries entries: ours $tw_open s, keepassxc-cli ls -R $std_open s, ratio $(ratio "$tw_open" "$std_open") (goal <= 0.5)"
