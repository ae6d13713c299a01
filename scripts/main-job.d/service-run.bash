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
rm -f "$out" "$notes" "$monlog" "$root/tmp/vistrel-beside" "$root"/vistrel-*.png "$root/tmp/main-job-problems" \
  "$root"/standin/alsa/kvo*.wav
pids=()
# vistrel beside the service (inside the X test rig: DISPLAY is set). It holds
# port 130 itself, so the notifications are then read through a tap.
ui=0
[ "${KVO_MAIN_JOB_UI:-0}" = 1 ] && [ -n "${DISPLAY:-}" ] && [ -x "$build/bin/vistrel" ] && ui=1
problems=()  # what failed, for the closing line
problem() { problems+=("$1"); echo "  PROBLEM: $1"; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/main-job.d/checks.bash
. "$here/checks.bash"
shots=0
last_shot=
shot() {  # shot NAME [check]: the whole screen a viewer sees (planes and user interface)
  [ $ui = 1 ] || return 0
  shots=$((shots + 1))
  local file=$root/vistrel-$shots-$1.png line black why under plane pline w h
  if ! line=$("$tools/kvo-screen" --root "$root" --composite "$file" 2>&1); then
    echo "  no screenshot: $line"
    [ "${2:-}" = check ] && problem "no screenshot of $1: $line"
    return 0
  fi
  echo "  screen: ${line#*: }"
  echo "    $file"
  # Checked from the scan on: the screen changes with each step, and shows
  # more than black, and so does the picture under the user interface (the
  # screen plane: a banner over a black picture is no picture).
  if [ "${2:-}" = check ]; then
    black=$(sed -n 's/.*, \([0-9.]*\)% black$/\1/p' <<<"$line")
    under=
    plane=$root/vistrel-$shots-$1-under.png
    if [ -x "$tools/kvo-imgcheck" ] &&
       pline=$("$tools/kvo-screen" --root "$root" --plane screen "$plane" 2>&1); then
      read -r w h < <(sed -n 's/.* plane \([0-9]*\)x\([0-9]*\)$/\1 \2/p' <<<"$pline")
      [ -n "${w:-}" ] && under=$(black_share "$tools/kvo-imgcheck" "$plane" "$w" "$h")
      echo "    the picture under the user interface: ${under:-?}% black ($plane)"
    fi
    if [ ! -x "$tools/kvo-imgcheck" ]; then
      echo "    (kvo-imgcheck is not built: the picture under the user interface is not checked)"
      why=$(check_shot "$1" "$file" "$last_shot" "$black") || problem "$why"
    elif [ -z "$under" ]; then
      problem "no picture under the user interface of $1: ${pline:-no screen plane}"
    else
      why=$(check_shot "$1" "$file" "$last_shot" "$black" "$under") || problem "$why"
    fi
  fi
  last_shot=$file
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
# console_relay LEVEL_FILE: the service's lines from standard input to the
# terminal, filtered by the level the file holds; a reply whose numbers carry
# no labels is followed by a line naming them.
console_relay() {
  local level line
  while IFS= read -r line; do
    read -r level < "$1" || level=replies
    if [ "$level" = all ] || console_line_shown "$line"; then
      printf '%s\n' "$line"
      console_line_labels "$line"
    fi
  done
}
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
# Stand-alone: the service says when it reads its console.
wait_for "\[KVO_PVL_VIDIRIZOZ_CUI_Poll\] console ready" 20 || { echo "pelmora did not start"; exit 1; }
if [ $ui = 1 ]; then
  "$build/bin/vistrel" > "$root/tmp/vistrel.log" 2>&1 &
  vistrel=$!
  pids+=($vistrel)
  touch "$root/tmp/vistrel-beside"
  echo "vistrel started beside the service on display $DISPLAY (log: $root/tmp/vistrel.log)"
  sleep 3
  shot start
fi
# The channel plan's labels ("27" for index 26 of the Japanese plan) and
# frequencies, for the summary.
declare -A plan_label plan_khz
while read -r index label khz _; do
  plan_label[$index]=$label
  plan_khz[$index]=$khz
done < <("$tools/kvo-chplan" japan 2>/dev/null)
channel_name() {  # channel_name INDEX: "channel 27 (557143 kHz)"
  if [ -n "${plan_label[$1]:-}" ]; then
    echo "channel ${plan_label[$1]} (${plan_khz[$1]} kHz)"
  else
    echo "channel index $1"
  fi
}

# wait_in FILE OFFSET PATTERN SECONDS: whether PATTERN shows in FILE after its
# first OFFSET bytes within SECONDS.
wait_in() {
  for _ in $(seq $(( $4 * 10 ))); do
    tail -c +$(($2 + 1)) "$1" 2>/dev/null | grep -q "$3" && return 0
    sleep 0.1
  done
  return 1
}

db=$root/kvo_data/ISDBT_CH_HOME.db
if [ $ui = 1 ] && command -v xdotool >/dev/null; then
  # As a viewer scans: the player's scan key (s) opens the channel scan, which
  # walks the band of the scan type in the settings (UHF by default) one
  # channel at a time; OK (Return) on its result page goes back to the player,
  # which then plays the first channel of the new list.
  echo "scan (vistrel's channel scan: key s on the player, then OK on the result):"
  vlog=$root/tmp/vistrel.log
  started=
  for _ in 1 2 3 4 5 6; do
    from=$(stat -c %s "$vlog")
    xdotool key s
    if wait_in "$vlog" "$from" "kvo_gui_vidirizoz_scan_draw_window\] band scan" 10; then started=$from; break; fi
  done
  [ -n "$started" ] || { echo "vistrel's channel scan did not start"; exit 1; }
  sed -n 's/.*kvo_gui_vidirizoz_scan_draw_window\] \(band scan.*\)/  \1/p' <(tail -c +$((started + 1)) "$vlog") | head -n 1
  wait_in "$vlog" "$started" "kvo_gui_vidirizoz_scan_event_process\] " 900 || { echo "the scan did not end"; exit 1; }
  echo "  $(tail -c +$((started + 1)) "$vlog" | sed -n 's/.*kvo_gui_vidirizoz_scan_event_process\] //p' | head -n 1)"
  scan_end=$(stat -c %s "$out")
  sleep 2
  xdotool key Return
  # The player back on screen tunes the first channel of the list; the
  # picture and the banner follow within a few seconds.
  wait_in "$out" "$scan_end" 'Cmd_Set2\?:[0-9]*\] ChannelNo' 60 || echo "  no channel set after the scan"
  sleep 6
else
  echo "scan (all bands, through the console):"
  console "scan -t 0 -c 0 -a 0 -f 2"
  wait_for "Total Scanned Channels" 900 || { echo "the scan did not end"; exit 1; }
  scan_end=$(stat -c %s "$out")
fi
console "show"
sleep 1
shot scan check
echo "channels found (channel database $db):"
if command -v sqlite3 >/dev/null; then
  found=0
  while IFS='|' read -r ch num sid type audio video name; do
    found=$((found + 1))
    kind=full-seg
    [ "$type" = 192 ] && kind=one-seg
    printf '  %s  %03d  %-8s  service 0x%04X  audio PID 0x%04X  video PID 0x%04X  %s\n' \
      "$(channel_name "$ch")" "$num" "$kind" "$sid" "$audio" "$video" "$name"
  done < <(sqlite3 "$db" "SELECT channelNumber, threedigitNumber, serviceID, serviceType, audioPID, videoPID, \
                          channelName FROM channels ORDER BY channelNumber, threedigitNumber" 2>/dev/null)
  [ "$found" -gt 0 ] || problem "the scan found no service"
  # The screen after the scan shows the first channel of the list a viewer
  # zaps through (full-seg services in remote-control key order, as vistrel
  # lists them): the service plays it (a set to that channel since the scan
  # ended).
  if [ $ui = 1 ] && [ "$found" -gt 0 ]; then
    first=$(sqlite3 "$db" "SELECT channelNumber FROM channels ORDER BY serviceType=192, remoconID, branchID, \
                           threedigitNumber LIMIT 1")
    played=$(tail -c +$((scan_end + 1)) "$out" | grep -o 'Cmd_Set2\?:[0-9]*\] ChannelNo\[[0-9]*\]' |
             sed 's/.*\[\([0-9]*\)\]/\1/' | tail -n 1)
    if [ "${played:-}" != "$first" ]; then
      if [ -n "${played:-}" ]; then playing=$(channel_name "$played"); else playing=nothing; fi
      problem "after the scan the screen does not show the first channel found, $(channel_name "$first") (it plays $playing)"
    fi
  fi
else
  grep -A12 "CHANNEL LIST" "$out" | sed 's/^/  /'
fi

kind_name() {  # kind_name TYPE: "full-seg" or "one-seg"
  if [ "$1" = 192 ]; then echo one-seg; else echo full-seg; fi
}
row() {  # row TYPE CHANNEL-INDEX: "channel three-digit" of a service
  sqlite3 "$db" "SELECT channelNumber, threedigitNumber FROM channels WHERE serviceType=$1 AND channelNumber=$2 LIMIT 1" \
    2>/dev/null | tr '|' ' '
}

# The sound a service made: what the output plug-in appended since the mark
# taken before its set. Each stream the plug-in opens starts kvo.wav anew and
# keeps the file before as kvo-NNN.wav, while the stream before may still be
# writing to it: with the one-seg partner decoded beside the full-seg service
# two streams are open at once, and the one heard is the one that grew. The
# mark is every file's inode and size; the sound is the file that grew most.
wav=$root/standin/alsa/kvo.wav
sound_mark() {
  local f
  for f in "$(dirname "$wav")"/kvo*.wav; do
    [ -e "$f" ] && stat -c '%i %s' "$f"
  done
  return 0
}
sound_since() {  # sound_since MARK: "10.02 s, 9.81 s of sound, dominant 440 Hz, longest gap 0.004 s at 1.20 s"
  local f ino size from best= best_from=0 most=0
  declare -A was=()
  while read -r ino size; do [ -n "$ino" ] && was[$ino]=$size; done <<<"$1"
  for f in "$(dirname "$wav")"/kvo*.wav; do
    [ -e "$f" ] || continue
    read -r ino size < <(stat -c '%i %s' "$f")
    from=${was[$ino]:-44}
    if [ $((size - from)) -gt "$most" ]; then most=$((size - from)); best=$f; best_from=$from; fi
  done
  [ -n "$best" ] || { echo "no sound written"; return; }
  "$tools/kvo-wavinfo" --gaps --from-byte "$best_from" "$best" 2>&1 | sed 's/^[^:]*: //'
}

# Each service's sound on the sample air ("TYPE INDEX"): its tone (Hz, "-"
# for the one-seg service's sweep over pink noise, which has no single
# frequency), one audio frame (s): AAC 1024 samples, HE-AAC 2048 (the one-seg
# service), MPEG audio layer II 1152, all at 48 kHz; and for a sound that is
# not a tone, the framing its audio PID carries.
declare -A tone=(["1 26"]="440 0.0214" ["192 26"]="- 0.0427 latm" ["1 20"]="660 0.0240")

# own_quiet INDEX NUMBER FRAMING WAVINFO: the longest quiet run the broadcast's
# own sound holds at the level it was heard (0 without a framing: a tone has
# none). The service's audio is decoded straight from the air's file for three
# rounds, as the air loops, and its silence level moved by the gain the output
# applied (the peak heard in WAVINFO against the peak carried): the sweep's
# fades and its start after the loop point are quiet for longer than a frame.
own_quiet() {
  local index=$1 num=$2 framing=${3:-} info=$4 pid heard carried ref=$root/tmp/own-sound.wav
  [ -n "$framing" ] || { echo 0; return; }
  pid=$(sqlite3 "$db" "SELECT audioPID FROM channels WHERE channelNumber=$index AND threedigitNumber=$num LIMIT 1" \
        2>/dev/null)
  heard=$(sed -n 's/.*, peak \(-[0-9.]*\) dBFS.*/\1/p' <<<"$info")
  mkdir -p "$root/tmp/own-sound-root"
  if [ -z "$pid" ] || [ -z "$heard" ] ||
     ! "$tools/kvo-avplay" --root "$root/tmp/own-sound-root" --codec "$framing" --pid "$pid" --clock none \
         --loop 3 "$root/sim/air/${plan_khz[$index]:-0}.ts" "$ref" >/dev/null 2>&1; then
    echo 0
    return
  fi
  carried=$("$tools/kvo-wavinfo" --gaps "$ref" | sed -n 's/.*, peak \(-[0-9.]*\) dBFS.*/\1/p')
  [ -n "$carried" ] || { echo 0; return; }
  "$tools/kvo-wavinfo" --gaps --level "$(awk -v h="$heard" -v c="$carried" 'BEGIN { l = -60 + c - h; print (l > 0 ? 0 : l) }')" \
    "$ref" | sed -n 's/.*longest gap \([0-9.]*\) s at.*/\1/p'
}

if [ "${KVO_MAIN_JOB_CONSOLE:-0}" = 1 ]; then
  # As on a serial console, what the service prints shows on the terminal as
  # it comes. The log level picks the lines: "replies" (the default) shows the
  # console's replies, errors and state changes, "all" every line of the
  # service; "loglevel all|replies" typed here changes it.
  level_file=$root/tmp/console-log-level
  echo "${KVO_CONSOLE_LOG_LEVEL:-replies}" > "$level_file"
  echo "console: type commands (help lists them), exit ends the service; log level $(cat "$level_file")" \
       "(loglevel all: every line of the service; loglevel replies: replies, errors and state changes)"
  tail -c +$(($(stat -c %s "$out") + 1)) -f "$out" > >(console_relay "$level_file") 2>/dev/null &
  relay=$!
  pids+=($relay)
  while IFS= read -r line; do
    case $line in
      loglevel\ all | loglevel\ replies)
        echo "${line#loglevel }" > "$level_file"
        echo ">> log level ${line#loglevel }"
        continue ;;
      loglevel*)
        echo ">> loglevel: all or replies, not '${line#loglevel}'"
        continue ;;
    esac
    console "$line" >/dev/null || echo ">> the console did not take the line"
    [ "$line" = exit ] && break
  done
  # What the service prints while it ends.
  for _ in $(seq 100); do kill -0 "$service" 2>/dev/null || break; sleep 0.1; done
  sleep 0.3
  stop "$relay"
