#!/usr/bin/env bash
# Runs a command in network and IPC namespaces of its own (loopback up), so the
# service's fixed UDP ports and shared-memory key do not meet another run's.
# No root needed: kvo-netns maps the caller into a user namespace.
#   scripts/in-netns.sh [--root DIR] [--] COMMAND [ARG...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exec "${KVO_BUILD_DIR:-$top/build}/tools/kvo-netns" "$@"
