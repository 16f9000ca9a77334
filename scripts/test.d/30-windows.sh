#!/usr/bin/env bash
# The real 32-bit Windows flare.dll: cross-built with mingw-w64, installed
# into the build folder, and tested under Wine by a Windows host of our own,
# the import and export tables, and the agreement of every scene of the
# corpus with the native library (the release build of 10-native.sh).
set -euo pipefail
root=$PWD
build=$root/build/mingw32
tests=$build/wine-tests

cmake --preset mingw32 >/dev/null
cmake --build --preset mingw32 -j "$(nproc)"
rm -rf "$build/stage"
cmake --install "$build" --prefix "$build/stage" >/dev/null

# The native half of the agreement test; already built by the release stage.
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target flare_scene_runner flare_budget_runner \
  flare_number_runner

cmake -S tests/windows/win32 -B "$tests" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -Dflare_DIR="$build/stage/lib/cmake/flare" \
  -DFLARE_NATIVE_RUNNER="$root/build/release/tests/windows/flare_scene_runner" \
  -DFLARE_NATIVE_BUDGET_RUNNER="$root/build/release/tests/windows/flare_budget_runner" >/dev/null
cmake --build "$tests" -j "$(nproc)"
# The Wine prefix lives in $tests/wineprefix; CTest's fixtures create it once.
ctest --test-dir "$tests" --output-on-failure -j "$(nproc)"
