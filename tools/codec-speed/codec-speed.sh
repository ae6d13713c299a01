#!/bin/sh
# Decode speed of this project's decoders beside the reference decoders, on
# one file each, in one run: two minutes of 48 kHz stereo made by ffmpeg from
# the shared source signal (AAC-LC 128 kbit/s, Layer II and Layer III
# 192 kbit/s), and the shared HE-AAC v1/v2 streams repeated to a minute.
#
# usage: tools/codec-speed/codec-speed.sh BUILD_DIR [--root DIR]
# Ours: decode time from kvo-adec --time (CPU time per run), and the user time
# of one whole kvo-adec process writing its WAV to /dev/null. Peers: user CPU time of one process
# (ffmpeg -f null, with its fixed-point decoder for AAC; faad -o /dev/null;
# mpg123 -t), start-up included.
set -e
build=${1:?usage: codec-speed.sh BUILD_DIR [--root DIR]}
shift
root=$(mktemp -d)
[ "$1" = "--root" ] && root=$2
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
user() { /usr/bin/time -f %U "$@" 2>&1 >/dev/null | tail -1; }
ours() { "$adec" --codec "$1" --time "$2" - | sed 's/.* \([0-9.]*\) s per run.*/\1/'; }
printf '%-24s %10s %10s %10s %10s %10s\n' "stream" "ours (s)" "ours proc" "ffmpeg" "faad" "mpg123"
for s in "AAC-LC 128k:aac:lc.aac" "HE-AAC v1 48k:aac:he1.aac" "HE-AAC v2 32k:aac:he2.aac" \
         "Layer II 192k:mp2:l2.mp2" "Layer III 192k:mp3:l3.mp3"; do
    name=${s%%:*}; rest=${s#*:}; codec=${rest%%:*}; file=$work/${rest#*:}
    o=$(ours "$codec" "$file")
    op=$(user "$adec" --codec "$codec" "$file" /dev/null)
    dec=
    [ "$codec" = aac ] && dec="-c:a aac_fixed"
    f=$(user ffmpeg -nostdin -v error $dec -i "$file" -f null -)
    fa=-; mp=-
    [ "$codec" = aac ] && command -v faad >/dev/null && fa=$(user faad -q -o /dev/null "$file")
    [ "$codec" != aac ] && command -v mpg123 >/dev/null && mp=$(user mpg123 -q -t "$file")
    printf '%-24s %10s %10s %10s %10s %10s\n' "$name" "$o" "$op" "$f" "$fa" "$mp"
done
