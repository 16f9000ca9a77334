#!/usr/bin/env bash
# Builds the flare tool (optimised) and paints the bundled example script onto
# the bundled background: no input files needed.
set -euo pipefail
cd "$(dirname "$0")/.."
# The demo needs only the native toolchain and the codecs; carry on when the
# test-only packages (Wine, mingw) cannot be installed without root.
bash scripts/install-deps.sh || echo "demo: going on with the packages that are installed" >&2
cmake --preset release >/dev/null
cmake --build --preset release --target flare-cli -j "$(nproc)"
cd build/release
./tools/flare/flare render -o demo.png
./tools/flare/flare elements ../../examples/custom.flare -o elements.png
echo "demo picture:  $(pwd)/demo.png"
echo "contact sheet: $(pwd)/elements.png"
