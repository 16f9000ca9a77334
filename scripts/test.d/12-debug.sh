#!/usr/bin/env bash
# The debug build (no optimisation, assertions on) and its whole test suite:
# code that only works when optimised, or whose assertions fire, shows here.
set -euo pipefail
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(nproc)"
ctest --preset debug -j "$(nproc)"
