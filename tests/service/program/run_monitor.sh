#!/usr/bin/env bash
# Runs monitor_run.py in a fresh platform root inside a namespace of its own;
# removes the root afterwards (KVO_KEEP_TEST_ROOT=1 keeps it).
#   run_monitor.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)  # absolute: the checks run tools from other folders
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d "$build/monitor-root.XXXXXX")
cleanup() { [ "${KVO_KEEP_TEST_ROOT:-0}" = 1 ] || rm -rf "$root"; }
trap cleanup EXIT
"$build/tools/kvo-netns" --root "$root" -- python3 "$here/monitor_run.py" "$build" "$root"
