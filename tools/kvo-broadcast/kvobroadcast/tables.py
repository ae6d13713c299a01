"""The PSI/SI tables of one broadcast, as sections."""
import datetime as dt

from .model import Broadcast, Service
from .psi import bcd, bcd_duration, descriptor, long_section, loop, mjd_time, short_section_with_crc

PID_PAT, PID_NIT, PID_SDT, PID_EIT, PID_TOT, PID_BIT, PID_CDT, PID_LEIT = 0x00, 0x10, 0x11, 0x12, 0x14, 0x24, 0x29, 0x27

STREAM_TYPES = {"mpeg2": 0x02, "h264": 0x1B, "aac": 0x0F, "latm": 0x11, "mp2": 0x03, "arib": 0x06}


def pat(b: Broadcast) -> bytes:
    body = bytes((0, 0, 0xE0 | (PID_NIT >> 8), PID_NIT & 0xFF))
    for s in b.services:
        body += s.service_id.to_bytes(2, "big") + (0xE000 | s.pmt_pid).to_bytes(2, "big")
    return long_section(0x00, b.transport_stream_id, b.version, body, private=False)


def emergency_information(b: Broadcast) -> bytes:
    """The emergency information descriptor of the broadcast's window: one service
    with its start/end flag, signal level and area codes."""
    e = b.emergency
    areas = b"".join(((code << 4) | 0xF).to_bytes(2, "big") for code in e.area_codes)
    return descriptor(0xFC, e.service_id.to_bytes(2, "big") +
                      bytes(((e.start_end_flag << 7) | (e.signal_level << 6) | 0x3F, len(areas))) + areas)


def pmt(b: Broadcast, s: Service, t: float = -1.0) -> bytes:
    """The PMT of a service at T seconds into the stream (inside the emergency
    window it carries the emergency information descriptor)."""
    program_info = b""
    if b.emergency and b.emergency.start <= t < b.emergency.end:
        program_info = emergency_information(b)
    body = (0xE000 | s.pcr_pid).to_bytes(2, "big") + loop(0xF, program_info)
    for st in (s.video, s.audio, s.caption):
        if st is None:
            continue
        descs = descriptor(0x52, bytes((st.component_tag,)))
        if st.codec == "arib":
            # data component: ARIB captions, with DMF "automatic display" info
            descs += descriptor(0xFD, bytes((0x00, 0x08, 0x3D)))
        body += bytes((STREAM_TYPES[st.codec],)) + (0xE000 | st.pid).to_bytes(2, "big") + loop(0xF, descs)
    return long_section(0x02, s.service_id, b.version, body, private=False)


def _frequency_units(khz: int) -> int:
    """Centre frequency in units of 1/7 MHz."""
    return round(khz * 7 / 1000)


def nit(b: Broadcast) -> bytes:
    net = descriptor(0x40, b.text(b.network_name)) + descriptor(0xFE, bytes((0x03, 0x01)))
    ts = descriptor(0x41, b"".join(s.service_id.to_bytes(2, "big") + bytes((s.service_type,)) for s in b.services))
    ts += descriptor(0xFA, ((b.area_code << 4) | (2 << 2) | 2).to_bytes(2, "big") +
                     b"".join(_frequency_units(f).to_bytes(2, "big")
                              for f in [b.frequency_khz] + b.relay_frequencies_khz))
    oneseg = [s for s in b.services if s.kind == "oneseg"]
    if oneseg:
        ts += descriptor(0xFB, b"".join(s.service_id.to_bytes(2, "big") for s in oneseg))
    name = b.text(b.ts_name)
    groups = [(0x0F, [s for s in b.services if s.kind == "fullseg"]), (0xAF, oneseg)]
    groups = [g for g in groups if g[1]]
    info = bytes((b.remote_control_key_id, (len(name) << 2) | len(groups))) + name
    for kind, services in groups:
        info += bytes((kind, len(services))) + b"".join(s.service_id.to_bytes(2, "big") for s in services)
    ts += descriptor(0xCD, info)
    entry = b.transport_stream_id.to_bytes(2, "big") + b.network_id.to_bytes(2, "big") + loop(0xF, ts)
    body = loop(0xF, net) + loop(0xF, entry)
    return long_section(0x40, b.network_id, b.version, body)


def sdt(b: Broadcast) -> bytes:
    body = b.network_id.to_bytes(2, "big") + b"\xFF"
    for s in b.services:
        descs = descriptor(0x48, bytes((s.service_type,)) + _pascal(b.text(s.provider)) + _pascal(b.text(s.name)))
        if b.logo and s.kind == "fullseg":
            lg = b.logo
            descs += descriptor(0xCF, bytes((0x01,)) + (0xFE00 | lg.logo_id).to_bytes(2, "big") +
                                (0xF000 | lg.version).to_bytes(2, "big") + lg.download_data_id.to_bytes(2, "big"))
        schedule = 1 if s.kind == "fullseg" and s.events else 0
        flags = 0xE0 | (schedule << 1) | 1
        body += s.service_id.to_bytes(2, "big") + bytes((flags,)) + loop(0x0, descs)
    return long_section(0x42, b.transport_stream_id, b.version, body)


def _pascal(data: bytes) -> bytes:
    return bytes((len(data),)) + data


