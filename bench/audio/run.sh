#!/usr/bin/env bash
# One chunk of compatible audio (16 s of the second audio track from second 32, decoded by
# ffmpeg to stereo s16le at 48 kHz) through the media probe module, beside the same ffmpeg line
# run directly with its output to /dev/null. Prints the median and fastest times and the ratio
# (goal: at most 1.1 x). With TW_BENCH_TINY=1 each runs once, as a smoke run.
#   bench/audio/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
rounds="${TW_BENCH_ROUNDS:-9}"
[ "${TW_BENCH_TINY:-}" = 1 ] && rounds=1

cmake --build "$build" --target tw-bench-audio-chunk >/dev/null
source "$root/bench/lib.sh"
bench_work_folder audio
film="$work/film.mkv"
# Two minutes of picture and two AAC tracks, the second in 5.1.
ffmpeg -loglevel error -f lavfi -i testsrc=d=120:s=640x360:r=25 -f lavfi -i sine=f=440:d=120 \
  -f lavfi -i "sine=f=660:d=120,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -map 0 -map 1 -map 2 \
  -c:v libx264 -preset ultrafast -c:a aac "$film"
cat "$film" >/dev/null

ours=$("$build/bin/tw-bench-audio-chunk" "$film" 1 32 "$rounds")
plain=()
for _ in $(seq "$rounds"); do
  t0=$(date +%s.%N)
  ffmpeg -nostdin -v error -protocol_whitelist file,pipe -f matroska -probesize 2097152 \
    -analyzeduration 2000000 -ss 32 -i "file:$film" -map 0:a:1 -vn -sn -dn -t 16 \
    -af aresample=async=1:first_pts=0 -ac 2 -ar 48000 -c:a pcm_s16le -f s16le pipe:1 >/dev/null
  t1=$(date +%s.%N)
  plain+=("$(echo "$t1 - $t0" | bc -l)")
done
sorted=$(printf '%s\n' "${plain[@]}" | sort -g)
plain_fast=$(echo "$sorted" | head -1)
plain_median=$(echo "$sorted" | sed -n "$(((rounds + 1) / 2))p")
read -r our_fast our_median bytes <<<"$ours"
printf 'chunk of %s bytes\n' "$bytes"
printf 'ours:   median %.4f s, fastest %.4f s\n' "$our_median" "$our_fast"
printf 'ffmpeg: median %.4f s, fastest %.4f s\n' "$plain_median" "$plain_fast"
printf 'ratio (median): %.3f x (goal <= 1.1 x)\n' "$(echo "$our_median / $plain_median" | bc -l)"
