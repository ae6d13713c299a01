#!/bin/sh
# Decode speed of this project's decoders beside the reference decoders, on
# one file each, in one run: two minutes of 48 kHz stereo made by ffmpeg from
# the shared source signal (AAC-LC 128 kbit/s, Layer II and Layer III
# 192 kbit/s), and the shared HE-AAC v1/v2 streams repeated to a minute.
#
# usage: tools/codec-speed/codec-speed.sh BUILD_DIR [--root DIR] [--cpu N] [--runs N]
# --cpu N pins every decoder to processor N (one core); --runs N takes the
# best of N runs of each process (default 3).
#
# Columns, in seconds of CPU time (user + system):
#   ours       decode time from kvo-adec --time (CPU time per run, no output)
#   ours proc  one whole kvo-adec process writing its WAV to /dev/null
#   ff float, ff fixed, faad, mpg123
#              one whole process of the reference decoder (ffmpeg -f null
#              with its float or fixed-point AAC decoder; faad -o /dev/null;
#              mpg123 -t), start-up included
#   ff dec     ffmpeg float's decode time: the CPU time its -benchmark line
#              gives for the stream (the run after its start-up; least of
#              --runs) less the same for the stream's first 4 KiB. The time
#              of its whole process on the 4 KiB piece (loading its libraries)
#              is larger than the decode itself on a busy machine and varies
#              by more than it, so it is not taken.
#   x ff       ours / ff dec (decode-only against ffmpeg's float decoder)
set -e
. "$(dirname "$0")/../toolargs/tool_args.bash"
tool_args codec-speed.sh '--root= --cpu= --runs=' "$@" <<'EOF'
usage: tools/codec-speed/codec-speed.sh BUILD_DIR [--root DIR] [--cpu N] [--runs N]
Decode speed of this project's decoders (build/tools/kvo-adec) beside the
reference decoders (ffmpeg, faad, mpg123), in seconds of CPU time, on two
minutes of 48 kHz stereo made by ffmpeg (AAC-LC, Layer II, Layer III) and the
shared HE-AAC v1/v2 streams repeated to a minute.
  --root DIR   the work folder; its streams are reused by a later run (default: a fresh one)
  --cpu N      pin every decoder to processor N
  --runs N     the best of N runs of each process (default 3)
example: tools/codec-speed/codec-speed.sh build --root /tmp/speed --cpu 2
EOF
build=${1:?usage: codec-speed.sh BUILD_DIR [--root DIR] [--cpu N] [--runs N]}
shift
root=
cpu=
runs=3
while [ $# -gt 0 ]; do
    case $1 in
        --root) root=$2; shift 2 ;;
        --cpu) cpu=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        *) echo "codec-speed.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[ -n "$root" ] || root=$(mktemp -d)
# Streams already made by an earlier run in the same root are reused.
here=$(cd "$(dirname "$0")" && pwd)
shared=$here/../../../shared/testdata
[ -d "$shared" ] || shared=$here/../../shared/testdata
src=$shared/aac/src48k.wav
adec=$build/tools/kvo-adec
work=$root/codec-speed
mkdir -p "$work"
ff() { ffmpeg -nostdin -v error -y "$@"; }
[ -s "$work/lc.aac" ] || ff -stream_loop -1 -i "$src" -t 120 -c:a aac -b:a 128k "$work/lc.aac"
[ -s "$work/l2.mp2" ] || ff -stream_loop -1 -i "$src" -t 120 -c:a mp2 -b:a 192k -f mp2 "$work/l2.mp2"
[ -s "$work/l3.mp3" ] || ff -stream_loop -1 -i "$src" -t 120 -c:a libmp3lame -b:a 192k "$work/l3.mp3"
for v in 1 2; do
    : > "$work/he$v.aac"
    for i in 1 2 3 4 5 6 7 8 9 10; do cat "$shared/aac/he${v}_48k_implicit.aac" >> "$work/he$v.aac"; done
done
pin=
[ -n "$cpu" ] && pin="taskset -c $cpu"
# Least user + system CPU time of $runs runs of one process, in seconds.
cputime() {
    python3 - "$runs" "$@" <<'EOF'
import os, subprocess, sys
runs, cmd = int(sys.argv[1]), sys.argv[2:]
best = None
for _ in range(runs):
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, use = os.wait4(p.pid, 0)
    if status != 0:
        print("-")
        sys.exit(0)
    t = use.ru_utime + use.ru_stime
    best = t if best is None else min(best, t)
print(f"{best:.3f}")
EOF
}
# Least user + system CPU time of $runs ffmpeg runs after its start-up, as its
# -benchmark line prints it.
ffbench() {
    best=
    i=0
    while [ $i -lt "$runs" ]; do
        t=$($pin ffmpeg -nostdin -loglevel info -benchmark -threads 1 -i "$1" -f null - 2>&1 |
            sed -n 's/^bench: utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{printf "%.3f", $1 + $2}')
        [ -n "$t" ] || { echo "-"; return; }
        best=$(echo "$t ${best:-$t}" | awk '{print ($1 < $2) ? $1 : $2}')
        i=$((i + 1))
    done
    echo "$best"
}
ours() {
    best=
    i=0
    while [ $i -lt "$runs" ]; do
        t=$($pin "$adec" --codec "$1" --time "$2" - | sed 's/.* \([0-9.]*\) s per run.*/\1/')
        best=$(echo "$t ${best:-$t}" | awk '{print ($1 < $2) ? $1 : $2}')
        i=$((i + 1))
    done
    echo "$best"
}
printf '%-16s %8s %9s %8s %8s %8s %8s %8s %8s\n' "stream" "ours" "ours proc" "ff float" \
    "ff dec" "x ff" "ff fixed" "faad" "mpg123"
for s in "AAC-LC 128k:aac:lc.aac" "HE-AAC v1 48k:aac:he1.aac" "HE-AAC v2 32k:aac:he2.aac" \
         "Layer II 192k:mp2:l2.mp2" "Layer III 192k:mp3:l3.mp3"; do
    name=${s%%:*}; rest=${s#*:}; codec=${rest%%:*}; file=$work/${rest#*:}
    o=$(ours "$codec" "$file")
    op=$(cputime $pin "$adec" --codec "$codec" "$file" /dev/null)
    head -c 4096 "$file" > "$work/start-up.tmp"
    fl=$(cputime $pin ffmpeg -nostdin -v error -threads 1 -i "$file" -f null -)
    fb=$(ffbench "$file")
    fs=$(ffbench "$work/start-up.tmp")
    rm -f "$work/start-up.tmp"
    fd=$(echo "$fb $fs" | awk '{ if ($1 == "-" || $2 == "-") printf "-"; else printf "%.3f", $1 - $2}')
    x=$(echo "$o $fd" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else printf "-" }')
    fx=-; fa=-; mp=-
    if [ "$codec" = aac ]; then
        fx=$(cputime $pin ffmpeg -nostdin -v error -threads 1 -c:a aac_fixed -i "$file" -f null -)
        command -v faad >/dev/null && fa=$(cputime $pin faad -q -o /dev/null "$file")
    else
        command -v mpg123 >/dev/null && mp=$(cputime $pin mpg123 -q -t "$file")
    fi
    printf '%-16s %8s %9s %8s %8s %8s %8s %8s %8s\n' "$name" "$o" "$op" "$fl" "$fd" "$x" "$fx" "$fa" "$mp"
done
