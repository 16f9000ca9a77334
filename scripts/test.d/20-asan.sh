#!/usr/bin/env bash
# The whole test suite again under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer (float-cast-overflow included).
set -euo pipefail
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j "$(nproc)"
