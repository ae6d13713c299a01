#!/usr/bin/env bash
# Configures and builds one build folder: build.sh <folder> [cmake options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/toolargs/tool_args.bash"
tool_args build.sh '-D* -U*' "$@" <<'EOF'
usage: scripts/build.sh FOLDER [CMAKE_OPTION...]
Configures the build folder FOLDER (under the checkout) with CMake and Ninja,
then builds everything in it, one job per core.
  FOLDER          the build folder, relative to the checkout (made when missing)
  CMAKE_OPTION    -DNAME=VALUE or -UNAME, passed on to cmake
example: scripts/build.sh build-asan -DASAN=ON -DCMAKE_BUILD_TYPE=Debug
EOF
dir=$1; shift
cmake -S "$top" -B "$top/$dir" -G Ninja "$@" >/dev/null
cmake --build "$top/$dir" -j "$(nproc)"
