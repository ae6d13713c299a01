#!/usr/bin/env python3
"""A second air for the end-to-end test, unlike the sample in every name.

  air2.py DIR      writes its broadcast descriptions (kvo-broadcast TOML) into DIR

Two Japanese channels that the sample does not use, with their own TS,
network and service ids, names, remote keys and codecs; small pictures and
six seconds of stream so that it builds and scans quickly:
- UHF 16: a full-seg service (H.264, MPEG audio Layer II 880 Hz) and its
  one-seg partner (H.264, AAC in ADTS 330 Hz);
- UHF 40: a full-seg service alone (MPEG-2, AAC 550 Hz) with a caption.
"""
import os
import sys

# The full-seg service whose picture and caption are checked, by its TS ID.
PICTURE_TSID = 0x7FC4

# (channel number as the database keeps it, service type) -> the tone its
# sound carries. The database numbers Japanese UHF channel N as N - 1.
TONES = {(15, 1): 880, (15, 192): 330, (39, 1): 550}

DESCRIPTIONS = {
    "second-16.toml": """\
country = "japan"
channel = "16"
transport_stream_id = 0x7FC3
network_id = 0x7FC3
network_name = "みなと放送"
ts_name = "みなと放送"
area_code = 0x5A5
remote_control_key_id = 4
start_time = 2027-03-02T07:30:00+09:00
duration = 6
ts_rate = 6_000_000

[[services]]
id = 0x6020
kind = "fullseg"
name = "みなと放送"
video = { codec = "h264", width = 640, height = 360, fps = 29.97, bitrate = "1M", source = "testsrc" }
audio = { codec = "mp2", channels = 2, bitrate = "128k", frequency = 880 }

[[services.events]]
id = 0x0401
start = -20
duration = 60
name = "朝の情報"
text = "天気と交通"
genre = 0x00

[[services]]
id = 0x61A0
kind = "oneseg"
name = "みなとワンセグ"
video = { codec = "h264", width = 320, height = 180, fps = 15, bitrate = "200k", source = "smptebars" }
audio = { codec = "aac", channels = 2, bitrate = "64k", frequency = 330 }

[[services.events]]
id = 0x0401
start = -20
duration = 60
name = "朝の情報"
text = "天気と交通"
genre = 0x00
""",
    "second-40.toml": """\
country = "japan"
channel = "40"
transport_stream_id = 0x7FC4
network_id = 0x7FC4
network_name = "やまびこテレビ"
ts_name = "やまびこテレビ"
area_code = 0x5A5
remote_control_key_id = 8
start_time = 2027-03-02T07:30:00+09:00
duration = 6
ts_rate = 5_000_000

[[services]]
id = 0x6210
kind = "fullseg"
name = "やまびこテレビ"
video = { codec = "mpeg2", width = 720, height = 480, fps = 29.97, bitrate = "2M", source = "smptehdbars" }
audio = { codec = "aac", channels = 2, bitrate = "128k", frequency = 550 }
captions = [ { at = 1.0, text = "やまびこの字幕です。XYZ 789" } ]

[[services.events]]
id = 0x0501
start = -5
duration = 30
name = "ニュース"
text = "朝のニュース"
genre = 0x00
""",
}


def write(folder):
    os.makedirs(folder, exist_ok=True)
    for name, text in DESCRIPTIONS.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    write(sys.argv[1])
