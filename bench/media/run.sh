#!/usr/bin/env bash
# A video read through the page host's media route in ranges of 1 MiB over one open connection,
# as a video element pulls it, beside `python3 -m http.server` serving the same file (which answers no ranges, so it is
# read in one GET), and the same file read through the route in one GET without a range. Prints
# the times and the ratios (goal: the ranged read at most 0.5 x the plain server's time is the
# issue's aim; a ratio of the whole-file reads shows the streaming alone). With TW_BENCH_TINY=1
# the video is 8 MiB and each read runs once, as a smoke run.
#
# Every server is read by the same lean client of ours (bench/media/media_client.cpp): one raw
# socket kept alive, each answer received into one buffer allocated once, its head parsed and its
# body counted by Content-Length, and a new connection when the server has closed a kept-alive
# one. A general client (Python's http.client) spends about as long on its own buffers and
# parsing per answer as a fast server spends sending it, and even a lean client in Python spends
# some 20 to 40 us per answer of its own; with it the ranged read, a thousand answers, was
# charged for a thousand of the client's answers while the plain server, read in one answer,
# was not.
#
# Beside them runs the least a server can do here (bench/media/floor_server.cpp: no checks, each
# head in one send and each body by sendfile): its ranged and whole reads are the floor that
# loopback TCP and the client's receiving set for any server on this machine, and the route's
# times over the floor's are what the route itself costs.
#
# Five rounds by default (TW_BENCH_ROUNDS); the median and the fastest are printed.
#   bench/media/run.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
size_mib="${2:-1024}"
rounds="${TW_BENCH_ROUNDS:-5}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  size_mib=8
  rounds=1
fi

cmake --build "$build" --target tw-pagehost tw-bench-media-client tw-bench-media-floor \
  >/dev/null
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
floor_pid=""
trap 'kill $host_pid ${python_pid:-} ${floor_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT
"$build/bin/tw-bench-media-floor" "$video" >"$work/floor.out" &
floor_pid=$!
for _ in $(seq 100); do [ -s "$work/host.out" ] && [ -s "$work/floor.out" ] && break; sleep 0.1; done
host_line=$(head -1 "$work/host.out")
floor="http://127.0.0.1:$(head -1 "$work/floor.out")/clip.mkv"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work" "$port" >/dev/null 2>&1 &
python_pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break
  sleep 0.1
done

# Seconds to read the whole file: MODE "ranges" (1 MiB a request) or "whole" (one GET).
read_all() { "$build/bin/tw-bench-media-client" "$@"; }

size=$(stat -c %s "$video")
host_origin=${host_line%%/\?token=*}
token=${host_line##*token=}
encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$video")
route="$host_origin/checked/$encoded?kind=video&token=$token"
plain="http://127.0.0.1:$port/clip.mkv"

# Each round reads the file once each way, one right after the other, so a change in the
# machine's speed between rounds (it drifts by up to 2x here) falls on all of them alike; the
# ratio of a round compares reads made under the same conditions. The route and the floor take
# turns at going first.
ranged_times=(); whole_times=(); python_times=(); ranged_ratios=(); whole_ratios=()
floor_ranged_times=(); floor_whole_times=(); floor_ranged_ratios=(); floor_whole_ratios=()
over_floor_ranged=(); over_floor_whole=()
for ((r = 1; r <= rounds; r++)); do
  p=$(read_all "$plain" whole "$size")
  if ((r % 2)); then
    g=$(read_all "$route" ranges "$size"); w=$(read_all "$route" whole "$size")
    fg=$(read_all "$floor" ranges "$size"); fw=$(read_all "$floor" whole "$size")
  else
    fg=$(read_all "$floor" ranges "$size"); fw=$(read_all "$floor" whole "$size")
    g=$(read_all "$route" ranges "$size"); w=$(read_all "$route" whole "$size")
  fi
  python_times+=("$p"); ranged_times+=("$g"); whole_times+=("$w")
  floor_ranged_times+=("$fg"); floor_whole_times+=("$fw")
  ranged_ratios+=("$(ratio "$g" "$p")"); whole_ratios+=("$(ratio "$w" "$p")")
  floor_ranged_ratios+=("$(ratio "$fg" "$p")"); floor_whole_ratios+=("$(ratio "$fw" "$p")")
  over_floor_ranged+=("$(ratio "$g" "$fg")"); over_floor_whole+=("$(ratio "$w" "$fw")")
done
read -r python_whole python_min < <(median_min "${python_times[@]}")
read -r ranged ranged_min < <(median_min "${ranged_times[@]}")
read -r whole whole_min < <(median_min "${whole_times[@]}")
read -r ranged_ratio ranged_ratio_min < <(median_min "${ranged_ratios[@]}")
read -r whole_ratio whole_ratio_min < <(median_min "${whole_ratios[@]}")
read -r floor_ranged floor_ranged_min < <(median_min "${floor_ranged_times[@]}")
read -r floor_whole floor_whole_min < <(median_min "${floor_whole_times[@]}")
read -r floor_ranged_ratio floor_ranged_ratio_min < <(median_min "${floor_ranged_ratios[@]}")
read -r floor_whole_ratio floor_whole_ratio_min < <(median_min "${floor_whole_ratios[@]}")
read -r ranged_over ranged_over_min < <(median_min "${over_floor_ranged[@]}")
read -r whole_over whole_over_min < <(median_min "${over_floor_whole[@]}")
printf '%s MiB   median (fastest) of %s rounds; a ratio is of the reads of one round\n' \
  "$size_mib" "$rounds"
printf '  http.server whole  %7.3f s (%.3f)\n' "$python_whole" "$python_min"
printf '  route 1 MiB ranges %7.3f s (%.3f)   ratio %s (%s)\n' "$ranged" "$ranged_min" \
  "$ranged_ratio" "$ranged_ratio_min"
printf '  route whole        %7.3f s (%.3f)   ratio %s (%s)\n' "$whole" "$whole_min" \
  "$whole_ratio" "$whole_ratio_min"
printf '  floor 1 MiB ranges %7.3f s (%.3f)   ratio %s (%s)\n' "$floor_ranged" "$floor_ranged_min" \
  "$floor_ranged_ratio" "$floor_ranged_ratio_min"
printf '  floor whole        %7.3f s (%.3f)   ratio %s (%s)\n' "$floor_whole" "$floor_whole_min" \
  "$floor_whole_ratio" "$floor_whole_ratio_min"
printf '  route over floor   ranges %s (%s)   whole %s (%s)\n' "$ranged_over" "$ranged_over_min" \
  "$whole_over" "$whole_over_min"
