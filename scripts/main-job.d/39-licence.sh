#!/usr/bin/env bash
# Main-job step: the licence text the user interface's licence viewer shows.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
root=${KVO_PLATFORM_ROOT:?the main job sets the platform root}
"$top/tools/kvo-ui-run/lay-out-licence.sh" "$root"
echo "licence text: $root/kvo_gtk/etc/gpl.txt"
