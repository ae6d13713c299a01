# The service part of the main job, run inside its namespace by 20-service.sh:
#   service-run.bash BUILD ROOT
# Every process started here is stopped by its id, with a time-out, also when
# a step fails.
set -uo pipefail
build=$1
root=$2
tools=$build/tools
export KVO_PLATFORM_ROOT=$root
out=$root/tmp/pelmora.log
notes=$root/tmp/notifications.txt
monlog=$root/tmp/kvo-monitord.log
rm -f "$out" "$notes" "$monlog" "$root/tmp/vistrel-beside" "$root"/vistrel-*.png
pids=()
# vistrel beside the service (inside the X test rig: DISPLAY is set). It holds
# port 130 itself, so the notifications are then read through a tap.
ui=0
[ "${KVO_MAIN_JOB_UI:-0}" = 1 ] && [ -n "${DISPLAY:-}" ] && [ -x "$build/bin/vistrel" ] && ui=1
shots=0
shot() {  # shot NAME: a screenshot of vistrel's screen
  [ $ui = 1 ] || return 0
  shots=$((shots + 1))
  local file=$root/vistrel-$shots-$1.png
  "$tools/kvo-xshot" "$file" >/dev/null 2>&1 && echo "  vistrel's screen: $file"
}

stop() {  # stop PID: TERM, wait up to 5 s, then KILL
  local pid=$1
  kill -0 "$pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}
cleanup() {
  for pid in "${pids[@]}"; do stop "$pid"; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

console() { "$tools/kvo-console" --root "$root" "$@"; }
wait_for() {  # wait_for PATTERN SECONDS
  for _ in $(seq $(( $2 * 10 ))); do grep -q "$1" "$out" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

"$tools/kvo-monitord" --log "$monlog" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$root/tmp/kvo_monitoring_active" ] && break; sleep 0.1; done
if [ $ui = 1 ]; then
  "$tools/kvo-ipc" --root "$root" tap --seconds 3600 --words > "$notes" 2>&1 &
else
  "$tools/kvo-ipc" --root "$root" listen --seconds 3600 --words > "$notes" 2>&1 &
fi
listener=$!
pids+=($listener)
"$build/bin/pelmora" -standalone 1 -monitor 1 > "$out" 2>&1 &
service=$!
pids+=($service)

echo "pelmora started (log: $out)"
wait_for "kvo_pvl_proc_thread_task" 20 || { echo "pelmora did not start"; exit 1; }
if [ $ui = 1 ]; then
  "$build/bin/vistrel" > "$root/tmp/vistrel.log" 2>&1 &
  vistrel=$!
  pids+=($vistrel)
  touch "$root/tmp/vistrel-beside"
  echo "vistrel started beside the service on display $DISPLAY (log: $root/tmp/vistrel.log)"
  sleep 3
  shot start
fi
echo "scan (all bands):"
console "scan -t 0 -c 0 -a 0 -f 2"
wait_for "Total Scanned Channels" 180 || { echo "the scan did not end"; exit 1; }
console "show"
sleep 1
shot scan
echo "channels found (channel database $root/kvo_data/ISDBT_CH_HOME.db):"
if command -v sqlite3 >/dev/null; then
  sqlite3 -header -column "$root/kvo_data/ISDBT_CH_HOME.db" \
    "SELECT channelNumber AS ch, threedigitNumber AS num, serviceID AS sid, serviceType AS type, \
     audioPID AS audio, videoPID AS video, channelName AS name FROM channels ORDER BY channelNumber, threedigitNumber" \
    | sed 's/^/  /'
else
  grep -A12 "CHANNEL LIST" "$out" | sed 's/^/  /'
fi

row() {  # row TYPE CHANNEL-INDEX: "channel three-digit" of a service
  sqlite3 "$root/kvo_data/ISDBT_CH_HOME.db" \
    "SELECT channelNumber, threedigitNumber FROM channels WHERE serviceType=$1 AND channelNumber=$2 LIMIT 1" \
    2>/dev/null | tr '|' ' '
}

if [ "${KVO_MAIN_JOB_CONSOLE:-0}" = 1 ]; then
  echo "console: type commands (help lists them), exit ends the service"
  while IFS= read -r line; do
    console "$line"
    [ "$line" = exit ] && break
  done
else
  # Channel 27 is index 26 of the Japanese plan, channel 21 index 20.
  for pick in "1 26 full-seg service of channel 27" "192 26 one-seg service of channel 27" \
              "1 20 service of channel 21"; do
    set -- $pick
    read -r ch num < <(row "$1" "$2") || true
    if [ -z "${ch:-}" ]; then echo "no $4 $5 $6 $7 in the database"; continue; fi
    shift 2
    echo "set $* (set -c $ch -t $num), 10 s"
    console "set -c $ch -t $num"
    sleep 10
    shot "ch$ch-$num"
  done
  console exit
fi
for _ in $(seq 100); do kill -0 "$service" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$service" 2>/dev/null; then echo "pelmora did not end"; exit 1; fi
wait "$service"; status=$?
echo "pelmora ended with status $status"
stop "$listener"
if [ $ui = 1 ]; then
  stop "$vistrel"
  echo "vistrel's log (start):"
  head -15 "$root/tmp/vistrel.log" | sed 's/^/  /'
fi
echo "notifications received (code: count):"
awk '{for (i = 1; i <= NF; ++i) if ($i ~ /^code=/) print substr($i, 6)}' "$notes" | sort -n | uniq -c |
  awk '{printf "  %s: %s\n", $2, $1}'
echo "process monitor frames:"
grep -v "heartbeat" "$monlog" 2>/dev/null | sed 's/^/  /'
echo "  ($(grep -c "heartbeat" "$monlog" 2>/dev/null || echo 0) heartbeats)"
wav=$root/standin/alsa/kvo.wav
if [ -s "$wav" ]; then
  echo "sound: no sound card, written to $wav ($(du -h "$wav" | cut -f1))"
else
  echo "sound: played on the sound card (ALSA default device)"
fi
# Nothing started here is left: no process, no shared-memory block in this
# namespace, no socket of the monitor daemon.
cleanup
left=()
for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && left+=("$pid"); done
blocks=$(ipcs -m 2>/dev/null | grep -c '^0x' || true)
sockets=0
[ -e "$root/tmp/kvo_monitoring" ] && sockets=1
echo "left behind: ${#left[@]} processes, $blocks shared-memory blocks, $sockets monitor sockets"
if [ "${#left[@]}" -ne 0 ] || [ "$blocks" -ne 0 ] || [ "$sockets" -ne 0 ]; then status=1; fi
exit "$status"
