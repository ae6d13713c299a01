#!/bin/bash
# ui-first-frame.sh [--runs N] [--load N] [--also PROG] [--map] [-- CMD...]
#
# vistrel's first frame against a minimal GTK 2 window: the milliseconds from
# exec to the first top-level window's first frame drawn and settled (its
# pixels last changed then and stayed for 400 ms; kvo-firstmap), or with --map
# to the window's map only, in the X rig of
# kvo-ui-run, in N pairs (default 15) whose order alternates, after one
# unmeasured start of each (font and picture caches). Prints each pair, the
# medians and their ratio. --load N keeps N busy loops running meanwhile.
# CMD replaces vistrel (another build of it, for before/after figures).
# --also PROG starts a second build (the one before a change) in every run as
# well, the three in a rotating order, and prints its median and ratio too:
# before and after measured side by side under the same load.
# The rig's platform root is made under $TMPDIR (default /tmp): with
# TMPDIR=/dev/shm it is in memory, as the device's /proc and /tmp are. The
# stand-ins write their files under the root only when the text changes, so
# the measured starts (after the first one) rewrite none of them.
# Run from the build's tools folder (build/tools/ui-first-frame.sh).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
runs=15 load=0 also="" metric=frame cmd=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --load) load="$2"; shift 2 ;;
    --also) also="$2"; shift 2 ;;
    --map) metric=map; shift ;;
    --) shift; cmd=("$@"); break ;;
    -h | --help)
      cat <<'EOF'
usage: ui-first-frame.sh [--runs N] [--load N] [--also PROG] [--map] [-- CMD...]
vistrel's first frame against a minimal GTK 2 window (kvo-gtk-minimal), in the
X rig of kvo-ui-run: the milliseconds from exec to the first top-level window's
first frame drawn and settled (kvo-firstmap), in N pairs whose order alternates,
after one unmeasured start of each. Prints each pair, the medians and their
ratio. Run from the build's tools folder.
  --runs N      pairs measured (default 15)
  --load N      keep N busy loops running meanwhile
  --also PROG   a second build (the one before a change) measured in every run too
  --map         time to the window's map only, not its first frame
  -- CMD...     run CMD in place of vistrel
example: build/tools/ui-first-frame.sh --runs 9 --load 2
EOF
      exit 0 ;;
    *) echo "ui-first-frame.sh: unknown argument $1 (ui-first-frame.sh --help tells the options)" >&2
       echo "usage: ui-first-frame.sh [--runs N] [--load N] [--also PROG] [--map] [-- CMD...]" >&2; exit 2 ;;
  esac
done
[ ${#cmd[@]} -gt 0 ] || cmd=("$here/../bin/vistrel")
for t in "$here/kvo-ui-run" "$here/kvo-firstmap" "$here/kvo-gtk-minimal" "${cmd[0]}" ${also:+"$also"}; do
  [ -x "$t" ] || { echo "ui-first-frame.sh: $t is not built" >&2; exit 1; }
done

if [ -z "${KVO_UIBENCH_INSIDE:-}" ]; then
  exec "$here/kvo-ui-run" -- env KVO_UIBENCH_INSIDE=1 "$0" --runs "$runs" --load "$load" \
    ${also:+--also "$also"} $([ "$metric" = map ] && echo --map) -- "${cmd[@]}"
fi

busy=()
for ((i = 0; i < load; i++)); do
  (while :; do :; done) &
  busy+=($!)
done
trap '[ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null' EXIT

log="$KVO_PLATFORM_ROOT/first-frame.log"
one() {  # one start: prints the milliseconds to the settled first frame (or the map)
  "$here/kvo-firstmap" --log "$log" -- "$@" | sed -n "s/^${metric}_ms=//p"
}
one "${cmd[@]}" >/dev/null
one "$here/kvo-gtk-minimal" >/dev/null
[ -z "$also" ] || one "$also" >/dev/null
ours=() mini=() other=()
if [ -z "$also" ]; then
  printf '%4s %10s %10s\n' run ours_ms minimal_ms
else
  printf '%4s %10s %10s %10s\n' run ours_ms also_ms minimal_ms
fi
for ((r = 0; r < runs; r++)); do
  a="" b="" c=""
  if [ -z "$also" ]; then
    if ((r % 2 == 0)); then
      a=$(one "${cmd[@]}"); b=$(one "$here/kvo-gtk-minimal")
    else
      b=$(one "$here/kvo-gtk-minimal"); a=$(one "${cmd[@]}")
    fi
    printf '%4d %10s %10s\n' "$r" "${a:-none}" "${b:-none}"
  else
    for ((k = 0; k < 3; k++)); do
      case $(((r + k) % 3)) in
        0) a=$(one "${cmd[@]}") ;;
        1) c=$(one "$also") ;;
        2) b=$(one "$here/kvo-gtk-minimal") ;;
      esac
    done
    printf '%4d %10s %10s %10s\n' "$r" "${a:-none}" "${c:-none}" "${b:-none}"
  fi
  [ -n "$a" ] && ours+=("$a")
  [ -n "$b" ] && mini+=("$b")
  [ -n "$c" ] && other+=("$c")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {if (NR==0) print "none"; else if (NR%2) print v[(NR+1)/2]; else printf "%.1f\n", (v[NR/2]+v[NR/2+1])/2}'; }
m_ours=$(median "${ours[@]}")
m_mini=$(median "${mini[@]}")
echo "median (${metric}): ours ${m_ours} ms, minimal GTK 2 window ${m_mini} ms ($(basename "${cmd[0]}"), ${#ours[@]}/${runs} runs, load ${load})"
awk -v a="$m_ours" -v b="$m_mini" 'BEGIN { if (b > 0) printf "ratio: %.2f\n", a / b }'
if [ -n "$also" ]; then
  m_other=$(median "${other[@]}")
  echo "median (also): ${m_other} ms ($also, ${#other[@]}/${runs} runs)"
  awk -v a="$m_other" -v b="$m_mini" 'BEGIN { if (b > 0) printf "ratio (also): %.2f\n", a / b }'
fi
