#!/usr/bin/env bash
# Main-job step: the simulated air. Lays out the sample broadcasts (one
# transport stream per channel frequency) under the platform root: on the
# first run, and again when the broadcast builder or its samples changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/toolargs/tool_args.bash"
tool_args 05-air.sh '0' "$@" <<'EOF'
usage: scripts/main-job.d/05-air.sh
A step of the main job (scripts/main-job.sh runs it): lays out the simulated
air (one transport stream per channel frequency, built by build/tools/kvo-air
from the sample broadcasts) under KVO_PLATFORM_ROOT/sim/air: on the first run,
and again when the broadcast builder or its samples changed. Prints each
stream and its size.
  (no option)
example: KVO_PLATFORM_ROOT=build/run-root scripts/main-job.d/05-air.sh
EOF
root=${KVO_PLATFORM_ROOT:?}
air="$root/sim/air"
# What the air is made from: the builder's sources and samples.
made_from=$(cd "$top" && find tools/kvo-broadcast tools/kvo-air -type f \( -name '*.py' -o -name '*.toml' -o -name 'kvo-*' \) |
            LC_ALL=C sort | xargs sha256sum | sha256sum | cut -c1-16)
stamp="$air/.made-from"
if ! ls "$air"/*.ts >/dev/null 2>&1; then
  echo "building the sample air under $root (first run)"
  KVO_TOOLS_DIR="$top/build/tools" "$top/build/tools/kvo-air" "$root"
elif [ "$(cat "$stamp" 2>/dev/null)" != "$made_from" ]; then
  echo "building the sample air under $root again (the broadcast builder changed)"
  rm -f "$air"/*.ts
  KVO_TOOLS_DIR="$top/build/tools" "$top/build/tools/kvo-air" "$root"
fi
echo "$made_from" > "$stamp"
echo "simulated air:"
for f in "$air"/*.ts; do
  printf '  %s  %s\n' "$(basename "$f")" "$(du -h "$f" | cut -f1)"
done
