#!/bin/sh
# Makes the small fuzz corpus of the MPEG audio decoders with Debian's twolame
# and lame: a few frames each, from a generated tone.
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
python3 - "$tmp" <<'PY'
import math, struct, sys
for rate, ch in ((48000, 2), (24000, 1), (44100, 2), (8000, 1)):
    n = rate // 20
    data = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * (300 + 500 * c) * i / rate)))
                    for i in range(n) for c in range(ch))
    open(f"{sys.argv[1]}/{rate}_{ch}.raw", "wb").write(data)
PY
twolame --quiet -r -s 48000 -N 2 -m j -b 128 -p "$tmp/48000_2.raw" l2_joint_crc.mp2
twolame --quiet -r -s 24000 -N 1 -m m -b 48 "$tmp/24000_1.raw" l2_mpeg2_mono.mp2
lame --quiet -r -s 44.1 -t -m j -b 128 "$tmp/44100_2.raw" l3_joint.mp3
lame --quiet -r -s 44.1 -t -m s -b 160 --freeformat -p "$tmp/44100_2.raw" l3_free_crc.mp3
lame --quiet -r -s 8 -t -m m -b 16 "$tmp/8000_1.raw" l3_mpeg25_mono.mp3
rm -r "$tmp"
