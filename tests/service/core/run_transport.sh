#!/usr/bin/env bash
# Runs transport.py in a fresh platform root inside a namespace of its own.
#   run_transport.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d "$build/transport-root.XXXXXX")
trap 'rm -rf "$root"' EXIT
"$build/tools/kvo-netns" --root "$root" -- python3 "$here/transport.py" "$build" "$root"
