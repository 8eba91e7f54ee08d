#!/usr/bin/env bash
# The audio and video engine beside ffmpeg on the same files, three ways:
# - the loudness curve of a one-hour MP3 beside `ffmpeg -af astats -f null -` (goal 1.0 x);
# - a cut of a two-hour MP3 (its middle hour, whole frames, no re-encoding) beside
#   `ffmpeg -c copy` of the same stretch (goal 1.0 x);
# - ten 3-second clips of a 1080p video exported to MP4 beside ffmpeg making the same files with
#   the same encoders, preset and bit rates (goal 1.05 x).
# Prints the median and fastest times and the ratios. With TW_BENCH_TINY=1 the files are short
# and each runs once, as a smoke run.
#   bench/media/engine/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="${1:-$root/build}"
rounds="${TW_BENCH_ROUNDS:-5}"
hour=3600 clip=3 size=1920x1080
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  rounds=1 hour=20 clip=0.5 size=320x180
fi

cmake --build "$build" --target tw-bench-media-engine >/dev/null
source "$root/bench/lib.sh"
bench_work_folder media-engine
engine="$build/bin/tw-bench-media-engine"

# "MEDIAN FASTEST" seconds of a command run ROUNDS times.
time_command() {
  local times=()
  for _ in $(seq "$rounds"); do
    local t0
    t0=$(now)
    "$@" >/dev/null 2>&1
    times+=("$(since "$t0")")
  done
  median_min "${times[@]}"
}

report() {  # NAME OURS_FAST OURS_MEDIAN PLAIN_MEDIAN PLAIN_FAST GOAL
  printf '%s\n' "$1"
  printf '  ours:   median %.3f s, fastest %.3f s\n' "$3" "$2"
  printf '  ffmpeg: median %.3f s, fastest %.3f s\n' "$4" "$5"
  printf '  ratio (median): %.3f x (goal <= %s x)\n' "$(echo "$3 / $4" | bc -l)" "$6"
}

ff=(ffmpeg -nostdin -loglevel error -y)
"${ff[@]}" -f lavfi -i "sine=f=440:r=44100:d=$hour" -ac 2 -c:a libmp3lame -b:a 128k "$work/hour.mp3"
"${ff[@]}" -f lavfi -i "sine=f=440:r=44100:d=$((hour * 2))" -ac 2 -c:a libmp3lame -b:a 128k \
  "$work/two-hours.mp3"
"${ff[@]}" -f lavfi -i "testsrc=s=$size:r=30:d=$(echo "$clip * 10 + 1" | bc -l)" -f lavfi \
  -i "sine=f=440:r=48000:d=$(echo "$clip * 10 + 1" | bc -l)" -c:v libx264 -preset veryfast \
  -b:v 8M -pix_fmt yuv420p -c:a aac -shortest "$work/film.mp4"
cat "$work"/*.mp3 "$work/film.mp4" >/dev/null

read -r of om <<<"$("$engine" peaks "$work/hour.mp3" "$rounds")"
read -r pm pf <<<"$(time_command "${ff[@]}" -i "$work/hour.mp3" -af astats -f null -)"
report "waveform of $hour s of MP3" "$of" "$om" "$pm" "$pf" 1.0

start=$((hour / 2)) end=$((hour * 3 / 2))
read -r of om <<<"$("$engine" cut "$work/two-hours.mp3" "$work/cut.mp3" "$start" "$end" "$rounds")"
read -r pm pf <<<"$(time_command "${ff[@]}" -ss "$start" -to "$end" -i "$work/two-hours.mp3" \
  -c copy "$work/plain-cut.mp3")"
report "cut of $hour s out of a $((hour * 2)) s MP3" "$of" "$om" "$pm" "$pf" 1.0

# ffmpeg makes the same ten files: the bit rate ours takes from the source, the same preset,
# profile and sound.
rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 "$work/film.mp4")
plain_clips() {
  for i in $(seq 0 9); do
    "${ff[@]}" -ss "$(echo "$i * $clip" | bc -l)" -to "$(echo "($i + 1) * $clip" | bc -l)" \
      -i "$work/film.mp4" -c:v libx264 -preset fast -profile:v high -b:v "$rate" \
      -pix_fmt yuv420p -c:a aac -b:a 192k -ar 48000 -ac 2 "$work/plain-$i.mp4"
  done
}
read -r of om <<<"$("$engine" clips "$work/film.mp4" "$work" 10 "$clip" "$rounds")"
read -r pm pf <<<"$(time_command plain_clips)"
report "ten clips of $clip s from a $size video" "$of" "$om" "$pm" "$pf" 1.05
