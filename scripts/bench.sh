#!/usr/bin/env bash
# Every performance figure in one run, each with its target and whether it is
# met:
#   1. the library per call (Google Benchmark, build/bench): the library's
#      draw, the straightforward pipeline, the baseline commit's library
#      (built here in a git worktree) and a plain copy pass over the frame,
#      interleaved at random, medians of REPS repetitions;
#   2. the 32-bit DLL under Wine against the Linux library, per call
#      (a benchmark host of our own, cross-built and native, runs alternated),
#      and the page faults of a warm call on each;
#   3. `flare render` of a 3840x2160 PNG to PNG against ImageMagick's
#      `convert in.png out.png` (installed here when missing), on a
#      photograph-like, a smooth and a noise-rich picture, on all cores and on 2;
#   4. `flare animate` at 1080p, frames per second, baseline and now;
#   5. the WebAssembly build against native, when its benchmark is there;
#   6. the banded draw (flare_band_bench): classic 4K, the 100-element scene
#      and size 1000 turned on 1, 2, 4, 8 and all threads, and on the 2
#      idlest cores (taskset), rounds of every variant in random order; instruction
#      counts (callgrind) of the single-threaded call, now and at the
#      commit before the banded draw.
# Options: --quick (3 repetitions instead of 9), --only=library|dll|png|animate|wasm|threads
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
  [ "$4" = report ] && verdict="(reported)"
  printf '%-60s %8s%s  %s\n' "$1" "$2" "$3" "$verdict" | tee -a "$summary"
}
median() { sort -g | awk '{a[NR]=$1} END {if (NR) print (NR % 2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
atMost() { awk -v a="$1" -v b="$2" 'BEGIN {print (a <= b) ? 1 : 0}'; }
atLeast() { awk -v a="$1" -v b="$2" 'BEGIN {print (a >= b) ? 1 : 0}'; }

# This tree: the library, the tool and the benchmark.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DFLARE_BUILD_BENCHMARKS=ON -DFLARE_BUILD_TESTS=OFF -DFLARE_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target flare_bench flare_png_bench flare_band_bench flare-cli \
  flare >/dev/null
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

# Alternated runs of two commands, each printing one number: the medians.
# alternate N "command A" "command B" -> "medianA medianB"
alternate() {
  local n=$1 a=$2 b=$3 i
  local as=() bs=()
  for ((i = 0; i < n; i++)); do
    as+=("$(eval "$a")")
    bs+=("$(eval "$b")")
  done
  echo "$(printf '%s\n' "${as[@]}" | median) $(printf '%s\n' "${bs[@]}" | median)"
}
if want library; then
  # The fast draw's AVX2 copy (chosen where the processor runs it) against
  # the SSE2 default (FLARE_FAST_COPY=sse2), runs of the benchmark
  # alternated; it is kept for a gain of at least 1.15x on 100 elements.
  if nm -C "$build/bench/flare_bench" | grep -q 'flare::avx2::drawVisibleRows'; then
    echo
    echo "=== The fast draw's AVX2 copy against its SSE2 default (alternated runs)"
    visibleMs() {
      "$build/bench/flare_bench" --benchmark_filter="^$1/visible" --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true 2>/dev/null |
        awk -F'|' -v s="$1" '$2 ~ s {gsub(/ /, "", $4); print $4}'
    }
    for scene in hundred-4k classic-4k size1000-turned-4k; do
      read -r sse2 avx2 < <(alternate "$reps" "FLARE_FAST_COPY=sse2 visibleMs $scene" \
        "visibleMs $scene")
      r=$(ratio "$sse2" "$avx2")
      echo "$scene: SSE2 $sse2 ms, AVX2 $avx2 ms"
      if [ "$scene" = hundred-4k ]; then
        target "100 elements 4K, SSE2 / AVX2 copy (>= 1.15)" "$r" "x" "$(atLeast "$r" 1.15)"
      else
        target "$scene, SSE2 / AVX2 copy" "$r" "x" report
      fi
    done
  fi
fi

# Wall seconds of a command, its output discarded.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}'
}

