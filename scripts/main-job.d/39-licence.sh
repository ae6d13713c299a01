#!/usr/bin/env bash
# Main-job step: the licence text the user interface's licence viewer shows.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/toolargs/tool_args.bash"
tool_args 39-licence.sh '0' "$@" <<'EOF'
usage: scripts/main-job.d/39-licence.sh
A step of the main job (scripts/main-job.sh runs it): lays out the licence text
the user interface's licence viewer shows under the platform root
KVO_PLATFORM_ROOT (kvo_gtk/etc/gpl.txt).
  (no option)
example: KVO_PLATFORM_ROOT=build/run-root scripts/main-job.d/39-licence.sh
EOF
root=${KVO_PLATFORM_ROOT:?the main job sets the platform root}
"$top/tools/kvo-ui-run/lay-out-licence.sh" "$root"
echo "licence text: $root/kvo_gtk/etc/gpl.txt"
