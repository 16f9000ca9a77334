#!/usr/bin/env bash
# Benchmarks: the library's draw against the straightforward pipeline, scene
# by scene, in one run. Configures a release build with the benchmarks in
# build/bench, builds it, runs every scene three times (interleaved, so load
# changes hit both sides of a ratio) and prints the median
# figures as a table with the ratios and the targets. Further arguments go to
# Google Benchmark (for example --benchmark_filter=classic).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DFLARE_BUILD_BENCHMARKS=ON -DFLARE_BUILD_TESTS=OFF -DFLARE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target flare_bench >/dev/null

exec "$build/bench/flare_bench" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_color=false "$@"
