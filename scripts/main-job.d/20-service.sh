#!/usr/bin/env bash
# Main-job step: the service. Writes the tuner's code images, then in a
# namespace of its own starts the process-monitor daemon, a notification
# listener on port 130 and pelmora (stand-alone, monitored), with the user
# interface vistrel beside it when it can be shown. Scans with vistrel's channel
# scan and leaves its result with OK, as a viewer does (through the console
# when vistrel cannot run); then channel 27's full-seg service, its one-seg
# service (the switch to full-seg held off) and channel 21 play 10 s each,
# changed with vistrel's keys
# as a viewer would (through the console when vistrel cannot run), and after
# the scan and each service a screenshot of the whole screen (planes and user
# interface) is checked to show more than black and to differ from the last.
# Prints the channels found, each service's sound (seconds, dominant
# frequency), the notifications by code and name, the monitor frames and where
# the sound went.
# With KVO_MAIN_JOB_CONSOLE=1 (./scripts/run.sh --console) the terminal's lines
# go to the console after the scan, until "exit", and what the service prints
# shows on the terminal.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/toolargs/tool_args.bash"
tool_args 20-service.sh '0' "$@" <<'EOF'
usage: scripts/main-job.d/20-service.sh
A step of the main job (scripts/main-job.sh runs it, after the font and the
air): in a namespace of its own under the platform root KVO_PLATFORM_ROOT,
starts the process-monitor daemon, a notification listener and pelmora, with
vistrel beside it when an X server is at hand; scans, plays three services for
10 s each and checks their sound and screen; prints the channels found, the
notifications and what was left behind. Status 1 when a check failed.
  (no option; KVO_BUILD_DIR names the build folder, build by default, and
   KVO_MAIN_JOB_CONSOLE=1 hands the terminal to the service's console)
example: KVO_PLATFORM_ROOT=build/run-root scripts/main-job.d/20-service.sh
EOF
build=${KVO_BUILD_DIR:-$top/build}
root=${KVO_PLATFORM_ROOT:?the main job sets the platform root}
for t in "$build/bin/pelmora" "$build/tools/kvo-console" "$build/tools/kvo-ipc" "$build/tools/kvo-monitord" \
         "$build/tools/kvo-fwgen" "$build/tools/kvo-netns" "$build/tools/kvo-chplan" "$build/tools/kvo-wavinfo"; do
  [ -x "$t" ] || { echo "$t is not built"; exit 1; }
done
KVO_PLATFORM_ROOT=$root "$build/tools/kvo-fwgen" >/dev/null
mkdir -p "$root/tmp"
# With the user interface built and an X server to show it (the user's
# display, else a private Xvfb), vistrel runs beside the service: both in the
# namespace of the X test rig. Otherwise the service runs in a namespace alone.
if [ -x "$build/bin/vistrel" ] && [ -x "$build/tools/kvo-ui-run" ] && [ -x "$build/tools/kvo-screen" ] &&
   { [ -n "${DISPLAY:-}" ] || command -v Xvfb >/dev/null; }; then
  display_opt=()
  [ -n "${DISPLAY:-}" ] && display_opt=(--user-display)
  KVO_MAIN_JOB_UI=1 "$build/tools/kvo-ui-run" --root "$root" "${display_opt[@]}" -- \
    bash "$top/scripts/main-job.d/service-run.bash" "$build" "$root"
else
  echo "vistrel is not built or no X server is at hand: the service runs without it"
  KVO_BUILD_DIR=$build "$top/scripts/in-netns.sh" --root "$root" -- \
    bash "$top/scripts/main-job.d/service-run.bash" "$build" "$root"
fi
