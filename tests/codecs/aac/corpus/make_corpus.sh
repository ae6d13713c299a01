#!/bin/sh
# Re-creates the fuzz corpus: a few short ADTS streams made by Debian's ffmpeg
# from synthetic signals, each prefixed by one option byte of the harness
# (0x01: ADTS framing, 16-bit interleaved; 0x05: ADTS with the two-channel limit).
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
enc() { ffmpeg -nostdin -v error -y "$@"; }
enc -f lavfi -i "sine=f=440:d=0.1:sample_rate=48000" -ac 2 -c:a aac -b:a 64k "$tmp/stereo.aac"
enc -f lavfi -i "sine=f=1000:d=0.1:sample_rate=22050" -ac 1 -c:a aac -b:a 32k "$tmp/mono.aac"
enc -f lavfi -i "anoisesrc=d=0.1:r=48000:a=0.3" -ac 2 -c:a aac -aac_pns 1 -b:a 48k "$tmp/noise.aac"
enc -f lavfi -i "aevalsrc=if(lt(mod(t\,0.05)\,0.002)\,0.8\,0)*sin(2*PI*3000*t):d=0.1:s=48000" -c:a aac -profile:a aac_main -aac_pred 1 "$tmp/clicks_main.aac"
enc -f lavfi -i "sine=f=300:d=0.08:sample_rate=48000" -af "pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0" -c:a aac -b:a 192k "$tmp/surround.aac"
for f in stereo mono noise clicks_main; do
  { printf '\001'; cat "$tmp/$f.aac"; } > "$f.bin"
done
{ printf '\005'; cat "$tmp/surround.aac"; } > surround.bin
rm -rf "$tmp"
