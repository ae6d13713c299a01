#!/usr/bin/env bash
# lay-out-licence.sh ROOT: puts the licence text the user interface's licence
# viewer shows at its place under the platform root ROOT (made when missing).
# Every root the project lays out for the user interface gets it from here.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../toolargs/tool_args.bash"
tool_args lay-out-licence.sh '' "$@" <<'EOF'
usage: tools/kvo-ui-run/lay-out-licence.sh ROOT
Puts the licence text the user interface's licence viewer shows at its place
under the platform root ROOT (kvo_gtk/etc/gpl.txt; the folders made when missing).
  ROOT   the platform root
example: tools/kvo-ui-run/lay-out-licence.sh build/run-root
EOF
root=${1:?usage: lay-out-licence.sh ROOT}
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$root/kvo_gtk/etc"
cp "$top/framework/ui/licence.txt" "$root/kvo_gtk/etc/gpl.txt"
