#!/usr/bin/env bash
# The fuzz targets: replays every committed corpus, then fuzzes each target
# for a fixed, seeded number of inputs, so the stage is deterministic. New
# inputs go to a scratch folder, never into the committed corpora.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

bin=build/fuzz/fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"

# target, inputs of the seeded run, largest input
runs=(
  "script 8000 4096"
  "bmp 50000 4096"
  "register 20000 4096"
  "draw 10000 4096"
)
# Input from /dev/null: a fuzzed script may name /dev/stdin as a bitmap.
for entry in "${runs[@]}"; do
  read -r target count maxlen <<<"$entry"
  corpus=fuzz/corpus/$target
  dict=()
  if [ -f "fuzz/$target.dict" ]; then
    # The words of the library's tables first (a program prints them), then
    # the committed ones.
    : >"$scratch/$target.dict"
    [ -x "$bin/${target}_dictionary" ] && "$bin/${target}_dictionary" >"$scratch/$target.dict"
    cat "fuzz/$target.dict" >>"$scratch/$target.dict"
    dict=(-dict="$scratch/$target.dict")
  fi
  echo "--- $target: replaying $(ls "$corpus" | wc -l) corpus files"
  "$bin/fuzz_$target" -runs=0 "$corpus" </dev/null >"$scratch/$target-replay.log" 2>&1 ||
    { cat "$scratch/$target-replay.log"; exit 1; }
  echo "--- $target: $count seeded inputs"
  mkdir -p "$scratch/$target"
  "$bin/fuzz_$target" -seed=1 -runs="$count" -max_len="$maxlen" -timeout=60 "${dict[@]}" \
    -artifact_prefix="$artifacts/" "$scratch/$target" "$corpus" </dev/null >"$scratch/$target-run.log" 2>&1 ||
    { cat "$scratch/$target-run.log"; echo "crash inputs:"; ls "$artifacts" 2>/dev/null; exit 1; }
  tail -n 1 "$scratch/$target-run.log"
done
