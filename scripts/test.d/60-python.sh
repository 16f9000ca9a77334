#!/usr/bin/env bash
# The Python module: built by the CMake tree in build/python with Debian's
# interpreter, installed with pip into a virtual environment there (offline,
# no build isolation), and tested with pytest against the C library of the
# same build, the flare tool, torch (CPU) and a Dask LocalCluster of two
# worker processes (Debian's, from scripts/install-deps.sh).
set -euo pipefail
root=$PWD
build=$root/build/python
python=/usr/bin/python3

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFLARE_BUILD_TESTS=OFF \
  -DFLARE_BUILD_PYTHON=ON -DPython_EXECUTABLE=$python >/dev/null
cmake --build "$build" -j "$(nproc)" --target flarescript_native flare flare-cli

[ -x "$build/venv/bin/python" ] || $python -m venv --system-site-packages "$build/venv"
FLARE_BUILD_DIR=$build "$build/venv/bin/pip" install -q --no-build-isolation --no-index ./python
# From the tests' folder, so that the installed package is imported rather
# than the source folder.
cd python/tests
FLARE_BUILD_DIR=$build "$build/venv/bin/python" -m pytest -q -p no:cacheprovider .