if want dll; then
  echo
  echo "=== The 32-bit DLL under Wine against the Linux library, per call"
  mingw="$root/build/mingw32"
  cmake -S "$root" --preset mingw32 >/dev/null
  cmake --build "$mingw" -j "$jobs" >/dev/null
  dll="$build/dll"
  mkdir -p "$dll"
  cp "$mingw/src/flare.dll" "$dll/"
  i686-w64-mingw32-g++ -std=c++20 -O2 -msse2 -mfpmath=sse -mincoming-stack-boundary=2 \
    -I"$root/include" "$root/bench/dll_host.cpp" "$mingw/src/libflare.dll.a" \
    -static -static-libgcc -static-libstdc++ -o "$dll/flare_dll_host.exe"
  g++ -std=c++20 -O2 -I"$root/include" "$root/bench/dll_host.cpp" -L"$build/src" -lflare \
    -Wl,-rpath,"$build/src" -o "$dll/flare_native_host"
  export WINEPREFIX="$dll/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
  # The benchmark writes the 100-element script.
  "$build/bench/flare_bench" --benchmark_list_tests >/dev/null
  # Minor page faults of a warm call: the host (started with --pause) makes
  # 30 calls, waits while its count is read from /proc (a Wine process's
  # own count is not to be had from inside), makes 30 more and waits again;
  # the 100-element script registers its two bitmaps at every call, and the
  # list keeps each registration until it is full, after 23 calls.
  faultsPerCall() {
    python3 - "$@" <<'PY'
import subprocess, sys
def faults(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])
host = subprocess.Popen(sys.argv[1:] + ["30", "--pause"], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
assert host.stdout.readline().strip() == "warm"
before = faults(host.pid)
host.stdin.write("\n"); host.stdin.flush()
assert host.stdout.readline().strip() == "done"
after = faults(host.pid)
host.stdin.write("\n"); host.stdin.flush()
host.wait()
print(f"{(after - before) / 30:.1f}")
PY
  }
  for scene in "classic $root/examples/classic.flare" "hundred $build/bench/hundred.flare"; do
    read -r name script <<<"$scene"
    args="$script 3840 2160 0.3 0.3 5"
    # The DLL is held to the Linux library's SSE2 copy, the instructions both
    # are built for; the Linux library's AVX2 copy is reported beside it.
    read -r native wine < <(alternate "$reps" "FLARE_FAST_COPY=sse2 '$dll/flare_native_host' $args" \
      "wine '$dll/flare_dll_host.exe' $args")
    native_avx2=$(for ((i = 0; i < reps; i++)); do "$dll/flare_native_host" $args; done | median)
    r=$(ratio "$wine" "$native")
    echo "$name 4K: Linux $native ms (SSE2), $native_avx2 ms (its copy for this processor)," \
      "DLL under Wine $wine ms per call"
    target "$name 4K, DLL under Wine / Linux SSE2 per call (<= 1.15)" "$r" "x" "$(atMost "$r" 1.15)"
    r=$(ratio "$wine" "$native_avx2")
    target "$name 4K, DLL under Wine / Linux per call" "$r" "x" report
    scene_args=("$script" 3840 2160 0.3 0.3)
    native_faults=$(faultsPerCall "$dll/flare_native_host" "${scene_args[@]}")
    wine_faults=$(faultsPerCall wine "$dll/flare_dll_host.exe" "${scene_args[@]}")
    target "$name 4K, Linux page faults per warm call" "$native_faults" "" report
    target "$name 4K, DLL under Wine page faults per warm call (none)" "$wine_faults" "" \
      "$(atMost "$wine_faults" 0.5)"
  done
fi