elif [ $ui = 1 ] && command -v xdotool >/dev/null; then
  # As a viewer: vistrel, switched off and on again, reads the channel list
  # (and tunes the channel watched last); the changes are its
  # keys: the remote control's buttons 1 and 3, k for one-seg only (the
  # automatic switch to full-seg off) and i for the automatic switch again.
  echo "each service for 10 s, changed with vistrel's keys:"
  stop "$vistrel"
  "$build/bin/vistrel" >> "$root/tmp/vistrel.log" 2>&1 &
  vistrel=$!
  pids+=($vistrel)
  sleep 8
  # Each step: the keys, then the service expected to play ("TYPE INDEX": the
  # first service of that type on that plan index).
  for step in "i 1:1 26" "k:192 26" "i 3:1 20"; do
    keys=${step%%:*}
    read -r want_type want_ch <<<"${step#*:}"
    read -r want_hz frame framing <<<"${tone[$want_type $want_ch]}"
    # A service the scan did not find cannot play: said as such, and its
    # sound and screen are not judged (they would be another service's).
    if command -v sqlite3 >/dev/null && [ -z "$(row "$want_type" "$want_ch")" ]; then
      problem "the scan did not find the $(kind_name "$want_type") service of $(channel_name "$want_ch") (keys $keys not tried)"
      continue
    fi
    before=$(stat -c %s "$out")
    for k in $keys; do xdotool key "$k"; sleep 2; done
    # The sound measured from here: the service the keys chose (the change
    # itself, and the last service's end, are not counted as a break). On a
    # loaded machine the set and the sound output's start can come later
    # than the keys' pauses: the mark waits for them (keys that choose the
    # service already playing make no set).
    if wait_in "$out" "$before" 'Cmd_Set2:902\]' 10; then
      set_at=$(($(tail -c +$((before + 1)) "$out" | grep -b 'Cmd_Set2:902\]' | tail -n 1 | cut -d: -f1) + before))
      wait_in "$out" "$set_at" '\[ALSASINK\] Threshold' 10 || true
      sleep 1
    fi
    mark=$(sound_mark)
    sleep 10
    # What plays: the service of the last set vistrel asked for.
    read -r ch sid < <(grep -o 'Cmd_Set2:902\] ChannelNo\[[0-9]*\], ServiceID\[[0-9]*\]' "$out" | tail -n 1 |
                       sed 's/.*ChannelNo\[\([0-9]*\)\], ServiceID\[\([0-9]*\)\]/\1 \2/') || true
    read -r num type < <(sqlite3 -separator ' ' "$db" "SELECT threedigitNumber, serviceType FROM channels \
                                                       WHERE channelNumber=${ch:-0} AND serviceID=${sid:-0} LIMIT 1" \
                         2>/dev/null) || true
    kind=full-seg
    [ "${type:-}" = 192 ] && kind=one-seg
    label=$(printf '%s %03d %s' "$(channel_name "${ch:-0}")" "${num:-0}" "$kind")
    echo "  $label (keys $keys)"
    [ "${ch:-}" = "$want_ch" ] && [ "${type:-}" = "$want_type" ] ||
      problem "after the keys '$keys' vistrel plays $label, not the expected service"
    shot "$(printf '%s-%03d-%s' "${plan_label[${ch:-0}]:-${ch:-0}}" "${num:-0}" "$kind")" check
    sound=$(sound_since "$mark")
    echo "    sound: $sound"
    own=$(own_quiet "${ch:-0}" "${num:-0}" "$framing" "$sound")
    [ "$own" = 0 ] || echo "    the broadcast's own sound is quiet for up to $own s at this level"
    why=$(check_sound "$label" "$sound" "$want_hz" "$frame" "$own") || problem "$why"
  done
  echo "  the service's sets: $(grep -o 'Cmd_Set2:902\] ChannelNo\[[0-9]*\], ServiceID\[[0-9]*\]' "$out" |
                              sed 's/.*ChannelNo\[\([0-9]*\)\], ServiceID\[\([0-9]*\)\]/\1:\2/' | paste -sd ' ')"
  console exit
