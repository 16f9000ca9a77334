#!/usr/bin/env bash
# The WebAssembly module (build/wasm/web) and its node tests: byte for byte
# the native library's pictures, flare check's warnings and the number
# reader's results. The native side comes from the release build of
# 10-native.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$(nproc)"

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" \
  --target flare_web_reference flare_number_runner flare-cli
reference=build/release/web-reference
rm -rf "$reference"
build/release/tests/wasm/flare_web_reference reference "$reference" examples 20261220 400

FLARE_WASM_DIR=$PWD/build/wasm FLARE_NATIVE_DIR=$PWD/build/release \
  FLARE_REFERENCE_DIR=$PWD/$reference node --test web/test/*.test.mjs
