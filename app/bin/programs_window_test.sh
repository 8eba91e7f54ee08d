#!/usr/bin/env bash
# Starts each program given as "<program>=<window title>" under the current X display with a
# private data folder, waits until a window with exactly that title belongs to it (its
# _NET_WM_PID), then ends it. Exit 77 (skipped) without a display or the X tools.
set -u
if [ -z "${DISPLAY:-}" ]; then
  echo "skipped: no DISPLAY to open the windows on"
  exit 77
fi
for tool in xwininfo xprop; do
  command -v $tool >/dev/null || { echo "skipped: $tool is missing (x11-utils)"; exit 77; }
done

tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# Window ids whose name is exactly the title.
windows_named() {
  xwininfo -root -tree 2>/dev/null | awk -v want="\"$1\":" '
    { i = index($0, want); if (i > 0 && substr($0, i - 1, 1) == " ") print $1 }'
}

status=0
for entry in "$@"; do
  program=${entry%%=*}
  title=${entry#*=}
  name=$(basename "$program")
  # Private runtime folder too: the main program opens its single-instance channel there, and
  # must not take the channel of an instance the user runs.
  mkdir -p -m 700 "$tmp/run"
  XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run \
    "$program" >"$tmp/$name.log" 2>&1 &
  pid=$!
  found=
  for _ in $(seq 1 150); do
    for id in $(windows_named "$title"); do
      owner=$(xprop -id "$id" _NET_WM_PID 2>/dev/null | awk '{print $NF}')
      [ "$owner" = "$pid" ] && found=$id
    done
    [ -n "$found" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -n "$found" ]; then
    echo "ok: $name opened \"$title\" ($found)"
  else
    echo "FAIL: $name showed no window titled \"$title\"; its output:"
    sed 's/^/  /' "$tmp/$name.log"
    status=1
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
done
exit $status
