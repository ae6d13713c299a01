#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the runs need.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tools/toolargs/tool_args.bash"
tool_args install-deps.sh '0' "$@" <<'EOF'
usage: scripts/install-deps.sh
Installs the Debian packages of scripts/packages.txt that are missing (the
build, the tests and the runs need them), with sudo when not run as root.
Nothing is done when every one is installed.
  (no option)
example: scripts/install-deps.sh
EOF
mapfile -t pkgs < <(grep -v '^\s*#' "$here/packages.txt" | sed '/^\s*$/d')
missing=()
for p in "${pkgs[@]}"; do
  # "package command": the package is needed only when the command is missing
  # (npm may come with the machine's own Node.js, which conflicts with Debian's).
  if [[ $p == *" "* ]]; then
    command -v "${p#* }" >/dev/null 2>&1 && continue
    p=${p%% *}
  fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
  else
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Installing them needs root, and sudo is not installed. As root, run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
