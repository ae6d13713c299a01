#!/usr/bin/env bash
# Runs e2e.py for one country in a fresh platform root with the sample air (or,
# with "air2", the second air that air2.py describes), inside a network and IPC
# namespace of its own; removes the root afterwards (KVO_KEEP_TEST_ROOT=1
# keeps it).
#   run.sh BUILD_DIR COUNTRY [air2]
set -euo pipefail
build=$(cd "$1" && pwd)  # absolute: the checks run tools from other folders
country=$2
air=${3:-sample}
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d "$build/e2e-root-$country-$air.XXXXXX")
cleanup() { [ "${KVO_KEEP_TEST_ROOT:-0}" = 1 ] || rm -rf "$root"; }
trap cleanup EXIT
# Debian's Python (with python3-numpy) even when another one comes first.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
if [ "$air" = air2 ]; then
  "$python" "$here/air2.py" "$root/air2"
  KVO_TOOLS_DIR="$build/tools" "$build/tools/kvo-air" "$root" --samples "$root/air2" >/dev/null
else
  KVO_TOOLS_DIR="$build/tools" "$build/tools/kvo-air" "$root" >/dev/null
fi
KVO_PLATFORM_ROOT=$root "$build/tools/kvo-fwgen" >/dev/null
# The caption font: the build's copy linked in, else installed here.
font=kvo_gtk/share/fonts/DroidSansFallback_PvL.ttf
if [ -s "$build/caption-font/$font" ]; then
  mkdir -p "$(dirname "$root/$font")"
  ln -s "$build/caption-font/$font" "$root/$font"
else
  "$here/../../../scripts/install-font.sh" "$root"
fi
# The checks know where each broadcast's captions, tones and repeat fall from
# its start: every tune plays the broadcast from its start, not where the
# live air has it.
export KVO_AIR_FROM_START=1
"$build/tools/kvo-netns" --root "$root" -- "$python" "$here/e2e.py" "$build" "$root" "$country" \
  $([ "$air" = air2 ] && echo air2)
