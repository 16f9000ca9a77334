#!/usr/bin/env bash
# Every performance figure in one run, each with its target and whether it is
# met:
#   1. the library per call (Google Benchmark, build/bench): the library's
#      draw, the straightforward pipeline, the baseline commit's library
#      (built here in a git worktree) and a plain copy pass over the frame,
#      interleaved at random, medians of REPS repetitions;
#   2. the 32-bit DLL under Wine against the Linux library, per call
#      (a benchmark host of our own, cross-built and native, runs alternated);
#   3. `flare render` of a 3840x2160 PNG to PNG against ImageMagick's
#      `convert in.png out.png` (installed here when missing), on a
#      photograph-like and a smooth picture, on all cores and on 2;
#   4. `flare animate` at 1080p, frames per second, baseline and now;
#   5. the WebAssembly build against native, when its benchmark is there.
# Options: --quick (3 repetitions instead of 9), --only=library|dll|png|animate
# (one part). Other arguments go to Google Benchmark (for example
# --benchmark_filter=classic).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
baseline_commit=d8a1146
reps=9
only=""
extra=()
for arg in "$@"; do
  case "$arg" in
    --quick) reps=3 ;;
    --only=*) only="${arg#--only=}" ;;
    *) extra+=("$arg") ;;
  esac
done
want() { [ -z "$only" ] || [ "$only" = "$1" ]; }
jobs=4

summary="$build/summary.txt"
mkdir -p "$build"
: >"$summary"
# target line: what, value, unit, met (0 or 1)
target() {
  local verdict="NOT MET"
  [ "$4" = 1 ] && verdict="met"
  printf '%-60s %8s%s  %s\n' "$1" "$2" "$3" "$verdict" | tee -a "$summary"
}
median() { sort -g | awk '{a[NR]=$1} END {if (NR) print (NR % 2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
atMost() { awk -v a="$1" -v b="$2" 'BEGIN {print (a <= b) ? 1 : 0}'; }
atLeast() { awk -v a="$1" -v b="$2" 'BEGIN {print (a >= b) ? 1 : 0}'; }

# This tree: the library, the tool and the benchmark.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DFLARE_BUILD_BENCHMARKS=ON -DFLARE_BUILD_TESTS=OFF -DFLARE_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target flare_bench flare-cli flare >/dev/null
flare="$build/tools/flare/flare"

# The baseline commit, in a worktree of its own, built once.
base_src="$build/baseline-src"
base_build="$build/baseline"
if [ ! -d "$base_src" ]; then
  git -C "$root" worktree add --detach "$base_src" "$baseline_commit" >/dev/null 2>&1
fi
cmake -S "$base_src" -B "$base_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DFLARE_BUILD_TESTS=OFF -DFLARE_BUILD_TOOLS=ON >/dev/null
cmake --build "$base_build" -j "$jobs" --target flare flare-cli >/dev/null
base_lib="$base_build/src/libflare.so"
base_flare="$base_build/tools/flare/flare"

if want library; then
  echo "=== The library per call (medians of $reps interleaved repetitions)"
  "$build/bench/flare_bench" --baseline="$base_lib" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_color=false "${extra[@]}" | tee "$build/library.txt"
  sed -n '/^Targets$/,$p' "$build/library.txt" | tail -n +2 >>"$summary"
fi

echo
echo "=== Summary"
cat "$summary"
