#!/usr/bin/env bash
# Installs what is needed, builds the project and runs every test:
#   checks: the layers README.md draws and the sources' layout (.clang-format);
#   plain build (warnings are errors; benchmarks compiled, not run): every test;
#   the receiver's build (stand-ins off): pelmora and vistrel linked against the
#     real device calls and the display-extension library's stub, no test;
#   address/undefined-behaviour sanitizer build: every test but the long
#     whole-stream runs (label no-asan), the fuzz harnesses replaying their seeds;
#   thread sanitizer: the threaded frameworks (label tsan) only;
#   libFuzzer under clang: the fuzz harnesses only.
# The sanitizer builds run each test program whole, all its cases in one
# process (a sanitizer's start-up and leak check cost some 0.3 s of a core a
# process): the table still counts their cases, from GoogleTest's reports.
# The sanitizer builds compile one after the other, at a low priority, while
# the test steps run (the tests mostly wait on real time and leave the cores
# idle).
# A failing case counts at once, except cases labelled timing (real-time waits),
# which run once more by name. At the end one table gives each step, its wall
# time and its test counts; the command exits non-zero if anything failed.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/toolargs/tool_args.bash"
tool_args test.sh '0' "$@" <<'EOF'
usage: scripts/test.sh
Installs what is needed, builds the project and runs every test: the layer and
layout checks, the plain build's tests, the receiver's link without stand-ins,
the address/undefined-behaviour sanitizer build's, the thread sanitizer's and
the libFuzzer harnesses'. Ends with one table: each step, its wall time and its
test counts; status 1 when anything failed.
  (no option)
example: ./scripts/test.sh
EOF
jobs=$(nproc)
# Many cases spend most of their time waiting (real-time playback, time-outs,
# the UI rig's X server, other processes), so the tests run two per core; the
# end-to-end and channel-change cases still run alone.
test_jobs=$((jobs * 2))
results=$(mktemp)
steps=$(mktemp)
asan_built=$(mktemp -u)  # made when the address-sanitizer build has ended
trap 'rm -f "$results" "$steps" "$asan_built"' EXIT
status=0

# step NAME COMMAND...: runs one step, records its wall time and result.
step() {
  local name=$1; shift
  echo "==== $name"
  local t0=$SECONDS rc=0
  "$@" || rc=$?
  printf '%s\t%s\t%s\n' "$name" "$((SECONDS - t0))" "$rc" >>"$steps"
  [ "$rc" -eq 0 ] || { echo "==== $name failed (exit $rc)"; status=1; }
  return "$rc"
}

# The test steps spend most of their time waiting on real time (playback,
# time-outs, the UI rig's X server, other processes), so the next build runs
# beside them at a low priority and takes the cores they leave idle.
# background NAME COMMAND...: starts a step in the background, its output in a
# log that `finish NAME` prints when the step has ended.
declare -A bg_pid bg_log
background() {
  local name=$1; shift
  bg_log[$name]=$(mktemp)
  echo "==== $name (in the background, at low priority)"
  ( renice -n 15 -p "$BASHPID" >/dev/null; t0=$SECONDS; rc=0; "$@" >"${bg_log[$name]}" 2>&1 || rc=$?
    printf '%s\t%s\t%s\n' "$name" "$((SECONDS - t0))" "$rc" >>"$steps"; exit "$rc" ) &
  bg_pid[$name]=$!
}
finish() {  # finish NAME: waits for a background step; its status is the step's
  local name=$1 rc=0
  wait "${bg_pid[$name]}" || rc=$?
  echo "==== $name (background) ended with exit $rc; its output:"
  if [ "$rc" -eq 0 ]; then tail -n 5 "${bg_log[$name]}"; else cat "${bg_log[$name]}"; fi
  rm -f "${bg_log[$name]}"
  [ "$rc" -eq 0 ] || { echo "==== $name failed (exit $rc)"; status=1; }
  return "$rc"
}

tests() {  # tests NAME BUILD [ctest options...]
  local name=$1 build=$2; shift 2
  python3 "$top/scripts/ctest-step.py" --step "$name" --build "$top/$build" --results "$results" \
    -j "$test_jobs" --timeout 900 "$@"
}

step "install packages" "$top/scripts/install-deps.sh" || exit 1
t_start=$SECONDS

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions="$top/tests/support/lsan.supp"

