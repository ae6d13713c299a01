#!/usr/bin/env bash
# Takes the README's screenshots: the sample air's channels and programme
# guide written into a platform root (kvo-air, kvo-si-db), then vistrel's
# screens one by one under the X test rig beside kvo-fakesvc, each saved with
# kvo-xshot into this folder.
#   docs/screenshots/shoot.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
tools=$build/tools
work=$(mktemp -d "${TMPDIR:-/tmp}/kvo-shots-XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"
KVO_TOOLS_DIR=$tools "$tools/kvo-air" "$work/air" >/dev/null
# Each broadcast under its channel number (UHF N is channel N - 1).
for ts in "$work"/air/sim/air/*.ts; do
  khz=$(basename "$ts" .ts)
  [ "$khz" -ge 473143 ] || continue
  channel=$(( (khz - 473143) / 6000 + 13 - 1 ))
  "$tools/kvo-si-db" --root "$root" --mode play --db home --channel "$channel" "$ts" >/dev/null
done
# The guide the EPG list reads: the service copies the shown service's tables
# there when the list asks (command 149); kvo-fakesvc only answers, so the
# copy of channel 26's full-seg service is made here.
epg=$root/dev/shm/ISDBTEPG.db
if command -v sqlite3 >/dev/null && [ -f "$epg" ]; then
  sqlite3 "$epg" "INSERT OR IGNORE INTO EPG_PF SELECT * FROM EPG_PF_26_0x5C08;
                  INSERT OR IGNORE INTO EPG_Schedule SELECT * FROM EPG_Schedule_26_0x5C08;" 2>/dev/null || true
fi
# English texts, the HOME list, the first channel, area Tokyo.
"$tools/kvo-settings" --root "$root" set language=0 chdb_index=0 home_fullseg_index=0 area_index=13 volume=40 \
  >/dev/null 2>&1
"$tools/kvo-ui-run" --root "$root" -- bash -c '
  set -u
  tools=$1 out=$2
  mkfifo "$KVO_PLATFORM_ROOT/control"
  "$tools/kvo-fakesvc" --auto --alive 1000 --control "$KVO_PLATFORM_ROOT/control" >/dev/null 2>&1 &
  exec 7>"$KVO_PLATFORM_ROOT/control"
  shot() {  # name, screen, previous screen, keys...
    local name=$1 screen=$2 prev=$3
    shift 3
    "$tools/kvo-uiscreen" --start "$screen" --prev "$prev" >"$KVO_PLATFORM_ROOT/$name.log" 2>&1 &
    local pid=$!
    sleep 4
    echo "notify 125 1 4 82" >&7
    echo "notify 139 1 3 0 2" >&7
    echo "notify 130 61388 2026 12 14 20 5 0" >&7  # the sample air'"'"'s evening
    for k in "$@"; do xdotool key "$k"; sleep 1; done
    sleep 2
    "$tools/kvo-xshot" "$out/$name.png" || echo "no screenshot of $name"
    kill "$pid"; wait "$pid" 2>/dev/null || true
  }
  shot player 258 255 Return
  shot channel-list 269 265
  shot epg-list 258 255 F6
  shot channel-banner 258 255 F5
  shot main-menu 265 258
  shot settings 280 265
  shot scan-progress 268 265 Return
  echo quit >&7
' _ "$tools" "$work"
for f in player channel-list epg-list channel-banner main-menu settings scan-progress; do
  [ -f "$work/$f.png" ] && cp "$work/$f.png" "$here/$f.png" && echo "$here/$f.png"
done
