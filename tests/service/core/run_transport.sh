#!/usr/bin/env bash
# Runs a script of this folder (transport.py unless named) in a fresh platform
# root inside a namespace of its own.
#   run_transport.sh BUILD_DIR [SCRIPT]
set -euo pipefail
build=$(cd "$1" && pwd)  # absolute: the checks run tools from other folders
script=${2:-transport.py}
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d "$build/transport-root.XXXXXX")
trap 'rm -rf "$root"' EXIT
"$build/tools/kvo-netns" --root "$root" -- python3 "$here/$script" "$build" "$root"
