#!/usr/bin/env bash
# A core dump of a process that has opened a database holds neither the master password nor the
# database's protected values: a database is written by pykeepass, the holder opens it with the
# password piped in, and gdb's gcore (which leaves out the pages marked for no dump, as the
# kernel does) writes the dump that is searched.
#   core_dump_test.sh <holder program>
set -euo pipefail
holder=$1
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
command -v gcore >/dev/null || { echo "gcore (gdb) is not installed"; exit 77; }

/usr/bin/python3 - "$work/db.kdbx" <<'PY'
import sys
from pykeepass import create_database
kp = create_database(sys.argv[1], password='MasterPw-7f3a9c')
kp.add_entry(kp.root_group, 'Mail', 'alice', 'EntrySecret-88c1d', notes='plain note 5e2b')
kp.save()
PY
mkfifo "$work/in"
"$holder" "$work/db.kdbx" <"$work/in" >"$work/out" &
pid=$!
exec 3>"$work/in"
printf 'MasterPw-7f3a9c\n' >&3
for _ in $(seq 100); do
  [ -s "$work/out" ] && break
  sleep 0.1
done
[ "$(cat "$work/out")" = open ] || { echo "the holder did not open the database: $(cat "$work/out")"; exit 1; }
gcore -o "$work/core" "$pid" >/dev/null 2>&1 || { echo "gcore could not dump the holder"; exit 77; }
dump=$(ls "$work"/core.*)
# The unprotected note is there: the dump holds the database's plain data, so the search works.
grep -q -a 'plain note 5e2b' "$dump" || { echo "the dump lacks the plain note: the search proves nothing"; exit 1; }
failed=0
for secret in MasterPw-7f3a9c EntrySecret-88c1d; do
  if grep -q -a "$secret" "$dump"; then
    echo "the core dump holds $secret"
    failed=1
  fi
done
exit $failed
