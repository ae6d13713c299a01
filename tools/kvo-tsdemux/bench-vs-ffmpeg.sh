#!/usr/bin/env bash
# Times kvo-tsdemux against ffmpeg on one transport stream, side by side in one
# run: the video elementary stream of PID (default 0x100) copied out, whole
# process wall time and peak resident memory of each.
#   tools/kvo-tsdemux/bench-vs-ffmpeg.sh IN.ts [PID] [BUILD_DIR]
set -euo pipefail
. "$(dirname "$0")/../toolargs/tool_args.bash"
tool_args bench-vs-ffmpeg.sh '' "$@" <<'EOF'
usage: tools/kvo-tsdemux/bench-vs-ffmpeg.sh IN.ts [PID] [BUILD_DIR]
Times kvo-tsdemux against ffmpeg on one transport stream, three runs side by
side: the elementary stream of PID (default 0x100) copied out, whole-process
wall time and peak resident memory of each.
  BUILD_DIR   the build folder (default: the checkout's build)
example: tools/kvo-tsdemux/bench-vs-ffmpeg.sh build/run-root/sim/air/557143.ts 0x100 build
EOF
in=${1:?usage: bench-vs-ffmpeg.sh IN.ts [PID] [BUILD_DIR]}
pid=${2:-0x100}
build=${3:-$(cd "$(dirname "$0")/../.." && pwd)/build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
size=$(stat -c %s "$in")
printf '%s: %d MB\n' "$in" $((size / 1000000))
for i in 1 2 3; do
  /usr/bin/time -f "kvo-tsdemux  %e s  %M KB" "$build/tools/kvo-tsdemux" "$in" --es "$pid" "$out/es" 2>&1 | tail -1
  /usr/bin/time -f "ffmpeg       %e s  %M KB" ffmpeg -v error -y -i "$in" -map 0:v:0 -c copy -f null - 2>&1 | tail -1
done
