"""One broadcast: tables, captions, audio and video, multiplexed."""
import datetime as dt
import os
import subprocess

from . import media, mux, tables
from .model import Broadcast

# Repetition intervals (seconds) of the tables.
INTERVALS = {"pat": 0.1, "pmt": 0.1, "nit": 1.0, "sdt": 1.0, "eit_pf": 1.0, "eit_sched": 2.0, "tot": 5.0,
             "bit": 5.0, "cdt": 2.0}


def resolve_audio_files(b: Broadcast, testdata: str | None):
    """An audio file that is not there gives way to its fallback codec, made with ffmpeg."""
    for s in b.services:
        st = s.audio
        if st and "file" in st.options:
            path = st.options["file"].replace("$TESTDATA", testdata or "/nonexistent")
            if not os.path.exists(path) and st.options.get("fallback"):
                st.codec = st.options["fallback"]
                del st.options["file"]


def build(b: Broadcast, cache_dir: str, testdata: str | None = None) -> bytes:
    resolve_audio_files(b, testdata)
    m = mux.Multiplexer(b.ts_rate)
    d = b.duration

    def every(interval, pid, make, offset=0.0):
        t = offset
        while t < d:
            for section in make(t):
                m.add(t, mux.section_packets(pid, section))
            t += interval

    every(INTERVALS["pat"], tables.PID_PAT, lambda t: [tables.pat(b)])
    for k, s in enumerate(b.services):
        every(INTERVALS["pmt"], s.pmt_pid, lambda t, s=s: [tables.pmt(b, s)], 0.01 * (k + 1))
    every(INTERVALS["nit"], tables.PID_NIT, lambda t: [tables.nit(b)], 0.02)
    every(INTERVALS["sdt"], tables.PID_SDT, lambda t: [tables.sdt(b)], 0.03)
    local_start = b.start.astimezone(b.local_zone).replace(tzinfo=None)
    for k, s in enumerate(b.services):
        pf = (lambda t, s=s: tables.eit_present_following(b, s, local_start + dt.timedelta(seconds=t)))
        every(INTERVALS["eit_pf"], tables.PID_EIT, pf, 0.04 + 0.01 * k)
        if s.kind == "oneseg":
            every(INTERVALS["eit_pf"], tables.PID_LEIT, pf, 0.05 + 0.01 * k)
        schedule = tables.eit_schedule(b, s)
        if s.kind == "fullseg" and schedule:
            every(INTERVALS["eit_sched"], tables.PID_EIT, lambda t, sc=schedule: sc, 0.3 + 0.05 * k)
    every(INTERVALS["tot"], tables.PID_TOT, lambda t: [tables.tot(b, b.start + dt.timedelta(seconds=t))], 0.06)
    every(INTERVALS["bit"], tables.PID_BIT, lambda t: [tables.bit(b)], 0.07)
    if b.logo:
        every(INTERVALS["cdt"], tables.PID_CDT, lambda t: [tables.cdt(b)], 0.08)

    # Media: a unit is sent DELAY before it is decoded; the PCR runs from CLOCK0.
    for s in b.services:
        m.add_pcr_pid(s.pcr_pid)
        if s.video:
            units, frame = media.video_units(s.video, d, cache_dir)
            for u in units:
                dts = u.time + mux.CLOCK0 + mux.DELAY
                # No reordering: each picture is shown one frame after it is decoded.
                m.add(u.time, mux.packetise(s.video.pid, mux.pes(0xE0, u.data, dts + frame, dts)))
        if s.audio:
            units, _ = media.audio_units(s.audio, d, cache_dir, testdata)
            stream_id = 0xC0
            for u in units:
                pts = u.time + mux.CLOCK0 + mux.DELAY
                m.add(u.time, mux.packetise(s.audio.pid, mux.pes(stream_id, u.data, pts)))
        for c in s.captions:
            if 0 <= c.at < d:
                payload = mux.caption_payload(c.text, b.country, s.kind == "oneseg")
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
