#!/usr/bin/env bash
# Open-ended fuzzing of one target, outside CI.
#
#   scripts/fuzz.sh TARGET [SECONDS] [PROCESSES]    fuzz (default 600 s, 1 process)
#   scripts/fuzz.sh TARGET merge                    add what it found to the corpus
#
# TARGET is script (the interpreter), bmp (the bitmap reader), register
# (registerflare and drawflare of a bitmap) or draw (the library's draw
# against the reference pipeline). The working corpus starts from
# fuzz/corpus/TARGET and grows in build/fuzz/corpus/TARGET; crashes, leaks and
# timeouts are written to build/fuzz/artifacts/. "merge" copies into
# fuzz/corpus/TARGET only the inputs that add coverage, to be committed. A
# crash input belongs in the corpus too, once it is fixed: copy it there under
# a name that says what it found.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh script|bmp|register|draw [SECONDS [PROCESSES] | merge]}
case $target in script | bmp | register | draw) ;; *) echo "unknown target $target" >&2; exit 2 ;; esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null
bin=build/fuzz/fuzz/fuzz_$target
work=build/fuzz/corpus/$target
artifacts=build/fuzz/artifacts
mkdir -p "$work" "$artifacts"
dict=()
if [ -f "fuzz/$target.dict" ]; then
  # The words of the library's tables first (a program prints them), then the
  # committed ones.
  : >"build/fuzz/$target.dict"
  [ -x "build/fuzz/fuzz/${target}_dictionary" ] &&
    "build/fuzz/fuzz/${target}_dictionary" >"build/fuzz/$target.dict"
  cat "fuzz/$target.dict" >>"build/fuzz/$target.dict"
  dict=(-dict="build/fuzz/$target.dict")
fi

if [ "${2:-}" = merge ]; then
  exec "$bin" -merge=1 -max_len=4096 "fuzz/corpus/$target" "$work"
fi

seconds=${2:-600}
processes=${3:-1}
parallel=()
[ "$processes" -gt 1 ] && parallel=(-fork="$processes")
exec "$bin" -max_total_time="$seconds" -max_len=4096 "${dict[@]}" "${parallel[@]}" \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$work" "fuzz/corpus/$target"
