#!/usr/bin/env bash
# flare studio end to end: the tool, the WebAssembly module and the page are
# built (each step quick when up to date), then the real tool serves the page
# to Debian's Chromium, driven by playwright-core, and the page's canvas is
# compared with the native renderer's bytes. Leaves screenshots of the page
# (and of it in small, phone and large windows) in build/studio-test/.
set -euo pipefail
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target flare-cli
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$(nproc)"
cd web/studio
# From the lock file only; the npm cache makes a later run work offline.
npm ci --no-audit --no-fund --prefer-offline --loglevel=error
node build.mjs
# One file at a time: each drives its own Chromium.
node --test --test-concurrency=1 test/*.test.mjs
echo "70-studio: screenshots of the page in build/studio-test/"
