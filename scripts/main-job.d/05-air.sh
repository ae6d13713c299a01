#!/usr/bin/env bash
# Main-job step: the simulated air. On first run, lays out the sample
# broadcasts (one transport stream per channel frequency) under the platform root.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
root=${KVO_PLATFORM_ROOT:?}
air="$root/sim/air"
if ! ls "$air"/*.ts >/dev/null 2>&1; then
  echo "building the sample air under $root (first run)"
  KVO_TOOLS_DIR="$top/build/tools" "$top/build/tools/kvo-air" "$root"
fi
echo "simulated air:"
for f in "$air"/*.ts; do
  printf '  %s  %s\n' "$(basename "$f")" "$(du -h "$f" | cut -f1)"
done
