#!/usr/bin/env bash
# A recording of the whole screen through our recorder (bench/record/record_bench.cpp calling
# record_screen) beside ffmpeg's own screen grab (x11grab) of the same display, each for the same
# time at 30 fps with the same tone from a private sound server. Prints each side's CPU time
# (user + system of its process, by /usr/bin/time), the ratio ours / ffmpeg (goal: at most
# 1.1 x), and the frame checks: the frames in each file as ffprobe counts them (expected:
# fps × seconds), ffmpeg's own duplicated and dropped frames, how often our recorder reported
# itself behind the clock, and the frames that repeat the picture before them (the screen
# changes every frame, so a repeat is a capture that missed a change).
#
# The screen is a private X server at 1920 x 1080 x 24 showing testsrc2 at 30 fps full screen
# (ffplay); sound is a null sink playing 440 Hz, recorded from its monitor. ffmpeg is given our
# recorder's encoder settings (libx264, preset veryfast, no tune, average bit rate W × H × fps / 9,
# a key frame every 2 s, no B-frames, the encoder's own choice of threads, point-sampled BGR0 to
# YUV 4:2:0; AAC 128 kbit/s stereo at 48 kHz; no pointer drawn), and the settings each encoder
# wrote into its own stream are compared: any that differ are printed.
#
# The two recordings run at the same time on the same screen: both encode the same pictures (how
# much the picture changes from frame to frame sets much of the encoder's work, and the player
# shows fewer distinct frames when the machine is busy) under the same load of the machine. They
# do so ROUNDS times (TW_BENCH_ROUNDS, default 3); the median is printed. The machine is shared:
# the load average is printed too.
# With TW_BENCH_TINY=1 it is 3 s of a 640 x 360 screen, as a smoke run.
#   bench/record/run.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-60}"
rounds="${TW_BENCH_ROUNDS:-3}"
width=1920 height=1080 fps=30
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  seconds=3 width=640 height=360 rounds=1
fi

cmake --build "$build" --target tw-bench-record >/dev/null
source "$root/bench/lib.sh"
bench_work_folder record
pids=()
# Ends the servers and the player: asked first, forced after five seconds (the player can hang
# once its display is gone).
stop_all() {
  kill "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 50); do
    local alive=0 p
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap 'stop_all; rm -rf "$work"' EXIT

# The X server writes its display number to the descriptor given once it listens.
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$work/display" \
  2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"
export DISPLAY="$display"

mkdir -m 0700 "$work/sound"
socket="$work/sound/native"
HOME="$work/sound" XDG_RUNTIME_DIR="$work/sound" DBUS_SESSION_BUS_ADDRESS='' \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=true \
  -L 'module-null-sink sink_name=twnull' \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" \
  -L 'module-sine sink=twnull frequency=440' >"$work/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$socket"
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done

# A picture that changes every frame over the whole screen.
SDL_AUDIODRIVER=dummy ffplay -loglevel error -an -noborder -left 0 -top 0 -x "$width" \
  -y "$height" -f lavfi "testsrc2=size=${width}x${height}:rate=$fps" >"$work/ffplay.log" 2>&1 &
pids+=($!)
sleep 2

rate=$(((width * height * fps / 9) / 1000))  # kbit/s, as the recorder sets it
((rate < 2000)) && rate=2000
((rate > 75000)) && rate=75000
expected=$((seconds * fps))

# The seconds of user plus system time that /usr/bin/time wrote to FILE.
cpu_of() { awk '{ print $1 + $2 }' "$1"; }
# The video frames in FILE as ffprobe decodes and counts them.
frames_of() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$1"
}
# The seconds of sound in FILE.
sound_of() {
  ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 "$1"
}
# The frames of FILE that repeat the one before: what is left out when only frames that differ
# from their predecessor (beyond the encoder's noise) are kept.
repeats_of() {
  local kept
  kept=$(ffmpeg -nostdin -v error -i "$1" -an -vf 'mpdecimate=hi=64*4:lo=64:frac=0.01' \
    -fps_mode passthrough -f framecrc - | grep -vc '^#')
  echo $((${2} - kept))
}
# The encoder's settings as it wrote them into the stream of FILE, one "key=value" a line.
x264_settings_of() {
  LC_ALL=C grep -a -o 'x264 - core[[:print:]]*' "$1" | head -1 | sed 's/.*options: //' | tr ' ' '\n'
}

