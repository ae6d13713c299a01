#!/usr/bin/env bash
# Installs the caption and UI font under a platform root: Debian's VL Gothic
# with the private-use additional symbols mapped to the glyphs of their
# reference text (tools/gen-caption-font), at the system's font path
# "/kvo_gtk/share/fonts/DroidSansFallback_PvL.ttf". The run script, the tests
# and the UI rig all install it this way. Nothing is done when the installed
# file is newer than its sources. Exit 77 when fonts-vlgothic or
# python3-fonttools is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/toolargs/tool_args.bash"
tool_args install-font.sh '1' "$@" <<'EOF'
usage: scripts/install-font.sh PLATFORM_ROOT
Installs the caption and user interface font under a platform root: Debian's
VL Gothic with the private-use additional symbols mapped to the glyphs of their
reference text, at kvo_gtk/share/fonts/DroidSansFallback_PvL.ttf. Nothing is
done when the installed file is newer than its sources; status 77 when
fonts-vlgothic or python3-fonttools is missing.
  PLATFORM_ROOT   the platform root
example: scripts/install-font.sh build/run-root
EOF
root=${1:?usage: install-font.sh PLATFORM_ROOT}
out="$root/kvo_gtk/share/fonts/DroidSansFallback_PvL.ttf"
gen="$top/tools/gen-caption-font/gen_caption_font.py"
src=/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf
ref="$top/captions/text/arib_addsym_reference.h"
if [ -s "$out" ] && [ "$out" -nt "$gen" ] && [ "$out" -nt "$src" ] && [ "$out" -nt "$ref" ]; then
  exit 0
fi
# Debian's python3-fonttools lives beside the system interpreter.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
mkdir -p "$(dirname "$out")"
exec "$python" "$gen" --source "$src" --reference "$ref" "$out"
