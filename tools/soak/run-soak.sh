#!/usr/bin/env bash
# Soak run of pelmora on the sample air under a sanitizer:
#   tools/soak/run-soak.sh BUILD SECONDS [SEED]
# BUILD is a build tree with pelmora and the tools (build-tsan for the thread
# sanitizer, build-asan for the address/undefined-behaviour sanitizers). A
# platform root of its own is made under BUILD/soak-root (the sample air is
# linked in from KVO_SOAK_AIR, default BUILD/soak-air, laid out by kvo-air on
# first use); the run goes in a network namespace of its own (kvo-netns).
# KVO_SOAK_RUN sets how long each service runs before it is ended (by exit,
# SIGTERM, SIGINT in turn) and started again (45 s unless set).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/toolargs/tool_args.bash"
tool_args run-soak.sh '' "$@" <<'EOF'
usage: tools/soak/run-soak.sh BUILD SECONDS [SEED]
Soak run of pelmora on the sample air under a sanitizer, in a network namespace
of its own (tools/soak/soak.py drives it). The platform root is made anew under
BUILD/soak-root; the sample air is linked in from KVO_SOAK_AIR (default
BUILD/soak-air, laid out by kvo-air on first use). KVO_SOAK_RUN sets how long
each service runs before it is ended and started again (45 s unless set).
  BUILD     a build tree with pelmora and the tools (build-tsan, build-asan)
  SECONDS   how long the soak runs
  SEED      the random seed (default: the time)
example: tools/soak/run-soak.sh build-tsan 600
EOF
build=$(cd "${1:?build tree}" && pwd)
seconds=${2:?seconds}
seed=${3:-}
air=${KVO_SOAK_AIR:-$build/soak-air}
if ! ls "$air"/sim/air/557143.ts >/dev/null 2>&1; then
  echo "laying out the sample air in $air"
  mkdir -p "$air"
  KVO_TOOLS_DIR=$build/tools "$build/tools/kvo-air" "$air"
fi
root=$build/soak-root
rm -rf "$root"
mkdir -p "$root/sim/air" "$root/tmp"
for f in "$air"/sim/air/*; do ln -s "$f" "$root/sim/air/$(basename "$f")"; done
KVO_PLATFORM_ROOT=$root "$build/tools/kvo-fwgen" >/dev/null
# The sanitizers report and go on (a report does not end the service); each
# report is in the service's output, which the soak reads.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0 second_deadlock_stack=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1 halt_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
exec "$build/tools/kvo-netns" --root "$root" -- python3 "$top/tools/soak/soak.py" "$build" "$root" "$seconds" $seed
