#!/usr/bin/env bash
# Process monitor: starts the daemon stand-in under the platform root, lets a
# demo client register as the service and as the user interface (with
# heartbeats), shows the frames the daemon recorded, and stops the daemon.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
tools=${KVO_BUILD_DIR:-$top/build}/tools
root=${KVO_PLATFORM_ROOT:?the main job sets the platform root}
for t in kvo-monitord kvo-monitor-demo; do
  [ -x "$tools/$t" ] || { echo "$tools/$t is not built"; exit 1; }
done

log=$root/tmp/kvo-monitord.log
mkdir -p "$root/tmp"
rm -f "$log"
"$tools/kvo-monitord" --log "$log" >/dev/null &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true' EXIT

# The daemon is ready once it has created its activation file.
for _ in $(seq 50); do
  [ -e "$root/tmp/kvo_monitoring_active" ] && break
  sleep 0.1
done
[ -e "$root/tmp/kvo_monitoring_active" ] || { echo "kvo-monitord did not start"; exit 1; }

"$tools/kvo-monitor-demo" --index 0 --seconds 1 pelmora -monitor 1
"$tools/kvo-monitor-demo" --index 1 --seconds 1 vistrel

kill "$daemon"
wait "$daemon" || true
trap - EXIT
echo "frames recorded by the process-monitor daemon:"
sed 's/^/  /' "$log"
