#!/usr/bin/env bash
# flare video at 1080p: frames per second of `flare video --light 0.3,0.3`
# against the plain ffmpeg transcode with the same encoder settings (x264
# medium, CRF 18, yuv420p, sound copied), on all cores and on 2, medians of
# REPS runs of each, the two alternated; and the tracker's cost per 1080p frame: its own (a benchmark of
# the tracker alone) and a track-only run's less a decode to the same BGR
# frames, on one core, which adds the frames' way through the pipe. Targets:
# 0.85x of the plain transcode on all cores, 0.8x on 2; the tracker under
# 2 ms a frame.
# Options: --frames=N (default 250), --reps=N (default 3).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flare="$root/build/release/tools/flare/flare"
script="$root/examples/classic.flare"
frames=250
reps=3
for arg in "$@"; do
  case "$arg" in
    --frames=*) frames="${arg#--frames=}" ;;
    --reps=*) reps="${arg#--reps=}" ;;
    *) echo "unknown option $arg" >&2; exit 2 ;;
  esac
done
cmake --preset release >/dev/null
cmake --build --preset release --target flare-cli flare-tracker-bench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
clip="$work/in.mp4"
# A moving test picture with a bright disc (a source to track) and sound.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -frames:v "$frames" -shortest \
  -vf "drawbox=x=300+t*200:y=250:w=60:h=60:color=white:t=fill" \
  -c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p -c:a aac "$clip"

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() {  # seconds of one run of the command
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
timed() {  # median seconds of reps runs, the cores given first
  local cores=$1; shift
  for _ in $(seq "$reps"); do seconds taskset -c "$cores" "$@"; done | median
}

all="0-$(($(nproc) - 1))"
printf '%-10s %12s %12s %8s %8s\n' cores "ffmpeg fps" "flare fps" ratio target
for pair in "$all:0.85" "0,1:0.80"; do
  cores=${pair%%:*}
  target=${pair##*:}
  # Alternated, so that other work on the machine weighs on both alike.
  : >"$work/plain.times"
  : >"$work/ours.times"
  for _ in $(seq "$reps"); do
    seconds taskset -c "$cores" ffmpeg -nostdin -v error -y -i "$clip" -c:v libx264 -preset medium \
      -crf 18 -pix_fmt yuv420p -c:a copy "$work/plain.mp4" >>"$work/plain.times"
    seconds taskset -c "$cores" "$flare" video "$script" "$clip" -o "$work/flare.mp4" \
      --light 0.3,0.3 >>"$work/ours.times"
  done
  plain=$(median <"$work/plain.times")
  ours=$(median <"$work/ours.times")
  label=$([ "$cores" = "$all" ] && echo "all ($(nproc))" || echo 2)
  echo "$frames $plain $ours $target $label" | awk '{r = $3 > 0 ? $2 / $3 : 0;
    printf "%-10s %12.1f %12.1f %7.2fx %7.2fx %s\n", $5, $1 / $2, $1 / $3, r, $4,
    (r >= $4 ? "met" : "NOT met")}'
done

decode=$(timed 0 ffmpeg -nostdin -v error -i "$clip" -map 0:v:0 -f rawvideo -pix_fmt bgr24 -y /dev/null \
  -map 0:v:0 -enc_time_base -1 -c:v wrapped_avframe -f framecrc -y /dev/null)
track=$(timed 0 "$flare" video "$script" "$clip" --track --track-only --track-export "$work/t.csv")
taskset -c 0 "$root/build/release/tools/flare/flare-tracker-bench"
echo "$frames $decode $track" | awk '{ms = ($3 - $2) * 1000 / $1;
  printf "track-only run less the decode: %.2f ms a 1080p frame (%.2f s and %.2f s; target 2 ms) %s\n",
  ms, $3, $2, (ms < 2 ? "met" : "NOT met")}'
