#!/usr/bin/env bash
# Runs caption_loops.py in a fresh platform root holding the Brazilian sample
# broadcast (or, with "off", caption_off.py with the Japanese channels 27 and
# 21), inside a network and IPC namespace of its own; removes the root
# afterwards (KVO_KEEP_TEST_ROOT=1 keeps it). The broadcast is built once per
# build folder (kvo-air keeps its media beside it and rebuilds what changed).
#   run_caption_loops.sh BUILD_DIR [off]
set -euo pipefail
build=$(cd "$1" && pwd)  # absolute: the checks run tools from other folders
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../../tools/kvo-broadcast/samples" && pwd)
if [ "${2:-}" = off ]; then
  script=caption_off.py
  air_root=$build/caption-off-air
  airs="japan-27.toml japan-21.toml"
else
  script=caption_loops.py
  air_root=$build/caption-loops-air
  airs=brazil-07.toml
fi
mkdir -p "$air_root/samples"
for air in $airs; do ln -sfn "$samples/$air" "$air_root/samples/$air"; done
(
  flock 9
  KVO_TOOLS_DIR="$build/tools" "$build/tools/kvo-air" "$air_root" --samples "$air_root/samples" >/dev/null
) 9>"$air_root/.lock"
root=$(mktemp -d "$build/${script%.py}-root.XXXXXX")
cleanup() { [ "${KVO_KEEP_TEST_ROOT:-0}" = 1 ] || rm -rf "$root"; }
trap cleanup EXIT
mkdir -p "$root/sim/air"
cp "$air_root"/sim/air/*.ts "$root/sim/air/"
KVO_PLATFORM_ROOT=$root "$build/tools/kvo-fwgen" >/dev/null
font=kvo_gtk/share/fonts/DroidSansFallback_PvL.ttf
if [ -s "$build/caption-font/$font" ]; then
  mkdir -p "$(dirname "$root/$font")"
  ln -s "$build/caption-font/$font" "$root/$font"
else
  "$here/../../../scripts/install-font.sh" "$root"
fi
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$build/tools/kvo-netns" --root "$root" -- "$python" "$here/$script" "$build" "$root"
