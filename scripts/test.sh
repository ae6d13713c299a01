#!/usr/bin/env bash
# Installs what is needed, builds the project twice (plain, and with the
# address and undefined-behaviour sanitizers) and runs every test in both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" build -DKVO_BUILD_BENCHMARKS=ON  # benchmarks are built, not run
"$top/scripts/build.sh" build-asan -DASAN=ON -DCMAKE_BUILD_TYPE=Debug
jobs=$(nproc)
status=0
# Some cases check waits and time-outs in real time; on a loaded machine or a
# sanitizer build one can miss. A case that fails is run once more before it counts.
retry="--repeat until-pass:2"
# Fuzz harnesses run in the sanitizer build only.
ctest --test-dir "$top/build" -j "$jobs" --output-on-failure --timeout 900 -LE fuzz $retry || status=1
# Tests labelled no-asan (long runs over whole streams) run in the plain build only.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions="$top/tests/support/lsan.supp" \
  ctest --test-dir "$top/build-asan" -j "$jobs" --output-on-failure --timeout 900 -LE no-asan $retry || status=1
# Tests labelled tsan (threaded frameworks) also run under the thread sanitizer.
cmake -S "$top" -B "$top/build-tsan" -G Ninja -DTSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$top/build-tsan" -j "$jobs" --target kvo_tsan_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$top/build-tsan" -j "$jobs" --output-on-failure --timeout 900 -L tsan $retry || status=1
# The fuzz harnesses once more with libFuzzer (clang, coverage-guided), each for
# its bounded time, when clang is at hand.
if command -v clang++ >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$top/build-fuzz" -G Ninja -DASAN=ON -DKVO_LIBFUZZER=ON \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$top/build-fuzz" -j "$jobs" --target kvo_fuzz_targets
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$top/build-fuzz" -j "$jobs" --output-on-failure -L fuzz || status=1
fi
exit $status
