#!/usr/bin/env bash
# Main-job step: the user interface alone. When the service step could not run
# it beside the service, runs vistrel for a few seconds through the X test rig
# (on the user's display when there is one, else a private Xvfb) in the main
# job's platform root and saves a screenshot of its first screen.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/toolargs/tool_args.bash"
tool_args 40-ui.sh '0' "$@" <<'EOF'
usage: scripts/main-job.d/40-ui.sh
A step of the main job (scripts/main-job.sh runs it, after the service): when
vistrel did not run beside the service, runs it for a few seconds through the
X test rig (the user's display, else a private Xvfb) under the platform root
KVO_PLATFORM_ROOT and saves a screenshot of its first screen (vistrel.png).
  (no option; KVO_BUILD_DIR names the build folder, build by default)
example: KVO_PLATFORM_ROOT=build/run-root scripts/main-job.d/40-ui.sh
EOF
build=${KVO_BUILD_DIR:-$top/build}
tools=$build/tools
root=${KVO_PLATFORM_ROOT:?the main job sets the platform root}
if [ -e "$root/tmp/vistrel-beside" ]; then
  echo "vistrel ran beside the service (above)"
  exit 0
fi
for t in "$build/bin/vistrel" "$tools/kvo-ui-run" "$tools/kvo-xshot"; do
  [ -x "$t" ] || { echo "$t is not built"; exit 1; }
done
echo "vistrel on its own (its first screen, reading the channel database the scan wrote)"
shot=$root/vistrel.png
display_opt=()
[ -n "${DISPLAY:-}" ] && display_opt=(--user-display)
"$tools/kvo-ui-run" --root "$root" "${display_opt[@]}" -- bash -c '
  "$0" > "$KVO_PLATFORM_ROOT/vistrel.log" 2>&1 &
  pid=$!
  sleep 3
  "$1" "$2" || echo "no screenshot"
  kill "$pid"; wait "$pid" 2>/dev/null || true
' "$build/bin/vistrel" "$tools/kvo-xshot" "$shot"
echo "vistrel's log:"
sed 's/^/  /' "$root/vistrel.log" | head -20
echo "screenshot: $shot"