def _extended_events(b: Broadcast, e) -> bytes:
    """Extended event descriptors for the event's items. Each field is coded on
    its own; an item's text goes on in the next descriptor (an item with an
    empty description) once a descriptor holds item_split bytes of item text,
    so a two-byte character may straddle two descriptors."""
    if not e.items:
        return b""
    parts = [[]]  # per descriptor: (description bytes, text bytes)
    room = e.item_split
    for description, text in e.items:
        desc, data = b.text(description), b.text(text)
        first = True
        while True:
            if room == 0:
                parts.append([])
                room = e.item_split
            take = data[:room]
            parts[-1].append((desc if first else b"", take))
            data = data[len(take):]
            room -= len(take)
            first = False
            if not data:
                break
    if len(parts) > 16:
        raise ValueError(f"event 0x{e.event_id:04X}: its items need more than 16 extended event descriptors")
    out = b""
    last = len(parts) - 1
    for n, items in enumerate(parts):
        body = b"".join(_pascal(d) + _pascal(t) for d, t in items)
        out += descriptor(0x4E, bytes(((n << 4) | last,)) + b.language + _pascal(body) + bytes((0,)))
    return out


def _event(b: Broadcast, e, running: int) -> bytes:
    descs = descriptor(0x4D, b.language + _pascal(b.text(e.name)) + _pascal(b.text(e.text)))
    descs += _extended_events(b, e)
    if e.video_component:
        descs += descriptor(0x50, bytes((0xF1, e.video_component, 0x00)) + b.language)
    if e.audio_component:
        a = e.audio_component
        multi = 1 if a["lang2"] else 0
        body = bytes((0xF2, a["type"], 0x10, a["stream_type"], 0xFF,
                      (multi << 7) | (1 << 6) | (1 << 4) | (a["sampling"] << 1) | 1))
        body += a["lang"].encode() + (a["lang2"].encode() if multi else b"")
        descs += descriptor(0xC4, body)
    descs += descriptor(0x54, bytes((e.genre, 0xFF)))
    if e.group:
        descs += descriptor(0xD6, bytes(((1 << 4) | len(e.group),)) +
                            b"".join(sid.to_bytes(2, "big") + eid.to_bytes(2, "big") for sid, eid in e.group))
    return (e.event_id.to_bytes(2, "big") + mjd_time(e.start) + bcd_duration(e.duration) +
            loop(running << 1, descs))


def _eit_section(b: Broadcast, s: Service, table_id: int, number: int, last: int, segment_last: int,
                 events: list) -> bytes:
    body = (b.transport_stream_id.to_bytes(2, "big") + b.network_id.to_bytes(2, "big") +
            bytes((segment_last, table_id)) + b"".join(events))
    return long_section(table_id, s.service_id, b.version, body, number, last)


def eit_present_following(b: Broadcast, s: Service, now: dt.datetime) -> list:
    """Sections 0 (present) and 1 (following) at a local time."""
    present = next((e for e in s.events if e.start <= now < e.start + dt.timedelta(seconds=e.duration)), None)
    following = next((e for e in s.events if e.start > now), None)
    sections = []
    for n, (e, running) in enumerate(((present, 4), (following, 1))):
        events = [_event(b, e, running)] if e else []
        sections.append(_eit_section(b, s, 0x4E, n, 1, 1, events))
    return sections


def eit_schedule(b: Broadcast, s: Service) -> list:
    """Table 0x50: segments of three hours from midnight of the first day, up to eight events each."""
    day0 = dt.datetime.combine(b.start.astimezone(b.local_zone).date(), dt.time())
    segments = {}
    for e in s.events:
        hours = (e.start - day0).total_seconds() / 3600
        if 0 <= hours < 4 * 24:
            segments.setdefault(int(hours // 3), []).append(e)
    if not segments:
        return []
    last = max(seg * 8 + min(len(evs), 8) - 1 for seg, evs in segments.items())
    sections = []
    for seg, evs in sorted(segments.items()):
        evs = evs[:8]
        for i, e in enumerate(evs):
            sections.append(_eit_section(b, s, 0x50, seg * 8 + i, last, seg * 8 + len(evs) - 1, [_event(b, e, 0)]))
    return sections


def tot(b: Broadcast, utc_now: dt.datetime) -> bytes:
    # The TOT's time is the broadcast's own reference time, the one its EIT
    # start times are given in: JST in Japan, Brasília time (UTC-3) in Brazil.
    # It is never plain UTC.
    when = utc_now.astimezone(b.local_zone).replace(tzinfo=None)
    if b.country == "japan":
        # The offset entry says "no change" (region 0).
        entry = b"JPN" + bytes((0x00 << 2 | 0x02 | 0,)) + b"\x00\x00"
    else:
        # Region 1, local time 3 hours behind UTC: it tells the zone, the
        # time field above is already in it.
        entry = b"BRA" + bytes((0x01 << 2 | 0x02 | 1,)) + bytes((bcd(3), bcd(0)))
    entry += mjd_time(when + dt.timedelta(days=180)) + entry[-2:]
    body = mjd_time(when) + loop(0xF, descriptor(0x58, entry))
    return short_section_with_crc(0x73, body)


def bit(b: Broadcast) -> bytes:
    update = mjd_time(b.start.astimezone(b.local_zone).replace(tzinfo=None))[:2]
    si_parameter = bytes((0x01,)) + update + bytes((0x40, 1, 0x0A, 0x4E, 1, 0x02, 0x50, 1, 0x0A))
    broadcaster = bytes((0x01,)) + loop(0xF, descriptor(0xD7, si_parameter))
    body = loop(0xE, b"") + broadcaster
    return long_section(0xC4, b.network_id, b.version, body)


def cdt(b: Broadcast) -> bytes | None:
    if not b.logo:
        return None
    lg = b.logo
    module = (bytes((lg.logo_type,)) + (0xFE00 | lg.logo_id).to_bytes(2, "big") +
              (0xF000 | lg.version).to_bytes(2, "big") + len(lg.png).to_bytes(2, "big") + lg.png)
    body = b.network_id.to_bytes(2, "big") + b"\x01" + loop(0xF, b"") + module
    return long_section(0xC8, lg.download_data_id, b.version, body)
