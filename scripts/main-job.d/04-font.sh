#!/usr/bin/env bash
# Main-job step: the caption and UI font under the platform root.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/toolargs/tool_args.bash"
tool_args 04-font.sh '0' "$@" <<'EOF'
usage: scripts/main-job.d/04-font.sh
A step of the main job (scripts/main-job.sh runs it): installs the caption and
user interface font under the platform root KVO_PLATFORM_ROOT with
scripts/install-font.sh and prints where it is.
  (no option)
example: KVO_PLATFORM_ROOT=build/run-root scripts/main-job.d/04-font.sh
EOF
"$top/scripts/install-font.sh" "${KVO_PLATFORM_ROOT:?}"
echo "caption font: $KVO_PLATFORM_ROOT/kvo_gtk/share/fonts/DroidSansFallback_PvL.ttf"
