#!/usr/bin/env bash
# The WebAssembly module (build/wasm/web) and its node tests: byte for byte
# the native library's pictures, flare check's warnings and the number
# reader's results. The native side comes from the release build of
# 10-native.sh. The tests of the module's exports run again against a build
# with AddressSanitizer, which stops at any access outside an allocation.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$(nproc)"
cmake --preset wasm-asan >/dev/null
cmake --build --preset wasm-asan -j "$(nproc)"

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" \
  --target flare_web_reference flare_number_runner flare-cli
reference=build/release/web-reference
rm -rf "$reference"
build/release/tests/wasm/flare_web_reference reference "$reference" examples 20261220 400

export FLARE_NATIVE_DIR=$PWD/build/release FLARE_REFERENCE_DIR=$PWD/$reference
FLARE_WASM_DIR=$PWD/build/wasm node --test web/test/*.test.mjs
echo "--- the module's exports under AddressSanitizer"
FLARE_WASM_DIR=$PWD/build/wasm-asan node --test \
  web/test/agreement.test.mjs web/test/limits.test.mjs web/test/check.test.mjs
