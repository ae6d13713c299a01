#!/usr/bin/env bash
# The main job's checks seen to fail where they must: a tone with a break of
# 60 ms (more than one AAC frame) against the same tone whole, a break within
# and beyond what the broadcast's own sound holds, a tone at the
# wrong frequency, no sound at all, a screen the same as the one before and a
# mostly black one; and the console relay's default filter.
set -uo pipefail
tools=${KVO_TOOLS_DIR:?}
. "${KVO_SOURCE_DIR:?}/scripts/main-job.d/checks.bash"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
expect() {  # expect ok|fail WHAT COMMAND...: the check's status and its line
  local want=$1 what=$2 out status
  shift 2
  out=$("$@"); status=$?
  if { [ "$want" = ok ] && [ $status -ne 0 ]; } || { [ "$want" = fail ] && [ $status -eq 0 ]; }; then
    echo "FAILED: $what: expected $want, got status $status: $out"
    failures=$((failures + 1))
  else
    echo "ok: $what${out:+: $out}"
  fi
}

# tone.py FILE HZ SECONDS [GAP_AT GAP_SECONDS]: a 16-bit stereo 48 kHz WAV of
# a tone, silent for the gap (a second of silence leads in, as before a
# service's first sound).
cat > "$dir/tone.py" <<'PY'
import array, math, sys, wave
path, hz, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
gap_at = float(sys.argv[4]) if len(sys.argv) > 4 else -1
gap = float(sys.argv[5]) if len(sys.argv) > 5 else 0
rate = 48000
frames = array.array("h")
for i in range(int((seconds + 1) * rate)):
    t = i / rate - 1
    on = t >= 0 and not (gap_at <= t < gap_at + gap)
    v = int(8000 * math.sin(2 * math.pi * hz * t)) if on else 0
    frames.extend((v, v))
w = wave.open(path, "wb")
w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
w.writeframes(frames.tobytes())  # little-endian hosts
w.close()
PY
py=${PYTHON:-python3}
"$py" "$dir/tone.py" "$dir/whole.wav" 440 3
"$py" "$dir/tone.py" "$dir/gap.wav" 440 3 1.5 0.06
"$py" "$dir/tone.py" "$dir/short-gap.wav" 440 3 1.5 0.015
"$py" "$dir/tone.py" "$dir/other.wav" 660 3
"$py" "$dir/tone.py" "$dir/silent.wav" 440 0
info() { "$tools/kvo-wavinfo" --gaps "$1" | sed 's/^[^:]*: //'; }

frame=0.0214  # one AAC frame at 48 kHz
expect ok "a whole tone" check_sound "whole" "$(info "$dir/whole.wav")" 440 $frame
expect ok "a break shorter than a frame" check_sound "short gap" "$(info "$dir/short-gap.wav")" 440 $frame
expect fail "a 60 ms break" check_sound "gap" "$(info "$dir/gap.wav")" 440 $frame
case $(check_sound "channel 27" "$(info "$dir/gap.wav")" 440 $frame) in
  "channel 27: the sound breaks for 0.060 s at 2.50 s"*) echo "ok: the break's length and place" ;;
  *) echo "FAILED: the break's line: $(check_sound "channel 27" "$(info "$dir/gap.wav")" 440 $frame)"
     failures=$((failures + 1)) ;;
esac
expect fail "the wrong tone" check_sound "other" "$(info "$dir/other.wav")" 440 $frame
expect ok "a sound of no single tone" check_sound "other" "$(info "$dir/other.wav")" - $frame
# A sound whose broadcast itself is quiet for 50 ms: a break up to that and
# one frame is its own, a longer one is not.
expect ok "a break within the broadcast's own quiet" check_sound "own" "$(info "$dir/gap.wav")" - $frame 0.05
expect fail "a break beyond the broadcast's own quiet" check_sound "own" "$(info "$dir/gap.wav")" - $frame 0.03
expect fail "no sound" check_sound "silent" "$(info "$dir/silent.wav")" 440 $frame

