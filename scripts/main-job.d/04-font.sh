#!/usr/bin/env bash
# Main-job step: the caption and UI font under the platform root.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
"$top/scripts/install-font.sh" "${KVO_PLATFORM_ROOT:?}"
echo "caption font: $KVO_PLATFORM_ROOT/kvo_gtk/share/fonts/DroidSansFallback_PvL.ttf"
