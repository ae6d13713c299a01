#!/bin/sh
# Checksums of a full decode of every shared test stream (and of the long
# streams codec-speed.sh makes, when present), in 16- and 24-bit output, for
# proving that a change to a decoder leaves every output sample as it was:
# run before and after, then diff the two lists.
#
# usage: tools/codec-speed/codec-md5.sh BUILD_DIR [SPEED_WORK_DIR] > list
. "$(dirname "$0")/../toolargs/tool_args.bash"
tool_args codec-md5.sh '' "$@" <<'EOF'
usage: tools/codec-speed/codec-md5.sh BUILD_DIR [SPEED_WORK_DIR] > list
Checksums of a full decode (build/tools/kvo-adec) of every shared test stream,
and of the long streams codec-speed.sh makes when SPEED_WORK_DIR names their
folder, in 16- and 24-bit output: run before and after a change to a decoder,
then diff the two lists.
  BUILD_DIR        the build folder
  SPEED_WORK_DIR   the folder of codec-speed.sh's streams (its --root DIR/codec-speed)
example: tools/codec-speed/codec-md5.sh build > before.txt
EOF
build=${1:?usage: codec-md5.sh BUILD_DIR [SPEED_WORK_DIR]}
extra=$2
here=$(cd "$(dirname "$0")" && pwd)
shared=$here/../../../shared/testdata
[ -d "$shared" ] || shared=$here/../../shared/testdata
adec=$build/tools/kvo-adec
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
one() { # codec file options...
    c=$1; f=$2; shift 2
    "$adec" --codec "$c" "$@" "$f" "$tmp/out.wav" >/dev/null 2>&1
    rc=$?
    printf '%s %s %s rc=%s %s\n' "$c" "$(basename "$f")" "$*" "$rc" "$(md5sum < "$tmp/out.wav" 2>/dev/null | cut -c1-32)"
    rm -f "$tmp/out.wav"
}
src=$here/../..
for f in "$shared"/aac/*.aac "$shared"/aac/*.latm "$src"/tests/codecs/aac/fixtures/*.aac \
         "$src"/tests/codecs/aac/corpus/*.bin ${extra:+"$extra"/*.aac}; do
    [ -f "$f" ] || continue
    case $f in *.latm) fr="--framing loas" ;; *) fr="" ;; esac
    for o in "" "--bits 24" "--limit2" "--upsample" "--mono-to-stereo"; do
        one aac "$f" $fr $o
    done
done
for f in "$shared"/mpeg-audio/*.bit "$shared"/aac/*.mp3 "$src"/tests/codecs/mpa/corpus/* ${extra:+"$extra"/*.mp2 "$extra"/*.mp3}; do
    [ -f "$f" ] || continue
    for c in mp2 mp3; do
        one $c "$f"
        one $c "$f" --bits 24
    done
done
