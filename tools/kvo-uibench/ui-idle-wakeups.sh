#!/bin/bash
# ui-idle-wakeups.sh [--seconds S] [--settle S] [--alone] [-- CMD...]
#
# vistrel's wake-ups at idle on the player screen: in the X rig of kvo-ui-run,
# vistrel runs beside kvo-fakesvc --auto (or --alone), is left S seconds to
# settle (default 12: the start time-out and the tune wait), then every
# thread's context switches (voluntary and not, from /proc/<pid>/task/*/status)
# are counted over S seconds (default 10). Prints wake-ups per second for each
# thread (name and id) and for the process, and the process's CPU time (in
# clock ticks, so coarse over a short span). CMD replaces vistrel.
# Run from the build's tools folder (build/tools/ui-idle-wakeups.sh).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
seconds=10 settle=12 alone=0 cmd=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --settle) settle="$2"; shift 2 ;;
    --alone) alone=1; shift ;;
    --) shift; cmd=("$@"); break ;;
    -h | --help)
      cat <<'EOF'
usage: ui-idle-wakeups.sh [--seconds S] [--settle S] [--alone] [-- CMD...]
vistrel's wake-ups at idle on the player screen, in the X rig of kvo-ui-run,
beside kvo-fakesvc --auto: after the settle time, every thread's context
switches are counted over S seconds. Prints wake-ups per second for each thread
and for the process, and the process's CPU time. Run from the build's tools folder.
  --seconds S   the span counted (default 10)
  --settle S    seconds left to settle first (default 12)
  --alone       without kvo-fakesvc
  -- CMD...     run CMD in place of vistrel
example: build/tools/ui-idle-wakeups.sh --seconds 20
EOF
      exit 0 ;;
    *) echo "ui-idle-wakeups.sh: unknown argument $1 (ui-idle-wakeups.sh --help tells the options)" >&2
       echo "usage: ui-idle-wakeups.sh [--seconds S] [--settle S] [--alone] [-- CMD...]" >&2; exit 2 ;;
  esac
done
[ ${#cmd[@]} -gt 0 ] || cmd=("$here/../bin/vistrel")
for t in "$here/kvo-ui-run" "$here/kvo-fakesvc" "${cmd[0]}"; do
  [ -x "$t" ] || { echo "ui-idle-wakeups.sh: $t is not built" >&2; exit 1; }
done

if [ -z "${KVO_UIBENCH_INSIDE:-}" ]; then
  opts=(--seconds "$seconds" --settle "$settle")
  [ $alone -eq 1 ] && opts+=(--alone)
  exec "$here/kvo-ui-run" -- env KVO_UIBENCH_INSIDE=1 "$0" "${opts[@]}" -- "${cmd[@]}"
fi

root=$KVO_PLATFORM_ROOT
pids=()
trap '[ ${#pids[@]} -eq 0 ] || { kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; }' EXIT
if [ $alone -eq 0 ]; then
  "$here/kvo-fakesvc" --auto >"$root/svc.log" 2>&1 &
  pids+=($!)
  sleep 0.3
fi
"${cmd[@]}" >"$root/ui.log" 2>&1 &
ui=$!
pids+=($ui)
sleep "$settle"
kill -0 "$ui" 2>/dev/null || { echo "ui-idle-wakeups.sh: ${cmd[0]} ended:" >&2; tail -n 5 "$root/ui.log" >&2; exit 1; }

# "tid name switches" for every thread of the process.
sample() {
  local t n v nv
  for t in /proc/"$ui"/task/*; do
    n=$(cat "$t/comm" 2>/dev/null) || continue
    v=$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$t/status" 2>/dev/null)
    nv=$(sed -n 's/^nonvoluntary_ctxt_switches:[[:space:]]*//p' "$t/status" 2>/dev/null)
    [ -n "$v" ] && echo "${t##*/} ${n// /_} $((v + nv))"
  done
}
# CPU time of the process in clock ticks (user + system).
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$ui/stat"; }
before=$(sample)
cpu0=$(ticks)
start=$(date +%s.%N)
sleep "$seconds"
after=$(sample)
cpu1=$(ticks)
end=$(date +%s.%N)
awk -v t0="$start" -v t1="$end" -v before="$before" -v cpu=$((cpu1 - cpu0)) -v hz="$(getconf CLK_TCK)" '
  BEGIN {
    span = t1 - t0
    n = split(before, lines, "\n")
    for (i = 1; i <= n; i++) { split(lines[i], f, " "); seen[f[1]] = f[3] }
    printf "%-8s %-18s %10s\n", "tid", "thread", "wakeups/s"
  }
  {
    d = $3 - (($1 in seen) ? seen[$1] : 0)
    total += d
    printf "%-8s %-18s %10.1f\n", $1, $2, d / span
  }
  END {
    printf "total %.1f wake-ups/s over %.1f s\n", total / span, span
    printf "cpu %.2f %% of a core\n", 100 * cpu / hz / span
  }
' <<<"$after"
