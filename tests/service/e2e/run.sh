#!/usr/bin/env bash
# Runs e2e.py for one country in a fresh platform root with the sample air,
# inside a network and IPC namespace of its own; removes the root afterwards
# (KVO_KEEP_TEST_ROOT=1 keeps it).
#   run.sh BUILD_DIR COUNTRY
set -euo pipefail
build=$1
country=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d "$build/e2e-root-$country.XXXXXX")
cleanup() { [ "${KVO_KEEP_TEST_ROOT:-0}" = 1 ] || rm -rf "$root"; }
trap cleanup EXIT
KVO_TOOLS_DIR="$build/tools" "$build/tools/kvo-air" "$root" >/dev/null
KVO_PLATFORM_ROOT=$root "$build/tools/kvo-fwgen" >/dev/null
# The caption font: the build's copy linked in, else installed here.
font=kvo_gtk/share/fonts/DroidSansFallback_PvL.ttf
if [ -s "$build/caption-font/$font" ]; then
  mkdir -p "$(dirname "$root/$font")"
  ln -s "$build/caption-font/$font" "$root/$font"
else
  "$here/../../../scripts/install-font.sh" "$root"
fi
"$build/tools/kvo-netns" --root "$root" -- python3 "$here/e2e.py" "$build" "$root" "$country"