if want png || want animate; then
  # The real ImageMagick (not a stand-in on the PATH), installed when missing.
  im=$(command -v convert-im6.q16 || command -v magick || true)
  if [ -z "$im" ] && [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends imagemagick >/dev/null
    im=$(command -v convert-im6.q16 || true)
  fi
  pictures="$build/pictures"
  mkdir -p "$pictures"
  if [ -n "$im" ] && [ ! -f "$pictures/photo.png" ]; then
    # Photograph-like: fractal clouds, slightly blurred, with grain.
    "$im" -size 3840x2160 -seed 16 plasma:fractal -blur 0x2 -attenuate 0.15 +noise Gaussian \
      -depth 8 "$pictures/photo.png"
    # Smooth: a swirled gradient.
    "$im" -size 3840x2160 gradient:'#203040-#d0a070' -swirl 60 -depth 8 "$pictures/smooth.png"
    "$im" "$pictures/photo.png" -resize 1920x1080 "$pictures/photo-1080p.png"
  fi
  if [ -n "$im" ] && [ ! -f "$pictures/noisy.png" ]; then
    # Noise-rich, as a camera's picture: fine grain on every pixel (about
    # 16 MB; photo.png compresses far better).
    "$im" -size 3840x2160 -seed 27 plasma:fractal -blur 0x3 -attenuate 0.4 +noise Gaussian \
      -depth 8 "$pictures/noisy.png"
  fi
fi

if want png; then
  echo
  echo "=== flare render of a 3840x2160 PNG to PNG against ImageMagick's convert"
  if [ -z "$im" ]; then
    echo "ImageMagick is not installed (run as root to install it): not measured"
  else
    out="$build/png-out"
    mkdir -p "$out"
    for picture in photo smooth noisy; do
      in="$pictures/$picture.png"
      for cores in all 2; do
        pin=()
        [ "$cores" = 2 ] && pin=(taskset -c 0,1)
        read -r ours theirs < <(alternate "$reps" \
          "seconds ${pin[*]} '$flare' render '$root/examples/classic.flare' '$in' -o '$out/$picture-flare.png'" \
          "seconds ${pin[*]} '$im' '$in' '$out/$picture-im.png'")
        speed=$(ratio "$theirs" "$ours")
        want_speed=4
        [ "$picture" = noisy ] && want_speed=3
        [ "$cores" = 2 ] && want_speed=2
        echo "$picture, $cores cores: flare render $ours s, convert $theirs s"
        target "render $picture 4K PNG, $cores cores: convert / flare (>= $want_speed)" "$speed" "x" \
          "$(atLeast "$speed" "$want_speed")"
      done
      # The size against convert's file of the same pixels (flare's output
      # written again by convert), and against convert's file of the input,
      # which has no flare on it.
      "$im" "$out/$picture-flare.png" "$out/$picture-flare-im.png"
      ours_bytes=$(stat -c %s "$out/$picture-flare.png")
      size=$(ratio "$ours_bytes" "$(stat -c %s "$out/$picture-flare-im.png")")
      target "render $picture 4K PNG: file size flare / convert, same pixels (<= 1.15)" "$size" "x" \
        "$(atMost "$size" 1.15)"
      echo "  (flare's file / convert's file of the input without the flare:" \
        "$(ratio "$ours_bytes" "$(stat -c %s "$out/$picture-im.png")")x)"
      # ImageMagick reads the file back to the pixels of the same render
      # written as BMP.
      "$flare" render "$root/examples/classic.flare" "$in" -o "$out/$picture-flare.bmp" >/dev/null
      differing=$("$(dirname "$im")/compare-im6.q16" -metric AE "$out/$picture-flare.png" \
        "$out/$picture-flare.bmp" null: 2>&1 || true)
      target "render $picture 4K PNG: pixels ImageMagick reads that differ" "$differing" "" \
        "$([ "$differing" = 0 ] && echo 1 || echo 0)"
    done
    if [ -x "$build/bench/flare_png_bench" ]; then
      echo
      echo "Encoders and decoding on the same pictures (flare_png_bench):"
      "$build/bench/flare_png_bench" --runs=3 "$pictures/photo.png" "$pictures/smooth.png" \
        "$pictures/noisy.png" |
        tee "$build/png.txt"
    fi
  fi
fi

if want animate; then
  echo
  echo "=== flare animate at 1080p, all cores: frames per second"
  if [ -z "$im" ]; then
    echo "ImageMagick is not installed (it makes the picture): not measured"
  else
    frames=60
    anim="$build/animate"
    rm -rf "$anim" && mkdir -p "$anim/before" "$anim/after"
    animate() {
      seconds "$1" animate "$root/examples/classic.flare" "$pictures/photo-1080p.png" \
        --from 0.2,0.3 --to 0.8,0.6 --frames "$frames" -o "$2/%04d.png"
    }
    read -r before after < <(alternate "$(( reps < 5 ? reps : 5 ))" \
      "animate '$base_flare' '$anim/before'" "animate '$flare' '$anim/after'")
    fps_before=$(ratio "$frames" "$before")
    fps_after=$(ratio "$frames" "$after")
    echo "baseline $baseline_commit: $fps_before frames/s; now: $fps_after frames/s"
    target "animate 1080p PNG, frames/s now / baseline (report)" "$(ratio "$fps_after" "$fps_before")" \
      "x ($fps_before -> $fps_after fps)" report
  fi
fi

if want wasm; then
  echo
  echo "=== WebAssembly under node against native"
  if [ -f "$root/web/bench/bench.mjs" ] && command -v emcmake >/dev/null &&
    command -v node >/dev/null; then
    # The module (wasm preset) and the native side it is timed against.
    (cd "$root" && cmake --preset wasm >/dev/null && cmake --build --preset wasm -j "$jobs" >/dev/null &&
      cmake --preset release >/dev/null &&
      cmake --build --preset release -j "$jobs" --target flare_web_reference >/dev/null)
    node "$root/web/bench/bench.mjs" "$reps" | tee "$build/wasm.txt"
    r=$(awk -F'|' '$2 ~ /3840x2160/ {gsub(/[ x]/, "", $5); print $5}' "$build/wasm.txt")
    [ -n "$r" ] && target "classic 4K, wasm / native per call (<= 1.4)" "$r" "x" "$(atMost "$r" 1.4)"
  else
    echo "no emscripten, node or web/bench/bench.mjs: not measured"
  fi
fi

if want threads; then
  echo
  echo "=== The banded draw on 1 to all threads (medians of $reps rounds, variants in random order)"
  # The benchmark writes the 100-element and size 1000 scripts.
  "$build/bench/flare_bench" --benchmark_list_tests >/dev/null
  cores=$(nproc)
  band_scenes=("classic-4k=$root/examples/classic.flare"
    "hundred-4k=$build/bench/hundred.flare"
    "size1000-turned-4k=$build/bench/one-1000-turned.flare@0.5,0.5")
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  "$build/bench/flare_band_bench" "$reps" "2,4,8,$cores" "${band_scenes[@]}" | tee "$build/threads.txt"
  # The two cores idlest over a second: other work pinned to a core (another
  # benchmark's taskset) would otherwise take one of the two.
  idle() { awk '/^cpu[0-9]/ {print substr($1, 4), $5 + $6}' /proc/stat; }
  idle >"$build/idle-before"
  sleep 1
  two=$(idle | paste "$build/idle-before" - | awk '{print $4 - $2, $1}' | sort -rn | head -2 |
    awk '{print $2}' | paste -sd,)
  echo
  echo "On 2 cores (taskset -c $two, the idlest two):"
  taskset -c "$two" "$build/bench/flare_band_bench" "$reps" 2 "${band_scenes[@]}" |
    tee "$build/threads-2cores.txt"
  echo "load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
  # RESULT scene threads ms speedup passes
  figure() { awk -v s="$2" -v t="$3" -v f="$4" '$1 == "RESULT" && $2 == s && $3 == t {print $f}' "$1"; }
  p4=$(figure "$build/threads.txt" classic-4k 4 6)
  pall=$(figure "$build/threads.txt" classic-4k "$cores" 6)
  s4=$(figure "$build/threads.txt" hundred-4k 4 5)
  sall=$(figure "$build/threads.txt" hundred-4k "$cores" 5)
  s2=$(figure "$build/threads-2cores.txt" hundred-4k 2 5)
  target "classic 4K, 4 threads: frame passes (<= 3)" "$(printf %.2f "$p4")" "" "$(atMost "$p4" 3)"
  target "classic 4K, $cores threads: frame passes (<= 1.5)" "$(printf %.2f "$pall")" "" \
    "$(atMost "$pall" 1.5)"
  target "100 elements 4K, 4 threads / 1 thread speed (>= 3.5)" "$(printf %.2f "$s4")" "x" \
    "$(atLeast "$s4" 3.5)"
  target "100 elements 4K, $cores threads / 1 thread speed (>= 7)" "$(printf %.2f "$sall")" "x" \
    "$(atLeast "$sall" 7)"
  target "100 elements 4K, 2 threads on 2 cores / 1 thread speed" "$(printf %.2f "$s2")" "x" report

  # Instructions of one single-threaded call (DoFlare of libflare.so; the
  # difference between runs with one and two calls after a first one), now
  # and at the commit before the banded draw, built in a worktree of its own.
  if command -v valgrind >/dev/null; then
    before_commit=17ab284
    before_src="$build/before-bands-src"
    before_build="$build/before-bands"
    [ -d "$before_src" ] || git -C "$root" worktree add --detach "$before_src" "$before_commit" >/dev/null 2>&1
    cmake -S "$before_src" -B "$before_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DFLARE_BUILD_TESTS=OFF -DFLARE_BUILD_TOOLS=OFF >/dev/null
    cmake --build "$before_build" -j "$jobs" --target flare >/dev/null
    counts="$build/counts"
    mkdir -p "$counts"
    for side in now before; do
      lib="$build/src"
      [ "$side" = before ] && lib="$before_build/src"
      g++ -std=c++20 -O2 -I"$root/include" "$root/bench/dll_host.cpp" -L"$lib" -lflare \
        -Wl,-rpath,"$lib" -o "$counts/host-$side"
    done
    instructions() {  # host script lightX lightY calls
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" "$2" 3840 2160 "$3" "$4" "$5" 2>&1 |
        awk '/Collected/ {print $NF}'
    }
    echo
    echo "Instructions of one single-threaded call (callgrind):"
    echo "| scene | before the banded draw ($before_commit) | now | now / before |"
    echo "|---|---:|---:|---:|"
    worst=0
    for scene in "classic-4k $root/examples/classic.flare 0.3 0.3" \
      "hundred-4k $build/bench/hundred.flare 0.3 0.3" \
      "size1000-turned-4k $build/bench/one-1000-turned.flare 0.5 0.5"; do
      read -r name script lx ly <<<"$scene"
      per=()
      for side in before now; do
        one=$(instructions "$counts/host-$side" "$script" "$lx" "$ly" 1)
        two=$(instructions "$counts/host-$side" "$script" "$lx" "$ly" 2)
        per+=($((two - one)))
      done
      r=$(ratio "${per[1]}" "${per[0]}")
      worst=$(awk -v a="$worst" -v b="$r" 'BEGIN {print (b > a) ? b : a}')
      awk -v n="$name" -v a="${per[0]}" -v b="${per[1]}" -v r="$r" \
        'BEGIN {printf "| %s | %.1f x 10^6 | %.1f x 10^6 | %s |\n", n, a / 1e6, b / 1e6, r}'
    done
    target "single-threaded call, instructions now / before the banded draw (<= 1.02)" "$worst" "x" \
      "$(atMost "$worst" 1.02)"
  else
    echo "no valgrind: instruction counts not measured"
  fi
fi

echo
echo "=== Summary"
cat "$summary"
