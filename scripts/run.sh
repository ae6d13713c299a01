#!/usr/bin/env bash
# Installs what is needed, builds what the main job runs and the developer
# tools, and runs the main job on the stand-in platform. (The test programs are
# built by scripts/test.sh.)
#   run.sh [--console] [--log-level replies|all]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The options are checked before anything is installed or built: a typo
# (--consol) is refused at once, as the main job would refuse it after the
# build.
args=("$@")
for ((i = 0; i < ${#args[@]}; ++i)); do
  case ${args[i]} in
    --console | -h | --help) ;;
    --log-level)
      case ${args[i + 1]:-} in
        replies | all) i=$((i + 1)) ;;
        *) echo "run.sh: --log-level takes replies or all, not '${args[i + 1]:-}'" >&2; exit 2 ;;
      esac ;;
    *) echo "run.sh: unknown argument '${args[i]}' (--console, --log-level replies|all; --help tells more)" >&2
       exit 2 ;;
  esac
done
for arg in "$@"; do
  case $arg in
    -h | --help)
      echo "usage: scripts/run.sh [--console] [--log-level replies|all]"
      echo "Installs the Debian packages needed, configures build/ (first run only), builds the"
      echo "main job's programs and the developer tools, and runs the main job."
      echo "  --console              after the scan, the terminal's lines go to the service's console"
      echo "  --log-level LEVEL      the console shows replies, errors and state changes (replies,"
      echo "                         the default) or every line of the service (all)"
      echo "example: ./scripts/run.sh --console"
      exit 0 ;;
  esac
done
"$top/scripts/install-deps.sh"
build=$top/build
# Configured once: later runs leave it to the build, which configures again by
# itself when a CMakeLists.txt has changed.
if [ ! -f "$build/build.ninja" ]; then
  echo "configuring the build in $build (first run: CMake looks for the compilers and packages, about a minute)"
  cmake -S "$top" -B "$build" -G Ninja >/dev/null
fi
echo "building the programs, plug-ins and tools of the main job (target main-job) and the developer tools (target kvo-tools) in $build"
cmake --build "$build" -j "$(nproc)" --target main-job kvo-tools
echo "developer tools: $build/tools (each prints what it does with --help)"
exec "$top/scripts/main-job.sh" "$@"