# Screens: the same bytes as the one before, mostly black, or a picture.
printf 'first' > "$dir/a.png"
printf 'first' > "$dir/b.png"
printf 'second' > "$dir/c.png"
expect fail "a screen unchanged since the last" check_shot scan "$dir/b.png" "$dir/a.png" 60.8
expect fail "a mostly black screen" check_shot ch27 "$dir/c.png" "$dir/a.png" 97.5
expect ok "a new picture" check_shot ch27 "$dir/c.png" "$dir/a.png" 11.4
expect ok "the first screen" check_shot start "$dir/a.png" "" 60.8
# The picture under the user interface: a banner over black passes the whole
# screen's measure (79% black) but not this one; a 4:3 picture between bars
# (25% black) is a picture.
expect fail "a banner over a black picture" check_shot ch27 "$dir/c.png" "$dir/a.png" 79.0 96.4
expect ok "a picture under the banner" check_shot ch27 "$dir/c.png" "$dir/a.png" 12.0 3.5
expect ok "a 4:3 picture between bars" check_shot ch27-611 "$dir/c.png" "$dir/a.png" 30.2 25.0

# black_share through kvo-imgcheck on pictures with a known black share.
cat > "$dir/png.py" <<'PY'
import struct, sys, zlib
path, w, h, black_cols = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rows = b"".join(b"\0" + b"".join(b"\0\0\0" if x < black_cols else b"\xc0\x40\x20" for x in range(w))
                for _ in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
if [ -x "$tools/kvo-imgcheck" ]; then
  for black_cols in 0 16 40 64; do
    "$py" "$dir/png.py" "$dir/share.png" 64 36 "$black_cols"
    got=$(black_share "$tools/kvo-imgcheck" "$dir/share.png" 64 36)
    want=$(awk -v c="$black_cols" 'BEGIN { printf "%.1f", 100 * c / 64 }')
    if [ "$got" = "$want" ]; then
      echo "ok: black share $got%"
    else
      echo "FAILED: black share of a picture $want% black: got '$got'"
      failures=$((failures + 1))
    fi
  done
else
  echo "FAILED: kvo-imgcheck is not built ($tools)"
  failures=$((failures + 1))
fi

# The console relay at its default level: replies, errors and state changes.
# Each command's reply is shown: getsignal's line and the date in info's frame
# among them.
for line in ">>[CUI] unknown command 'foo': type 'help' for the commands" \
            "[KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Show:1235] " \
            "[ALSA] Underrun" " No Service Channel " "[TUNER] state SCANNING -> READY" \
            "[VIDIRIZOZ] Tuner Signal Strength [100][100][0][72] " \
            "[VIDIRIZOZ] Set Channel DB Index[1] " \
            "[KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Info:1304] " \
            "                              CURRENT CHANNEL INFO                                 " \
            "===================================================================================" \
            "[DATE] 2026/12/16 21: 5: 0 " \
            "[ISDBT] !!!!!! No Service Channel !!!!!!!!!! "; do
  expect ok "shown: $line" console_line_shown "$line"
done
for line in "[KVO_PVL_VIDIRIZOZ_UI_PROCESS_Thread] TID(12) " "[VDEC] frame 1234 pts 5678" \
            "SetDB_Basic_Handle!!!!!" "power off orv700!!"; do
  expect fail "held back: $line" console_line_shown "$line"
done

# The labels of a reply's numbers: a line of the console's own after the
# service's line, which stays as it is; none for a line with labels.
labels_case() {  # labels_case LINE EXPECTED
  local got
  got=$(console_line_labels "$1")
  if [ "$got" = "$2" ]; then
    echo "ok: labels of '$1'${got:+: $got}"
  else
    echo "FAILED: labels of '$1': got '$got', expected '$2'"
    failures=$((failures + 1))
  fi
}
labels_case "[VIDIRIZOZ] Tuner Signal Strength [100][100][0][72] " \
  ">> signal strength: one-seg layer 100, full-seg layers 100, signal details 0 (not read), details size 72 bytes"
labels_case "[VIDIRIZOZ] Tuner Signal Strength [-1][87][0][72] " \
  ">> signal strength: one-seg layer -1 (no one-seg layer), full-seg layers 87, signal details 0 (not read), details size 72 bytes"
labels_case "[VIDIRIZOZ] Tuner Signal Strength [0][0][0][0] " \
  ">> signal strength: one-seg layer 0, full-seg layers 0, signal details 0 (not read), details size 0 (nothing tuned: no signal measured)"
labels_case "[VIDIRIZOZ] GetCountryCodeInfo : [0] " ">> country code: 0 (Japan)"
labels_case "[VIDIRIZOZ] Set Channel DB Index[1] " ""
labels_case "[KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Show:1235] " ""

[ $failures -eq 0 ] && echo "all checks behave" || echo "$failures failed"
[ $failures -eq 0 ]
