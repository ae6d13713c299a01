#!/usr/bin/env bash
# Main-job step: the tuner driver against the simulated demodulator. Writes the
# tuner's code images under the platform root and scans the Japanese and the
# Brazilian channel plans over the sample air.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
tools=${KVO_BUILD_DIR:-$top/build}/tools
root=${KVO_PLATFORM_ROOT:?}
KVO_PLATFORM_ROOT=$root "$tools/kvo-fwgen" >/dev/null
for country in 0 1; do
  echo "channel scan, country $country (index, channel, frequency, lock time):"
  # The driver's own log lines are left out of the listing; errors still show.
  if ! out=$("$tools/kvo-tuner" --root "$root" --country "$country" scan); then
    printf '%s\n' "$out"
    echo "kvo-tuner scan failed for country $country" >&2
    exit 1
  fi
  printf '%s\n' "$out" | grep -v '^\[ORV700\]' || true
done
