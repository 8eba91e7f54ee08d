#!/usr/bin/env bash
# A video read through the page host's media route in ranges of 1 MiB over one open connection,
# as a video element pulls it, beside `python3 -m http.server` serving the same file (which answers no ranges, so it is
# read in one GET), and the same file read through the route in one GET without a range. Prints
# the times and the ratios (goal: the ranged read at most 0.5 x the plain server's time is the
# issue's aim; a ratio of the whole-file reads shows the streaming alone). With TW_BENCH_TINY=1
# the video is 8 MiB and each read runs once, as a smoke run.
#   bench/media/run.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
size_mib="${2:-1024}"
rounds=3
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  size_mib=8
  rounds=1
fi

cmake --build "$build" --target tw-pagehost >/dev/null
source "$root/bench/lib.sh"
bench_work_folder media
# Raw frames of 640 x 480 (460,800 bytes each) in Matroska: a real video of about the size asked
# for, made quickly.
video="$work/clip.mkv"
frames=$(((size_mib << 20) / 460800 + 1))
ffmpeg -loglevel error -f lavfi -i testsrc2=s=640x480:r=25 -frames:v "$frames" -c:v rawvideo \
  -pix_fmt yuv420p "$video"
cat "$video" >/dev/null

mkdir -p "$work/config"
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/config" \
  "$build/bin/tw-pagehost" --port 0 >"$work/host.out" 2>/dev/null &
host_pid=$!
python_pid=""
trap 'kill $host_pid ${python_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/host.out" ] && break; sleep 0.1; done
host_line=$(head -1 "$work/host.out")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work" "$port" >/dev/null 2>&1 &
python_pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break
  sleep 0.1
done

# Seconds to read the whole file: MODE "ranges" (1 MiB a request) or "whole" (one GET).
read_all() {
  python3 - "$@" <<'PY'
import http.client, sys, time, urllib.parse
url, mode, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
u = urllib.parse.urlsplit(url)
target = u.path + ("?" + u.query if u.query else "")
start = time.monotonic()
got = 0
# One connection, kept open from range to range as a video element keeps its connections.
c = http.client.HTTPConnection(u.hostname, u.port)
def fetch(headers):
    c.request("GET", target, headers=headers)
    r = c.getresponse()
    n = 0
    while True:
        b = r.read(1 << 20)
        if not b:
            break
        n += len(b)
    return n
if mode == "whole":
    got = fetch({})
else:
    while got < size:
        got += fetch({"Range": f"bytes={got}-{got + (1 << 20) - 1}"})
c.close()
assert got == size, (got, size)
print(f"{time.monotonic() - start:.3f}")
PY
}

size=$(stat -c %s "$video")
host_origin=${host_line%%/\?token=*}
token=${host_line##*token=}
encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$video")
route="$host_origin/checked/$encoded?kind=video&token=$token"
plain="http://127.0.0.1:$port/clip.mkv"

best_of() {
  local best_s="" s
  for ((r = 1; r <= rounds; r++)); do
    s=$(read_all "$@")
    best_s=$(min "$s" "$best_s")
  done
  echo "$best_s"
}
ranged=$(best_of "$route" ranges "$size")
whole=$(best_of "$route" whole "$size")
python_whole=$(best_of "$plain" whole "$size")
printf '%s MiB   http.server whole %7.3f s   route 1 MiB ranges %7.3f s   ratio %s\n' \
  "$size_mib" "$python_whole" "$ranged" "$(ratio "$ranged" "$python_whole")"
printf '%s MiB   http.server whole %7.3f s   route whole        %7.3f s   ratio %s\n' \
  "$size_mib" "$python_whole" "$whole" "$(ratio "$whole" "$python_whole")"
