#!/usr/bin/env bash
# Whole-process wall, user and system time and peak resident memory of kvo-tsdemux
# extracting 1, 2, 4, ... N elementary streams from one file in one run (the
# PIDs given are taken in turn, so a PID may be extracted more than once):
# both should stay flat as the number of streams grows.
#   tools/kvo-tsdemux/bench-streams.sh IN.ts [BUILD_DIR] [N] [PID...]
set -euo pipefail
. "$(dirname "$0")/../toolargs/tool_args.bash"
tool_args bench-streams.sh '' "$@" <<'EOF'
usage: tools/kvo-tsdemux/bench-streams.sh IN.ts [BUILD_DIR] [N] [PID...]
Whole-process wall, user and system time and peak resident memory of kvo-tsdemux
extracting 1, 2, 4, ... N elementary streams (default 16) from one file in one
run, the PIDs given (default 0x100 0x110) taken in turn: both should stay flat
as the number of streams grows.
  BUILD_DIR   the build folder (default: the checkout's build)
example: tools/kvo-tsdemux/bench-streams.sh build/run-root/sim/air/557143.ts build 8
EOF
in=${1:?usage: bench-streams.sh IN.ts [BUILD_DIR] [N] [PID...]}
build=${2:-$(cd "$(dirname "$0")/../.." && pwd)/build}
max=${3:-16}
shift $(($# < 3 ? $# : 3))
pids=("$@")
[ ${#pids[@]} -gt 0 ] || pids=(0x100 0x110)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%s: %d MB\n%8s %10s %10s %10s %10s\n' "$in" $(($(stat -c %s "$in") / 1000000)) streams "wall s" "user s" "sys s" "RSS KB"
for ((n = 1; n <= max; n *= 2)); do
  args=()
  for ((k = 0; k < n; ++k)); do args+=(--es "${pids[k % ${#pids[@]}]}" "$out/es$k"); done
  best=
  for run in 1 2 3; do
    /usr/bin/time -f '%e %U %S %M' -o "$out/time" "$build/tools/kvo-tsdemux" "$in" "${args[@]}" >/dev/null 2>&1
    read -r wall user sys rss <"$out/time"
    if [ -z "$best" ] || awk "BEGIN { exit !($wall < $best) }"; then best=$wall; bu=$user; bs=$sys; br=$rss; fi
  done
  printf '%8d %10s %10s %10s %10s\n' "$n" "$best" "$bu" "$bs" "$br"
  rm -f "$out"/es*
done
