#!/usr/bin/env bash
# Installs what is needed, builds what the main job runs, and runs the main job
# on the stand-in platform. (The test programs are built by scripts/test.sh.)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
echo "building the programs, plug-ins and tools of the main job (target main-job) in $top/build"
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" -j "$(nproc)" --target main-job
exec "$top/scripts/main-job.sh" "$@"
