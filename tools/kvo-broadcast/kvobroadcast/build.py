"""One broadcast: tables, captions, audio and video, multiplexed."""
import datetime as dt
import math
import os
import subprocess
from fractions import Fraction

from . import media, mux, psi, tables
from .model import Broadcast

# Repetition intervals (seconds) of the tables.
INTERVALS = {"pat": 0.1, "pmt": 0.1, "nit": 1.0, "sdt": 1.0, "eit_pf": 1.0, "eit_sched": 2.0, "tot": 5.0,
             "bit": 2.0, "cdt": 2.0}


def resolve_audio_files(b: Broadcast, testdata: str | None):
    """An audio file that is not there gives way to its fallback codec, made with ffmpeg."""
    for s in b.services:
        st = s.audio
        if st and "file" in st.options:
            path = st.options["file"].replace("$TESTDATA", testdata or "/nonexistent")
            if not os.path.exists(path) and st.options.get("fallback"):
                st.codec = st.options["fallback"]
                del st.options["file"]


# Leak rates (bit/s) of the transport buffers and the audio elementary-stream
# buffer of the ISO/IEC 13818-1 system target decoder.
RX_SYSTEM = 1_000_000
RX_AUDIO = 2_000_000
AUDIO_BUFFER = 3584
PES_HEADER = 14


def audio_send_ahead(units, duration: float) -> float:
    """Seconds an audio unit is sent before its decoding time: what the 3584-byte
    buffer holds at the stream's rate, less two of its largest units (the one
    arriving and the one being removed)."""
    rate = sum(len(u.data) + PES_HEADER for u in units) / max(duration, 1e-3)
    biggest = max(len(u.data) for u in units) + PES_HEADER
    return max(0.005, min(mux.DELAY, (AUDIO_BUFFER - 2 * biggest) / rate))


def video_leak_rate(st) -> float:
    """1.2 times the maximum rate of the video's profile and level: MPEG-2 main
    profile at high level; H.264 at the level its picture size needs."""
    if st.codec != "h264":
        return 1.2 * 80_000_000
    w, h = int(st.options.get("width", 320)), int(st.options.get("height", 240))
    return 1.2 * (768_000 if w * h <= 320 * 240 else 20_000_000)


class TableVersions:
    """Keeps the version_number of every sub-table the broadcast repeats: when the
    content of a sub-table (all its sections) changes, all its sections get the
    next version (modulo 32), so a receiver that keeps the last version it saw
    takes the new content (for example the present event at its end)."""

    def __init__(self):
        self.last = {}  # (pid, table_id, table_id_extension) -> (version, content)

    def stamp(self, pid: int, sections: list) -> list:
        groups = {}
        for sec in sections:
            if sec[1] & 0x80:  # long form: it has a version
                groups.setdefault((pid, sec[0], sec[3] << 8 | sec[4]), []).append(sec)
        versions = {}
        for key, secs in groups.items():
            content = b"".join(sec[:5] + bytes((sec[5] & 0xC1,)) + sec[6:-4] for sec in secs)
            prev = self.last.get(key)
            if prev is None:
                version = (secs[0][5] >> 1) & 0x1F
            elif prev[1] == content:
                version = prev[0]
            else:
                version = (prev[0] + 1) & 0x1F
            self.last[key] = (version, content)
            versions[key] = version
        out = []
        for sec in sections:
            key = (pid, sec[0], sec[3] << 8 | sec[4])
            if key in versions and ((sec[5] >> 1) & 0x1F) != versions[key]:
                body = sec[:5] + bytes(((sec[5] & 0xC1) | (versions[key] << 1),)) + sec[6:-4]
                sec = body + psi.crc32(body).to_bytes(4, "big")
            out.append(sec)
        return out


def loop_duration(b: Broadcast, cache_dir: str, testdata: str | None) -> float:
    """The broadcast's duration as a whole number of every service's audio
    frames (the nearest to the one asked for): the air plays the file in a
    loop, and a round whose sound is a part of a frame longer or shorter than
    its clock would put the sound that much later or earlier at every loop,
    until the receiver drops or waits. 1024, 1152 and 2048 samples at 48 kHz
    make steps of 0.384 s (10 s becomes 9.984 s)."""
    step = None
    for s in b.services:
        if s.audio:
            _, seconds = media.audio_units(s.audio, b.duration, cache_dir, testdata)
            frame = Fraction(seconds).limit_denominator(1_000_000)
            step = frame if step is None else Fraction(math.lcm(step.numerator, frame.numerator),
                                                        math.gcd(step.denominator, frame.denominator))
    if step is None:
        return b.duration
    return float(max(1, round(Fraction(b.duration) / step)) * step)


def send_times(interval: float, offset: float, duration: float) -> list:
    """The times (seconds into the stream) a table repeated every INTERVAL from
    OFFSET goes out."""
    times, t = [], offset
    while t < duration:
        times.append(t)
        t += interval
    return times