our_cpu=(); ffmpeg_cpu=(); ratios=()
for ((r = 1; r <= rounds; r++)); do
  /usr/bin/time -f '%U %S' -o "$work/ours.time" "$build/bin/tw-bench-record" "$work/ours.mp4" \
    "$seconds" "$fps" twnull.monitor >"$work/ours.out" &
  ours_pid=$!
  /usr/bin/time -f '%U %S' -o "$work/ffmpeg.time" ffmpeg -nostdin -loglevel error -y \
    -progress "$work/ffmpeg.progress" \
    -thread_queue_size 512 -f x11grab -draw_mouse 0 -framerate "$fps" \
    -video_size "${width}x${height}" -i "$display" \
    -thread_queue_size 512 -f pulse -sample_rate 48000 -channels 2 -i twnull.monitor \
    -t "$seconds" -map 0:v -map 1:a \
    -c:v libx264 -preset veryfast -b:v "${rate}k" -g $((fps * 2)) -bf 0 \
    -pix_fmt yuv420p -sws_flags neighbor \
    -c:a aac -b:a 128k -ar 48000 -ac 2 "$work/ffmpeg-$r.mp4" &
  ffmpeg_pid=$!
  wait "$ours_pid"
  wait "$ffmpeg_pid"
  read -r behind reports size placed <"$work/ours.out"
  mv "$placed" "$work/ours-$r.mp4"
  dup=$(grep '^dup_frames=' "$work/ffmpeg.progress" | tail -1 | cut -d= -f2)
  drop=$(grep '^drop_frames=' "$work/ffmpeg.progress" | tail -1 | cut -d= -f2)

  o=$(cpu_of "$work/ours.time"); f=$(cpu_of "$work/ffmpeg.time")
  our_cpu+=("$o"); ffmpeg_cpu+=("$f"); ratios+=("$(ratio "$o" "$f")")
  our_frames=$(frames_of "$work/ours-$r.mp4"); ffmpeg_frames=$(frames_of "$work/ffmpeg-$r.mp4")
  printf 'round %s: ours %s s CPU, %s, %s frames (%s repeated), %s of %s progress reports behind,' \
    "$r" "$o" "$size" "$our_frames" "$(repeats_of "$work/ours-$r.mp4" "$our_frames")" "$behind" \
    "$reports"
  printf ' %s s of sound\n' "$(sound_of "$work/ours-$r.mp4")"
  printf '         ffmpeg %s s CPU, %s frames (%s repeated), %s duplicated, %s dropped,' \
    "$f" "$ffmpeg_frames" "$(repeats_of "$work/ffmpeg-$r.mp4" "$ffmpeg_frames")" "$dup" "$drop"
  printf ' %s s of sound\n' "$(sound_of "$work/ffmpeg-$r.mp4")"
  for frames in "$our_frames" "$ffmpeg_frames"; do
    if ((frames < expected - 1 || frames > expected + 1)); then
      echo "         a file holds $frames frames where $expected were due"
    fi
  done
done

# The encoder settings that differ between the two files (none expected).
settings=$(diff <(x264_settings_of "$work/ours-1.mp4") <(x264_settings_of "$work/ffmpeg-1.mp4") \
  | grep '^[<>]' | tr '\n' ' ' || true)

read -r our_median _ < <(median_min "${our_cpu[@]}")
read -r ffmpeg_median _ < <(median_min "${ffmpeg_cpu[@]}")
read -r ratio_median _ < <(median_min "${ratios[@]}")
printf '%ss of %sx%s at %s fps, %s kbit/s veryfast; load average %s\n' "$seconds" "$width" \
  "$height" "$fps" "$rate" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  encoder settings: %s\n' "${settings:-the same in both files}"
printf '  CPU ours %s s   ffmpeg x11grab %s s   ratio %s (goal <= 1.1 x)\n' "$our_median" \
  "$ffmpeg_median" "$ratio_median"
