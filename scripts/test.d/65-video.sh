#!/usr/bin/env bash
# flare video against the real ffmpeg and ffprobe, on small clips the tests
# make themselves (lavfi sources and numpy frames).
set -euo pipefail
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target flare-cli
FLARE_BIN=$PWD/build/release/tools/flare/flare /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/video
