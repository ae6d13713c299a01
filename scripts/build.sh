#!/usr/bin/env bash
# Configures and builds one build folder: build.sh <folder> [cmake options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/toolargs/tool_args.bash"
tool_args build.sh '-D* -U* 1' "$@" <<'EOF'
usage: scripts/build.sh FOLDER [CMAKE_OPTION...]
Configures the build folder FOLDER (under the checkout) with CMake and Ninja,
then builds everything in it, one job per core.
  FOLDER          the build folder, relative to the checkout (made when missing)
  CMAKE_OPTION    -DNAME=VALUE or -UNAME, passed on to cmake
example: scripts/build.sh build-asan -DASAN=ON -DCMAKE_BUILD_TYPE=Debug
EOF
# The folder is the one operand, wherever it stands among the options.
dir='' options=()
for a in "$@"; do
  case $a in
    --) ;;
    -*) options+=("$a") ;;
    *) dir=$a ;;
  esac
done
cmake -S "$top" -B "$top/$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$top/$dir" -j "$(nproc)"
