#!/usr/bin/env bash
# The optimised native build and its whole test suite.
set -euo pipefail
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
ctest --preset release -j "$(nproc)"
