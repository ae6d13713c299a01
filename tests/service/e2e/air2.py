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

def event(event_id, start, duration, name, text, genre=0x00):
    """One [[services.events]] entry of the service above it."""
    return """
[[services.events]]
id = 0x%04X
start = %d
duration = %d
name = "%s"
text = "%s"
genre = 0x%02X
""" % (event_id, start, duration, name, text, genre)


def service(service_id, kind, name, video, audio, events, captions=None):
    """One [[services]] entry with its events (VIDEO and AUDIO as TOML inline tables)."""
    text = """
[[services]]
id = 0x%04X
kind = "%s"
name = "%s"
video = { %s }
audio = { %s }
""" % (service_id, kind, name, video, audio)
    if captions:
        text += "captions = [ %s ]\n" % captions
    return text + "".join(events)


def channel(number, tsid, name, remote_key, ts_rate, services):
    """A channel's broadcast: one TS whose network, TS and ids share NAME and TSID."""
    return """\
country = "japan"
channel = "%s"
transport_stream_id = 0x%04X
network_id = 0x%04X
network_name = "%s"
ts_name = "%s"
area_code = 0x5A5
remote_control_key_id = %d
start_time = 2027-03-02T07:30:00+09:00
duration = 6
ts_rate = %s
""" % (number, tsid, tsid, name, name, remote_key, ts_rate) + "".join(services)


MORNING = event(0x0401, -20, 60, "朝の情報", "天気と交通")

DESCRIPTIONS = {
    "second-16.toml": channel("16", 0x7FC3, "みなと放送", 4, "6_000_000", [
        service(0x6020, "fullseg", "みなと放送",
                'codec = "h264", width = 640, height = 360, fps = 29.97, bitrate = "1M", source = "testsrc"',
                'codec = "mp2", channels = 2, bitrate = "128k", frequency = 880', [MORNING]),
        service(0x61A0, "oneseg", "みなとワンセグ",
                'codec = "h264", width = 320, height = 180, fps = 15, bitrate = "200k", source = "smptebars"',
                'codec = "aac", channels = 2, bitrate = "64k", frequency = 330', [MORNING]),
    ]),
    "second-40.toml": channel("40", 0x7FC4, "やまびこテレビ", 8, "5_000_000", [
        service(0x6210, "fullseg", "やまびこテレビ",
                'codec = "mpeg2", width = 720, height = 480, fps = 29.97, bitrate = "2M", source = "smptehdbars"',
                'codec = "aac", channels = 2, bitrate = "128k", frequency = 550',
                [event(0x0501, -5, 30, "ニュース", "朝のニュース")],
                captions='{ at = 1.0, text = "やまびこの字幕です。XYZ 789" }'),
    ]),
}


def write(folder):
    os.makedirs(folder, exist_ok=True)
    for name, text in DESCRIPTIONS.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    write(sys.argv[1])