tsan_build() {
  cmake -S "$top" -B "$top/build-tsan" -G Ninja -DTSAN=ON -DCMAKE_BUILD_TYPE=Debug \
    -DKVO_TEST_PER_PROGRAM=ON >/dev/null &&
    cmake --build "$top/build-tsan" -j "$jobs" --target kvo_tsan_tests
}
fuzz_build() {
  CC=clang CXX=clang++ cmake -S "$top" -B "$top/build-fuzz" -G Ninja -DASAN=ON -DKVO_LIBFUZZER=ON \
    -DCMAKE_BUILD_TYPE=Debug -DKVO_FUZZ_BUDGET=240 >/dev/null &&
    cmake --build "$top/build-fuzz" -j "$jobs" --target kvo_fuzz_targets
}
asan_build() {
  local rc=0
  "$top/scripts/build.sh" build-asan -DASAN=ON -DCMAKE_BUILD_TYPE=Debug \
    -DKVO_FUZZ_BUDGET=60 -DKVO_TEST_PER_PROGRAM=ON || rc=1
  touch "$asan_built"
  return "$rc"
}
later_builds() {  # the thread-sanitizer and libFuzzer builds, one after the other,
  # once the address-sanitizer build has ended (its tests come first)
  while [ ! -e "$asan_built" ]; do sleep 5; done
  local rc=0
  tsan_build || rc=1
  if command -v clang++ >/dev/null 2>&1; then
    fuzz_build || rc=1
  fi
  return "$rc"
}

# The plain build is optimised without debug information (half the compile time).
plain_options=(-DKVO_BUILD_BENCHMARKS=ON -DKVO_WERROR=ON
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")

# First, in a minute: the layers README.md draws (every source's includes and
# every library of the configured plain build) and the layout of the sources
# (those changed on this branch, then the whole tree).
checks() {
  local rc=0
  cmake -S "$top" -B "$top/build" -G Ninja "${plain_options[@]}" >/dev/null || return 1
  python3 "$top/tools/check-layers/check_layers.py" "$top/build" || rc=1
  "$top/scripts/check-format.sh" --changed || rc=1
  "$top/scripts/check-format.sh" || rc=1
  return "$rc"
}
step "check layers, format" checks

plain_ok=0
step "build plain" "$top/scripts/build.sh" build "${plain_options[@]}" && plain_ok=1
# The two programs as a receiver's build makes them (KVO_STANDINS off: no
# stand-in, tests or tools), so a call that only a stand-in answers fails to
# link here. Their objects are the plain build's (same flags, from the compiler
# cache): the step configures and links.
board_link() {
  cmake -S "$top" -B "$top/build-board" -G Ninja -DKVO_STANDINS=OFF -DKVO_BUILD_TESTS=OFF \
    "${plain_options[@]}" >/dev/null &&
    cmake --build "$top/build-board" -j "$jobs" --target pelmora vistrel
}
[ "$plain_ok" = 1 ] && step "link without stand-ins" board_link
# Both sanitizer builds go on beside the plain tests: the thread-sanitizer and
# libFuzzer ones follow the address-sanitizer one.
background "build asan" asan_build
background "build tsan, libfuzzer" later_builds
[ "$plain_ok" = 1 ] && step "test plain" tests "test plain" build -LE fuzz

finish "build asan" && step "test asan" tests "test asan" build-asan -LE no-asan
finish "build tsan, libfuzzer"
if [ -f "$top/build-tsan/build.ninja" ]; then
  TSAN_OPTIONS=halt_on_error=1 step "test tsan" tests "test tsan" build-tsan -L tsan
fi
if command -v clang++ >/dev/null 2>&1; then
  [ -f "$top/build-fuzz/build.ninja" ] && step "test libfuzzer" tests "test libfuzzer" build-fuzz -L fuzz
else
  echo "clang++ is not installed: the libFuzzer step cannot run" >&2
  status=1
fi
elapsed=$((SECONDS - t_start))

python3 - "$steps" "$results" "$elapsed" <<'EOF'
import json, sys
steps = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
res = {}
for l in open(sys.argv[2]):
    if l.strip():
        r = json.loads(l)
        res[r["step"]] = r
total = int(sys.argv[3])  # elapsed: the background builds overlap the test steps
print()
print(f"{'step':<24}{'wall':>9}  {'passed':>7}{'failed':>7}{'skipped':>8}{'re-run':>7}  result")
tot = dict(passed=0, failed=0, skipped=0, reruns=0)
for name, secs, rc in steps:
    secs = int(secs)
    wall = f"{secs // 60}:{secs % 60:02d}"
    r = res.get(name)
    if r:
        cells = f"{r['passed']:>7}{r['failed']:>7}{r['skipped']:>8}{len(r['reruns']):>7}"
        for k in ("passed", "failed", "skipped"):
            tot[k] += r[k]
        tot["reruns"] += len(r["reruns"])
    else:
        cells = f"{'':>7}{'':>7}{'':>8}{'':>7}"
    print(f"{name:<24}{wall:>9}  {cells}  {'ok' if rc == '0' else 'FAILED'}")
print(f"{'total':<24}{total // 60:>6}:{total % 60:02d}  {tot['passed']:>7}{tot['failed']:>7}"
      f"{tot['skipped']:>8}{tot['reruns']:>7}")
for r in res.values():
    for n in r["reruns"]:
        print(f"re-run in {r['step']}: {n}")
    for n in r["failed_names"]:
        print(f"failed in {r['step']}: {n}")
EOF
exit $status