def build(b: Broadcast, cache_dir: str, testdata: str | None = None) -> bytes:
    resolve_audio_files(b, testdata)
    m = mux.Multiplexer(b.ts_rate)
    # The stream's length, which the signal profile's loop takes too.
    b.duration = d = loop_duration(b, cache_dir, testdata)
    versions = TableVersions()
    local_start = b.start.astimezone(b.local_zone).replace(tzinfo=None)

    def eit_pf_offset(s):
        return 0.04 + 0.01 * b.services.index(s)

    # The guide checked again at the times the present/following sections go
    # out in this stream (its length is now a whole number of audio frames).
    tables.check_guide(b, lambda s: [local_start + dt.timedelta(seconds=t)
                                     for t in send_times(INTERVALS["eit_pf"], eit_pf_offset(s), d)])

    def every(interval, pid, make, offset=0.0):
        for t in send_times(interval, offset, d):
            for section in versions.stamp(pid, make(t)):
                m.add(t, mux.section_packets(pid, section))

    every(INTERVALS["pat"], tables.PID_PAT, lambda t: [tables.pat(b)])
    for k, s in enumerate(b.services):
        every(INTERVALS["pmt"], s.pmt_pid, lambda t, s=s: [tables.pmt(b, s, t)], 0.01 * (k + 1))
    every(INTERVALS["nit"], tables.PID_NIT, lambda t: [tables.nit(b)], 0.02)
    every(INTERVALS["sdt"], tables.PID_SDT, lambda t: [tables.sdt(b)], 0.03)
    for k, s in enumerate(b.services):
        pf = (lambda t, s=s: tables.eit_present_following(b, s, local_start + dt.timedelta(seconds=t)))
        every(INTERVALS["eit_pf"], tables.PID_EIT, pf, eit_pf_offset(s))
        if s.kind == "oneseg":
            every(INTERVALS["eit_pf"], tables.PID_LEIT, pf, 0.05 + 0.01 * k)
        schedule = tables.eit_schedule(b, s)
        if s.kind == "fullseg" and schedule:
            every(INTERVALS["eit_sched"], tables.PID_EIT, lambda t, sc=schedule: sc, 0.3 + 0.05 * k)
    every(INTERVALS["tot"], tables.PID_TOT, lambda t: [tables.tot(b, b.start + dt.timedelta(seconds=t))], 0.06)
    every(INTERVALS["bit"], tables.PID_BIT, lambda t: [tables.bit(b)], 0.07)
    if b.logo:
        every(INTERVALS["cdt"], tables.PID_CDT, lambda t: [tables.cdt(b)], 0.08)

    # Transport buffers leak at the system target decoder's rates: PSI/SI 1 Mbit/s.
    for pid in (tables.PID_PAT, tables.PID_NIT, tables.PID_SDT, tables.PID_EIT, tables.PID_LEIT,
                tables.PID_TOT, tables.PID_BIT, tables.PID_CDT) + tuple(s.pmt_pid for s in b.services):
        m.set_leak_rate(pid, RX_SYSTEM)

    # Media: decoding is DELAY after the first units are sent; the PCR runs from
    # CLOCK0. Video goes DELAY ahead of its decoding; audio only as far ahead
    # as its elementary-stream buffer of the system target decoder holds.
    for s in b.services:
        m.add_pcr_pid(s.pcr_pid)
        if s.video:
            units, frame = media.video_units(s.video, d, cache_dir)
            m.set_leak_rate(s.video.pid, video_leak_rate(s.video))
            for u in units:
                dts = u.time + mux.CLOCK0 + mux.DELAY
                # No reordering: each picture is shown one frame after it is decoded.
                m.add(u.time, mux.packetise(s.video.pid, mux.pes(0xE0, u.data, dts + frame, dts)))
        if s.audio:
            units, _ = media.audio_units(s.audio, d, cache_dir, testdata)
            m.set_leak_rate(s.audio.pid, RX_AUDIO)
            stream_id = 0xC0
            ahead = audio_send_ahead(units, d)
            for u in units:
                send = u.time + mux.DELAY - ahead
                pts = u.time + mux.CLOCK0 + mux.DELAY
                if send >= d:
                    # Sent after the last picture: such a unit goes at the start of
                    # the file instead, stamped for the next round of the loop (whose
                    # clock starts again d earlier), so that a player looping the
                    # file hears no gap and the transport spans the duration.
                    send, pts = send - d, pts - d
                m.add(send, mux.packetise(s.audio.pid, mux.pes(stream_id, u.data, pts)))
        if s.captions:
            m.set_leak_rate(s.caption.pid, RX_SYSTEM)
        for c in s.captions:
            if 0 <= c.at < d:
                payload = mux.caption_payload(c.text, b.country, s.kind == "oneseg", c.colour)
                pts = c.at + mux.CLOCK0 + mux.DELAY
                m.add(c.at, mux.packetise(s.caption.pid, mux.pes(0xBD, payload, pts)))
    return m.run(d)


def channel_plan_reader(chplan_tool: str):
    """{label: frequency kHz} of a country, from the receiver's own channel plan."""
    cache = {}

    def plan(country):
        if country not in cache:
            try:
                out = subprocess.run([chplan_tool, country], capture_output=True, text=True, check=True).stdout
            except (OSError, subprocess.CalledProcessError) as e:
                raise RuntimeError(f"cannot read the channel plan with {chplan_tool}: {e}") from None
            cache[country] = {f[1]: int(f[2]) for f in (line.split() for line in out.splitlines()) if len(f) >= 3}
        return cache[country]

    return plan