else
  echo "each service for 10 s:"
  # Channel 27 is index 26 of the Japanese plan, channel 21 index 20. The
  # one-seg service stays one-seg: the automatic switch to its full-seg partner
  # (a strong signal) is held off while it plays.
  for pick in "1 26" "192 26" "1 20"; do
    set -- $pick
    kind=full-seg
    [ "$1" = 192 ] && kind=one-seg
    read -r ch num < <(row "$1" "$2") || true
    if [ -z "${ch:-}" ]; then
      problem "the scan did not find the $kind service of $(channel_name "$2") (not played)"
      continue
    fi
    label=$(printf '%s %03d %s' "$(channel_name "$ch")" "$num" "$kind")
    echo "  $label (set -c $ch -t $num)"
    [ "$kind" = one-seg ] && console "dualenable -c 0"
    console "set -c $ch -t $num"
    sleep 2
    mark=$(sound_mark)
    sleep 8
    shot "ch$ch-$(printf %03d "$num")" check
    sound=$(sound_since "$mark")
    echo "    sound: $sound"
    read -r want_hz frame framing <<<"${tone[$1 $2]}"
    own=$(own_quiet "$ch" "$num" "$framing" "$sound")
    [ "$own" = 0 ] || echo "    the broadcast's own sound is quiet for up to $own s at this level"
    why=$(check_sound "$label" "$sound" "$want_hz" "$frame" "$own") || problem "$why"
    [ "$kind" = one-seg ] && console "dualenable -c 1"
  done
  console exit
