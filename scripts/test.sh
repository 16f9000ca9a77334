#!/usr/bin/env bash
# Runs every test: installs what is missing, then each stage in scripts/test.d
# in order (native build and tests, clang, sanitizers, the Windows DLL under
# Wine, fuzzing, the WebAssembly module under node, the Python module, the
# studio in Chromium, the GIMP plug-in in GIMP, the packages). Stops at the
# first stage that fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for stage in scripts/test.d/*.sh; do
  echo "=== ${stage##*/}"
  bash "$stage"
done
echo "=== all test stages passed"
