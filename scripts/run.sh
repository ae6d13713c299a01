#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job on the stand-in platform.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" build
exec "$top/scripts/main-job.sh" "$@"
