#!/usr/bin/env bash
# Installs what is needed, builds the project twice (plain, and with the
# address and undefined-behaviour sanitizers) and runs every test in both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" build
"$top/scripts/build.sh" build-asan -DASAN=ON -DCMAKE_BUILD_TYPE=Debug
jobs=$(nproc)
status=0
ctest --test-dir "$top/build" -j "$jobs" --output-on-failure --timeout 900 || status=1
# Tests labelled no-asan (long runs over whole streams) run in the plain build only.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$top/build-asan" -j "$jobs" --output-on-failure --timeout 900 -LE no-asan || status=1
exit $status
