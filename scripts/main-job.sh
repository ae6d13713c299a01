#!/usr/bin/env bash
# The main job: runs what is built so far on the stand-in platform, under a
# platform root of its own (build/run-root unless KVO_PLATFORM_ROOT is set).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export KVO_PLATFORM_ROOT=${KVO_PLATFORM_ROOT:-$top/build/run-root}
mkdir -p "$KVO_PLATFORM_ROOT"
echo "platform root: $KVO_PLATFORM_ROOT"
# --console: after the scan the terminal's lines go to the service's console.
for arg in "$@"; do
  [ "$arg" = --console ] && export KVO_MAIN_JOB_CONSOLE=1
done
echo "Running:"
for step in "$top"/scripts/main-job.d/*.sh; do
  [ -e "$step" ] || continue
  # The step's header: the first sentence of its comment ("# Main-job step:
  # the service. ..."), then its file.
  what=$(sed -n '2{s/^# *//;s/^Main-job step: *//;s/\..*//;p}' "$step")
  echo "== ${what:-$(basename "$step")} ($(basename "$step"))"
  if ! bash "$step"; then
    problems=$KVO_PLATFORM_ROOT/tmp/main-job-problems
    if [ -s "$problems" ]; then
      echo "main job: FAILED in $(basename "$step"): $(paste -sd ';' "$problems" | sed 's/;/; /g')"
    else
      echo "main job: FAILED in $(basename "$step")"
    fi
    exit 1
  fi
done
echo "main job: OK"
