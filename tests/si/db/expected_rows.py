"""Prints, for every sample broadcast, the channel rows a scan of it implies:
one line per service, "kHz country sid type remote three pmt video audio caption
tsid nid area channel_index frequencies" (frequencies: how many the NIT's
terrestrial delivery descriptor lists, relay channels included). Run with PYTHONPATH at tools/kvo-broadcast and
KVO_TOOLS_DIR at the built tools."""
import glob
import os
import sys

from kvobroadcast import build, model

samples = sys.argv[1]
plan = build.channel_plan_reader(os.path.join(os.environ["KVO_TOOLS_DIR"], "kvo-chplan"))
NONE = 0x1FFF
AUDIO_TYPES = {"aac", "latm", "mp2"}
for path in sorted(glob.glob(os.path.join(samples, "*.toml"))):
    b = model.load(path, plan)
    units = round(b.frequency_khz * 7 / 1000)
    index = (units - 3312) // 42 if units >= 3312 else 0xFF
    for s in b.services:
        oneseg = s.kind == "oneseg"
        three = (s.service_id & 7) + b.remote_control_key_id * 10 + 1 + (600 if oneseg else 0)
        audio = s.audio.pid if s.audio and s.audio.codec in AUDIO_TYPES else 0xFFFF
        video = s.video.pid if s.video else NONE
        caption = s.caption.pid if s.caption else NONE
        print(b.frequency_khz, 0 if b.country == "japan" else 1, s.service_id, 192 if oneseg else 1, b.remote_control_key_id, three, s.pmt_pid,
              video, audio, caption, b.transport_stream_id, b.network_id, b.area_code, index,
              1 + len(b.relay_frequencies_khz))
