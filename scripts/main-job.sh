#!/usr/bin/env bash
# The main job: runs what is built so far on the stand-in platform, under a
# platform root of its own (build/run-root unless KVO_PLATFORM_ROOT is set).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export KVO_PLATFORM_ROOT=${KVO_PLATFORM_ROOT:-$top/build/run-root}
# --console: after the scan the terminal's lines go to the service's console;
# --log-level replies|all: what of the service's output it shows (replies,
# errors and state changes by default, or every line).
while [ $# -gt 0 ]; do
  case $1 in
    --console) export KVO_MAIN_JOB_CONSOLE=1 ;;
    --log-level)
      case ${2:-} in
        replies | all) export KVO_CONSOLE_LOG_LEVEL=$2; shift ;;
        *) echo "main-job: --log-level takes replies or all, not '${2:-}'" >&2; exit 2 ;;
      esac ;;
    -h | --help)
      echo "usage: scripts/main-job.sh [--console] [--log-level replies|all]"
      echo "Runs the main job on the stand-in platform (scripts/run.sh builds and runs it)."
      echo "  --console              after the scan, the terminal's lines go to the service's console"
      echo "  --log-level LEVEL      the console shows replies, errors and state changes (replies,"
      echo "                         the default) or every line of the service (all)"
      echo "example: ./scripts/run.sh --console --log-level all"
      exit 0 ;;
    *) echo "main-job: unknown argument '$1' (--console, --log-level replies|all; --help tells more)" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$KVO_PLATFORM_ROOT"
echo "platform root: $KVO_PLATFORM_ROOT"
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
