#!/usr/bin/env bash
# Starts the editor program on X servers of several screen sizes and checks its window against
# the sizing rules of its work area (size, place and minimum size), and two command lines: a
# file after the program opens it (the page names the window after it), `--tw-ocr` first runs
# only the OCR worker and opens no window. Each case has an Xvfb of its own with a private data
# folder. Exit 77 (skipped) without Xvfb or the X tools.
#   twedit_window_test.sh <twedit>
set -u
twedit=$1
for tool in Xvfb xwininfo xprop; do
  command -v $tool >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

tmp=$(mktemp -d)
xvfb=
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# Starts an X server with one screen of SIZE (WxH) and sets DISPLAY.
start_x() {
  rm -f "$tmp/display"
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$tmp/display" 2>/dev/null &
  xvfb=$!
  # Up to 30 s: under a loaded machine (the sanitizer runs) the server can take seconds to start.
  for _ in $(seq 1 600); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  export DISPLAY=":$(cat "$tmp/display")"
}

stop_all() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  app=
  xvfb=
}

# Starts the editor with ARGS and prints the id of its window titled TITLE (empty when none
# showed within 30 s).
window_of() {
  local title=$1
  shift
  mkdir -p -m 700 "$tmp/run"
  XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run \
    "$twedit" "$@" >"$tmp/twedit.log" 2>&1 &
  app=$!
  for _ in $(seq 1 150); do
    for id in $(xwininfo -root -tree 2>/dev/null |
      awk -v want="\"$title\":" '{ i = index($0, want); if (i > 0 && substr($0, i - 1, 1) == " ") print $1 }'); do
      owner=$(xprop -id "$id" _NET_WM_PID 2>/dev/null | awk '{print $NF}')
      # GTK's hidden leader window carries the title too; the window shown is the one mapped.
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
      [ "$owner" = "$app" ] && { echo "$id"; return; }
    done
    kill -0 "$app" 2>/dev/null || return
    sleep 0.2
  done
}

status=0
fail() {
  echo "FAIL: $*"
  sed 's/^/  /' "$tmp/twedit.log"
  status=1
}

# screen, then the window's width, height, x, y (- for "where the shell puts it") and its minimum
# width and height.
while read -r screen width height x y min_w min_h; do
  start_x "$screen"
  id=$(window_of twedit)
  if [ -z "$id" ]; then
    fail "$screen: no window"
  else
    info=$(xwininfo -id "$id")
    got_w=$(awk '/^ *Width:/ {print $2}' <<<"$info")
    got_h=$(awk '/^ *Height:/ {print $2}' <<<"$info")
    got_x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
    got_y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
    hints=$(xprop -id "$id" WM_NORMAL_HINTS)
    got_min=$(awk '/minimum size:/ {print $(NF-2) "x" $NF}' <<<"$hints")
    want="${width}x${height}"
    [ "$x" != - ] && want="$want+$x+$y"
    got="${got_w}x${got_h}"
    [ "$x" != - ] && got="$got+$got_x+$got_y"
    if [ "$got" = "$want" ] && [ "$got_min" = "${min_w}x${min_h}" ]; then
      echo "ok: on $screen the window is $got, at least $got_min"
    else
      fail "on $screen the window is $got, at least $got_min; want $want, at least ${min_w}x${min_h}"
    fi
  fi
  stop_all
done <<'CASES'
1920x1080 1180 880 370 100 560 360
1000x700 984 684 8 8 560 360
800x500 784 484 8 8 560 360
1000x190 1180 880 - - 560 360
CASES

# A file given after the program opens in the window; `--tw-ocr` after it is no helper mode.
start_x 1600x1000
printf 'text\n' >"$tmp/a.txt"
if [ -n "$(window_of "a.txt - twedit" "$tmp/a.txt" --tw-ocr)" ]; then
  echo "ok: a file then --tw-ocr opens the file"
else
  fail "a file then --tw-ocr showed no window titled after the file"
fi
stop_all

# `--tw-ocr` first: the worker alone, which ends by itself without a window.
start_x 1600x1000
XDG_CONFIG_HOME=$tmp/config "$twedit" --tw-ocr </dev/null >"$tmp/twedit.log" 2>&1 &
app=$!
for _ in $(seq 1 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
  fail "--tw-ocr first did not end by itself"
elif xwininfo -root -tree | grep -q '"twedit"'; then
  fail "--tw-ocr first opened a window"
else
  echo "ok: --tw-ocr first runs only the worker"
fi
app=
stop_all
exit $status
