#!/usr/bin/env bash
# Runs a command in network and IPC namespaces of its own (loopback up), so the
# service's fixed UDP ports and shared-memory key do not meet another run's.
# No root needed: kvo-netns maps the caller into a user namespace.
#   scripts/in-netns.sh [--root DIR] [--] COMMAND [ARG...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/toolargs/tool_args.bash"
tool_args in-netns.sh '--root= + 1-' "$@" <<'EOF'
usage: scripts/in-netns.sh [--root DIR] [--] COMMAND [ARG...]
Runs COMMAND in network and IPC namespaces of its own with the loopback
interface up, so the service's fixed UDP ports and shared-memory key do not meet
another run's (no root needed: build/tools/kvo-netns maps the caller into a user
namespace).
  --root DIR   the platform root the command runs with (an existing folder)
  COMMAND      the command, with its own arguments
example: scripts/in-netns.sh --root build/run-root -- build/bin/pelmora -standalone 1
EOF
exec "${KVO_BUILD_DIR:-$top/build}/tools/kvo-netns" "$@"