fi
for _ in $(seq 100); do kill -0 "$service" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$service" 2>/dev/null; then echo "pelmora did not end"; exit 1; fi
wait "$service"; status=$?
echo "pelmora ended with status $status"
[ "$status" = 0 ] || problem "pelmora ended with status $status"
stop "$listener"
if [ $ui = 1 ]; then
  stop "$vistrel"
  echo "vistrel's log (start):"
  head -15 "$root/tmp/vistrel.log" | sed 's/^/  /'
fi
# The notification codes' names, as the client library names them.
declare -A note_name=(
  [116]="scan done" [117]="single scan done" [118]="scan range" [119]="scan progress" [120]="set done"
  [121]="play stopped" [122]="handover stopped" [123]="all databases deleted" [124]="channel database deleted"
  [125]="signal status" [126]="EPG update done" [127]="EPG updated" [128]="logo updated" [130]="service time"
  [131]="parental status" [132]="change dual channel" [133]="emergency tuner flag" [134]="handover status"
  [135]="handover progress" [136]="handover found" [137]="database updated on handover"
  [138]="database updated on air" [139]="channel info" [140]="audio total" [141]="service alive"
  [142]="emergency message" [143]="info block" [170]="country code request (vistrel's command)"
)
echo "notifications received (code name: count):"
awk '{for (i = 1; i <= NF; ++i) if ($i ~ /^code=/) print substr($i, 6)}' "$notes" | sort -n | uniq -c |
  while read -r count code; do
    printf '  %s %s: %s\n' "$code" "${note_name[$code]:-unknown}" "$count"
  done
echo "process monitor frames:"
grep -v "heartbeat" "$monlog" 2>/dev/null | sed 's/^/  /'
echo "  ($(grep -c "heartbeat" "$monlog" 2>/dev/null || echo 0) heartbeats)"
if [ -s "$wav" ]; then
  echo "sound: no sound card, written to $(dirname "$wav") (kvo.wav the last stream, kvo-NNN.wav each one before)"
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
if [ "${#left[@]}" -ne 0 ] || [ "$blocks" -ne 0 ] || [ "$sockets" -ne 0 ]; then problem "something was left behind"; fi
if [ "${#problems[@]}" -ne 0 ]; then
  printf '%s\n' "${problems[@]}" > "$root/tmp/main-job-problems"
  exit 1
fi
exit 0
