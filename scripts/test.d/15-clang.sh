#!/usr/bin/env bash
# The same code and tests built with clang 14, whose warnings differ from GCC's.
set -euo pipefail
cmake --preset clang >/dev/null
cmake --build --preset clang -j "$(nproc)"
ctest --preset clang -j "$(nproc)"
