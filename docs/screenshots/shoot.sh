#!/usr/bin/env bash
# Takes the README's screenshots from the receiver itself, as the main job
# runs it: the sample air laid out with kvo-air, the tuner's code images
# written, then under the X test rig the process-monitor daemon, pelmora
# (stand-alone, monitored) and vistrel beside it. Each picture is the whole
# screen a viewer sees (kvo-screen --composite: the broadcast's picture, the
# captions and the user interface over them):
#   scan-progress  the scan started from vistrel's scan screen, while it runs
#   player         channel 27 playing, its banner up
#   captions       the same service a little later: its captions, no banner
#   channel-list, epg-list, settings  the screens opened with the remote's keys
#   display-size   the display size screen, the picture moved and shrunk with
#                  its keys (the display places the broadcast's picture so)
#   licence        the licence view, a few lines down
#   manual-scan    the manual scan's channel list, scrolled down
#   docs/screenshots/shoot.sh [BUILD_DIR]
# KEEP=1 keeps the work folder (logs, every shot) and prints its name.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$top/tools/toolargs/tool_args.bash"
tool_args shoot.sh '0-1' "$@" <<'EOF'
usage: docs/screenshots/shoot.sh [BUILD_DIR]
Takes the README's screenshots (docs/screenshots/*.png) from the receiver
itself, as the main job runs it: the sample air laid out, the process-monitor
daemon, pelmora and vistrel under the X test rig, each picture the whole
screen a viewer sees (kvo-screen --composite). KEEP=1 keeps the work folder
(logs, every shot) and prints its name.
  BUILD_DIR   the build folder with the programs and tools (default: build)
example: KEEP=1 docs/screenshots/shoot.sh build
EOF
build=$(cd "${1:-$top/build}" && pwd)
tools=$build/tools
work=$(mktemp -d "${TMPDIR:-/tmp}/kvo-shots-XXXXXX")
trap '[ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/tmp"
KVO_TOOLS_DIR=$tools "$tools/kvo-air" "$root" >/dev/null
KVO_PLATFORM_ROOT=$root "$tools/kvo-fwgen" >/dev/null
# English texts, the HOME list, area Tokyo, captions in the first language.
"$tools/kvo-settings" --root "$root" set language=0 chdb_index=0 home_fullseg_index=0 area_index=13 \
  volume=40 caption_lang=0 >/dev/null 2>&1
"$tools/kvo-ui-run" --root "$root" -- bash -c '
  set -u
  build=$1 out=$2
  tools=$build/tools
  root=$KVO_PLATFORM_ROOT
  log=$root/tmp/pelmora.log
  pids=()
  cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
  trap cleanup EXIT
  wait_for() {  # wait_for PATTERN SECONDS
    for _ in $(seq $(( $2 * 10 ))); do grep -q "$1" "$log" 2>/dev/null && return 0; sleep 0.1; done
    return 1
  }
  shot() { "$tools/kvo-screen" --root "$root" --composite "$out/$1.png" || echo "no screenshot of $1"; }
  keys() { for k in "$@"; do xdotool key "$k"; sleep 1; done; }
  "$tools/kvo-monitord" --log "$root/tmp/kvo-monitord.log" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "$root/tmp/kvo_monitoring_active" ] && break; sleep 0.1; done
  "$build/bin/pelmora" -standalone 1 -monitor 1 >"$log" 2>&1 &
  pids+=($!)
  wait_for "\[KVO_PVL_VIDIRIZOZ_CUI_Poll\] console ready" 20 || { echo "pelmora did not start"; exit 1; }
  # The scan, from vistrel'"'"'s scan screen (the main menu behind it).
  "$tools/kvo-uiscreen" --start 268 --prev 265 >"$root/tmp/scan-screen.log" 2>&1 &
  screen=$!
  sleep 5
  keys Return
  sleep 6
  shot scan-progress
  wait_for "SearchingProgress:[0-9]*] CH([0-9]*) Progress(100)" 240 || echo "the scan did not end"
  sleep 2
  kill "$screen"; wait "$screen" 2>/dev/null
  # The player on channel 27 (the first service of the list).
  "$build/bin/vistrel" >"$root/tmp/vistrel.log" 2>&1 &
  ui=$!
  pids+=($ui)
  sleep 12
  keys Return
  sleep 2
  shot player
  # Its captions once the banner has gone (they come twice in each pass of
  # the broadcast): a shot a second, the one with the most drawn kept.
  sleep 7
  for i in 1 2 3 4 5 6 7 8; do shot "captions-$i"; sleep 1; done
  keys F3
  sleep 3
  shot channel-list
  keys Escape
  sleep 3
  keys F6
  sleep 5
  shot epg-list
  keys Escape
  sleep 3
  keys F4 Down Right Right Return
  sleep 3
  shot settings
  # Screens opened on their own (the user interface started on them, the
  # service playing on): the display size screen with the picture moved
  # (Move mode: Down, Right) and shrunk (b for Size mode, then Down), the
  # licence view a few lines down, the manual scan list scrolled down.
  kill "$ui"; wait "$ui" 2>/dev/null
  on_screen() {  # on_screen ID PREV
    "$tools/kvo-uiscreen" --start "$1" --prev "$2" >"$root/tmp/uiscreen-$1.log" 2>&1 &
    screen=$!
    sleep 8
  }
  on_screen 285 284
  keys Down Down Down Down Down Down Down Down Right Right Right Right Right Right b
  keys Down Down Down Down Down Down
  sleep 2
  shot display-size
  kill "$screen"; wait "$screen" 2>/dev/null
  on_screen 279 274
  keys Down Down
  sleep 1
  shot licence
  kill "$screen"; wait "$screen" 2>/dev/null
  on_screen 260 265
  sleep 4
  for _ in $(seq 14); do xdotool key Down; sleep 0.3; done
  sleep 2
  shot manual-scan
  kill "$screen"; wait "$screen" 2>/dev/null
' _ "$build" "$work"
# The caption shot: the one that differs most from the plain picture (the
# largest file: the captions' edges do not compress).
best=$(ls -S "$work"/captions-*.png 2>/dev/null | head -n 1 || true)
[ -n "$best" ] && cp "$best" "$work/captions.png"
for f in scan-progress player captions channel-list epg-list settings display-size licence \
  manual-scan; do
  if [ -f "$work/$f.png" ]; then
    cp "$work/$f.png" "$here/$f.png" && echo "$here/$f.png"
  else
    echo "no $f.png"
  fi
done
